// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QThread>

namespace tessaloom::test {

// A running thread for a frame stream to deliver on, stopped and joined when it goes.
struct DeliveryThread {
    QThread thread;
    DeliveryThread() { thread.start(); }
    ~DeliveryThread()
    {
        thread.quit();
        thread.wait();
    }
};

} // namespace tessaloom::test
