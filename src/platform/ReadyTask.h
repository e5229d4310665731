// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>

namespace tessaloom {

// A task that is complete from the start, for backends whose answer to an
// asynchronous operation is known at once (X11 needs no consent, the null backend
// always refuses). It takes the finished value, never a callable, so nothing but the
// value crosses into the coroutine.
template <typename T>
QCoro::Task<T> readyTask(T value)
{
    co_return value;
}

} // namespace tessaloom
