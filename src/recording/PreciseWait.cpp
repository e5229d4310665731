// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/PreciseWait.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace tessaloom {

// Suspends the calling coroutine until a single-shot precise timer, living in this frame, fires
// after the duration.
QCoro::Task<> waitPrecisely(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace tessaloom
