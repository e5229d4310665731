// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/SystemSleepWatch.h"

#include <QDBusConnection>

namespace tessaloom {

SystemSleepWatch::SystemSleepWatch(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    listening_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool)));
}

void SystemSleepWatch::prepareForSleep(bool starting)
{
    // The same signal with false says the machine woke up again.
    if (starting)
        emit sleeping();
}

} // namespace tessaloom
