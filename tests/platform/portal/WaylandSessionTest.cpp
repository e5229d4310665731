// SPDX-License-Identifier: GPL-3.0-or-later
// The headless Wayland session the portal tests run in: Qt reaches the compositor, and
// the portal front end answers on the session bus with the interfaces the screen
// backend uses. When this fails, the other Wayland tests cannot tell anything.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

TEST(WaylandSession, QtRunsOnTheCompositorAndThePortalAnswers)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    EXPECT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 720));

    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    EXPECT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value());
    for (const QString &interface :
         {QStringLiteral("org.freedesktop.portal.ScreenCast"), QStringLiteral("org.freedesktop.portal.Screenshot")}) {
        QDBusInterface properties(QStringLiteral("org.freedesktop.portal.Desktop"),
                                  QStringLiteral("/org/freedesktop/portal/desktop"),
                                  QStringLiteral("org.freedesktop.DBus.Properties"), bus);
        const QDBusReply<QVariant> version =
            properties.call(QStringLiteral("Get"), interface, QStringLiteral("version"));
        ASSERT_TRUE(version.isValid()) << interface.toStdString() << ": " << version.error().message().toStdString();
        EXPECT_GE(version.value().toUInt(), 1u) << interface.toStdString();
    }
}

} // namespace
