// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace tessaloom {

// Suspends the calling coroutine for `duration` on a precise timer: Qt's default
// coarse timers may fire up to 5 % late, which would make a 60-second recording last
// three seconds longer. Runs on the calling thread's event loop.
QCoro::Task<> waitPrecisely(std::chrono::milliseconds duration);

} // namespace tessaloom
