// SPDX-License-Identifier: GPL-3.0-or-later
// logind's PrepareForSleep on a private bus that stands in for the system bus: the
// owner of "org.freedesktop.login1" saying the machine goes to sleep is heard; waking
// up, and anyone else sending the same signal, are not.

#include "recording/SystemSleepWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tessaloom;

namespace {

void settle(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void prepareForSleep(QDBusConnection &from, bool starting)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << starting;
    from.send(signal);
}

TEST(SystemSleepWatch, HearsLogindGoingToSleepAndNobodyElse)
{
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QByteArray address = daemon.readLine().trimmed();
    // The watch reaches the system bus through this variable, read at its first use.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);

    QDBusConnection logind = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusConnection stranger = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("stranger"));
    ASSERT_TRUE(stranger.isConnected());

    SystemSleepWatch watch;
    ASSERT_TRUE(watch.isListening());
    int sleeps = 0;
    QObject::connect(&watch, &SystemSleepWatch::sleeping, [&] { ++sleeps; });

    prepareForSleep(stranger, true);
    prepareForSleep(logind, false);
    settle(300);
    EXPECT_EQ(sleeps, 0);
    prepareForSleep(logind, true);
    settle(300);
    EXPECT_EQ(sleeps, 1);

    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    daemon.kill();
    daemon.waitForFinished();
}

} // namespace
