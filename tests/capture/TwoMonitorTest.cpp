// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureTestSupport.h"
#include "XPattern.h"

#include "capture/CaptureService.h"
#include "capture/RegionSelector.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <xcb/xcb.h>

// Runs on one X screen split into two RandR monitors: "RIGHT" (primary, x 1280) and
// "LEFT" (x 0), as the with-two-monitors script sets them up.

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using TwoMonitorTest = PatternScreenTest;

// The backend lists the primary monitor first, although it lies to the right of the other one.
TEST_F(TwoMonitorTest, ListsBothMonitorsPrimaryFirst)
{
    auto displays = backend->displays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 2u);
    EXPECT_EQ((*displays)[0].name, "RIGHT");
    EXPECT_EQ((*displays)[0].pixelGeometry, QRect(1280, 0, 1280, 1024));
    EXPECT_EQ((*displays)[1].name, "LEFT");
    EXPECT_EQ((*displays)[1].pixelGeometry, QRect(0, 0, 1280, 1024));
    // Qt's own screen list also has two entries.
    EXPECT_EQ(QGuiApplication::screens().size(), 2);
}

TEST_F(TwoMonitorTest, RegionOnTheLeftMonitorIsMeasuredFromItsCorner)
{
    int overlays = 0;
    // The lambda gets the overlay on the monitor named "LEFT". The counter receives how many
    // overlays opened, and here that is one per monitor.
    const Outcome outcome = captureRegion(
        *service,
        [](RegionView *v) {
            drag(v, {10, 20}, {110, 70});
        },
        "LEFT", &overlays);
    EXPECT_EQ(overlays, 2);
    // The outer check means the capture finished. The inner one means it produced an image and was
    // not cancelled.
    ASSERT_TRUE(outcome && *outcome);
    // A drag from (10,20) to (110,70) in the overlay's coordinates gives a 100×50 region at
    // (10,20) of the screen, because LEFT starts at x 0.
    EXPECT_FALSE(firstPatternMismatch(**outcome, QRect(10, 20, 100, 50)));

    // The same drag on the right monitor lands 1280 pixels further right.
    const Outcome right = captureRegion(
        *service,
        [](RegionView *v) {
            drag(v, {10, 20}, {110, 70});
        },
        "RIGHT");
    ASSERT_TRUE(right && *right);
    EXPECT_FALSE(firstPatternMismatch(**right, QRect(1290, 20, 100, 50)));
}

TEST_F(TwoMonitorTest, EscapeOnTheOtherScreenCancelsBoth)
{
    const Outcome outcome = captureRegion(
        *service,
        [this](RegionView *left) {
            sendMouse(left, QEvent::MouseButtonPress, {10, 20});
            sendMouse(left, QEvent::MouseMove, {110, 70});
            // The Escape goes to the other monitor's overlay while the press on LEFT is still
            // held.
            QTest::keyClick(overlayOn(*service, "RIGHT"), Qt::Key_Escape);
            // The drag's end comes after the cancel and changes nothing.
            sendMouse(left, QEvent::MouseButtonRelease, {110, 70});
        },
        "LEFT");
    ASSERT_TRUE(outcome);
    // The capture finished but holds no image: it was cancelled, not failed.
    EXPECT_FALSE(*outcome);
    // No overlay is left selecting on either monitor.
    EXPECT_TRUE(service->selecting().isEmpty());
}

TEST_F(TwoMonitorTest, DisplayChooserListsBothAndCapturesTheChosenOne)
{
    // Answer 1 picks the second entry, "Display 2", and the captured rectangle at x 0 shows that
    // this is LEFT, the second monitor in the backend's list.
    ChooserAnswer answer{1};
    answer.arm(*service);
    const Outcome outcome = captureNow(*service, CaptureMode::display);
    EXPECT_EQ(answer.items, (QStringList{"Display 1 — 1280 × 1024", "Display 2 — 1280 × 1024"}));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(firstPatternMismatch(**outcome, QRect(0, 0, 1280, 1024)));
}

} // namespace
