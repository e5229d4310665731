// SPDX-License-Identifier: GPL-3.0-or-later
// Window capture on a desktop whose screen cast shares single windows: the window the
// desktop's dialog hands over (here scripts/wayland/window-cast.py, which picks a
// 640x480 window of #cc3311 without asking) comes out of its cast, with no consent
// step of ours before it.
#include "RegionDrag.h"

#include "capture/CaptureService.h"
#include "platform/portal/PortalBackend.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessaloom {
namespace {

using namespace tessaloom::test;

TEST(PortalWindow, TheWindowPickedInTheDesktopsDialogComesOutOfItsCast)
{
    QTemporaryDir folder;
    auto created = portal::PortalBackend::create(
        std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
    ASSERT_TRUE(created) << created.error().description.toStdString();
    auto backend = std::move(*created);
    EXPECT_TRUE(backend->capabilities().picksWindows);
    CaptureService service(*backend);
    ChooserAnswer answer;
    answer.arm(service);

    for (int capture = 0; capture < 2; ++capture) {
        const Outcome outcome = captureNow(service, CaptureMode::window);
        ASSERT_TRUE(outcome) << outcome.error().description.toStdString();
        ASSERT_TRUE(*outcome);
        const QImage &image = **outcome;
        ASSERT_EQ(image.size(), QSize(640, 480));
        EXPECT_EQ(image.pixel(0, 0), QColor(0xcc, 0x33, 0x11).rgb());
        EXPECT_EQ(image.pixel(639, 479), QColor(0xcc, 0x33, 0x11).rgb());
    }
    // The desktop's dialog is the only question: no chooser of ours, no stored consent.
    EXPECT_FALSE(answer.shown);
    EXPECT_TRUE(QSettings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat)
                    .value(portal::PortalBackend::restoreTokenKey)
                    .toString()
                    .isEmpty());
}

} // namespace
} // namespace tessaloom
