// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureRules.h"

#include <gtest/gtest.h>

using namespace tessaloom;

namespace {

// Builds a WindowInfo in field order id, frame, title, app, pid; title, app and pid default to
// absent so each case sets only what it tests.
WindowInfo window(quint64 id, QRectF frame, std::optional<QString> title = {}, std::optional<QString> app = {},
                  std::optional<qint64> pid = {})
{
    return WindowInfo{id, frame, std::move(title), std::move(app), pid};
}

// A window is kept only if both its width and height exceed 30 points and it is neither ours by
// process id nor listed among our window ids. For example, 30.5 × 30.5 passes, while a 30 side
// fails even beside a 500 one. The survivors keep their input order.
TEST(CaptureRules, OffersOnlyOthersWindowsLargerThanThirtyPoints)
{
    const qint64 ownPid = 1000;
    const std::vector<WindowInfo> all = {
        window(1, {0, 0, 31, 31}), // just large enough
        window(2, {0, 0, 30, 500}), // 30 wide: too narrow
        window(3, {0, 0, 500, 30}), // 30 tall: too flat
        window(4, {0, 0, 30.5, 30.5}), // fractions count
        window(5, {0, 0, 400, 300}, {}, {}, ownPid), // ours by process id
        window(6, {0, 0, 400, 300}, {}, {}, 999), // someone else's
        window(7, {0, 0, 400, 300}), // ours by window id, without a pid
    };
    std::vector<quint64> kept;
    // The third argument lists our own window ids; window 7 has no pid, so only this list removes
    // it.
    for (const WindowInfo &w : CaptureRules::capturableWindows(all, ownPid, {7}))
        kept.push_back(w.id);
    EXPECT_EQ(kept, (std::vector<quint64>{1, 4, 6}));
}

// Absent and empty titles differ: an absent title becomes "Untitled window", but an empty QString
// is kept as it is, giving "Editor — ". An absent app becomes "App".
TEST(CaptureRules, ItemTexts)
{
    struct Case {
        WindowInfo window;
        QString item;
    };
    const QRectF f(0, 0, 100, 100);
    for (const Case &c : {Case{window(1, f, QStringLiteral("Notes"), QStringLiteral("Editor")), "Editor — Notes"},
                          Case{window(1, f, QStringLiteral("Notes")), "App — Notes"},
                          Case{window(1, f, {}, QStringLiteral("Editor")), "Editor — Untitled window"},
                          Case{window(1, f, QString(), QStringLiteral("Editor")), "Editor — "},
                          Case{window(1, f), "App — Untitled window"}})
        EXPECT_EQ(CaptureRules::windowItem(c.window), c.item);

    // The shown size is 2560 × 1440, which equals the pixel size 3840 × 2160 divided by scale 1.5.
    // Rounding the logical width 2560.7 to the nearest integer would give 2561 instead. The index
    // is zero-based, but the display number starts at 1.
    DisplayInfo display;
    display.pixelGeometry = QRect(1280, 0, 3840, 2160);
    display.logicalGeometry = QRectF(853.33, 0, 2560.7, 1440);
    display.scale = 1.5;
    EXPECT_EQ(CaptureRules::displayItem(0, display), QStringLiteral("Display 1 — 2560 × 1440"));
    EXPECT_EQ(CaptureRules::displayItem(1, display), QStringLiteral("Display 2 — 2560 × 1440"));
}

TEST(CaptureRules, PixelRectangleRoundsOutwardFromTheScreensCorner)
{
    struct Case {
        QRectF region;
        QRectF screen;
        double scale;
        QRect pixels;
    };
    // Worked third case: x (1290.5 − 1280) × 1.5 = 15.75 floors to 15, and the far edge 30.5 × 1.5
    // = 45.75 ceils to 46, so the width is 31. For y, 10 × 1.5 = 15 and 30.25 × 1.5 = 45.375 ceils
    // to 46, so the height is 31. In the last case, 0.1 + 0.2 is slightly above 0.3, so a plain
    // ceil of 3.000…04 would give width 3, not 2.
    for (const Case &c : {
             // 100.25 × 2 = 200.5 rounds down, its far edge 300.5 up: 101 wide.
             Case{{100.25, 369.5, 50, 30}, {0, 0, 800, 600}, 2, {200, 739, 101, 60}},
             // A screen left of the primary one: measured from its own corner.
             Case{{-1270, 20, 100, 50}, {-1280, 0, 1280, 1024}, 1, {10, 20, 100, 50}},
             Case{{1290.5, 10, 20, 20.25}, {1280, 0, 1920, 1080}, 1.5, {15, 15, 31, 31}},
             // Binary fractions must not widen an exact result.
             Case{{0.1, 0.1, 0.2, 0.2}, {0, 0, 100, 100}, 10, {1, 1, 2, 2}},
         })
        EXPECT_EQ(CaptureRules::pixelRect(c.region, c.screen, c.scale), c.pixels)
            << c.region.x() << "," << c.region.y() << " @" << c.scale;
}

} // namespace

// Matching is exact and case-sensitive: "Region", a trailing space and the empty string all fall
// back to display.
TEST(CaptureRules, OnlyRegionAndWindowNameTheirModesAnyOtherTextIsADisplay)
{
    EXPECT_EQ(CaptureRules::modeNamed(u"region"), CaptureMode::region);
    EXPECT_EQ(CaptureRules::modeNamed(u"window"), CaptureMode::window);
    for (const char16_t *other : {u"display", u"screen", u"", u"Region", u"window "})
        EXPECT_EQ(CaptureRules::modeNamed(other), CaptureMode::display);
}
