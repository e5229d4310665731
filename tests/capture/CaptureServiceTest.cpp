// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureTestSupport.h"
#include "XPattern.h"

#include "capture/CaptureError.h"
#include "capture/CaptureRules.h"
#include "capture/CaptureService.h"
#include "capture/RegionSelector.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QProcess>

#include <xcb/xcb.h>

#include <cstdlib>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using CaptureServiceTest = PatternScreenTest;

#ifndef SCALE_TWO

// A window of our own that must never show up in a capture.
struct OwnWindow : QWidget {
    // A red 400×300 window of this process, shown and exposed before the test goes on. Any of its
    // pixels left in a capture would break the pattern comparison.
    OwnWindow()
    {
        setWindowTitle(QStringLiteral("Own window"));
        setGeometry(200, 150, 400, 300);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::red);
        setPalette(p);
        setAutoFillBackground(true);
        show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
};

// The test screen is 1280 × 800, so the chooser lists one display. The whole image is compared
// with the pattern, which catches any trace of the own window. The service hides our windows while
// capturing and then shows them again.
TEST_F(CaptureServiceTest, DisplayCaptureShowsTheScreenWithoutOwnWindows)
{
    OwnWindow own;
    // Index 0 answers the chooser with its first item.
    ChooserAnswer answer{0};
    answer.arm(*service);
    const Outcome outcome = captureNow(*service, CaptureMode::display);
    // Outcome is a Result over an optional image. The first assert checks that there was no error;
    // the next one checks that the user did not cancel.
    ASSERT_TRUE(outcome) << outcome.error().description.toStdString();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(answer.title, "Capture Display");
    EXPECT_EQ(answer.items, QStringList{QStringLiteral("Display 1 — 1280 × 800")});
    // firstPatternMismatch yields the first wrong point, or nothing when every pixel matches.
    const auto mismatch = firstPatternMismatch(**outcome, QRect(0, 0, 1280, 800));
    EXPECT_FALSE(mismatch) << mismatch->x() << "," << mismatch->y();
    // The hidden window is back afterwards.
    EXPECT_TRUE(own.isVisible());
}

// "screen" is not a mode name, so it becomes a display capture. A chooser answer of nullopt
// cancels: the result is a success holding no image, not an error.
TEST_F(CaptureServiceTest, AnyOtherModeIsADisplayCaptureAndCancelIsSilent)
{
    ChooserAnswer answer{std::nullopt};
    answer.arm(*service);
    const Outcome outcome = captureNow(*service, CaptureRules::modeNamed(u"screen"));
    EXPECT_TRUE(answer.shown);
    EXPECT_EQ(answer.title, "Capture Display");
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
}

// `covered` sits at `where`, but its content is the pattern taken from `shows`. Comparing the
// result with `shows` proves the pixels came from the window itself and not from the screen at
// `where`. This holds even where `cover` overlaps it.
TEST_F(CaptureServiceTest, WindowCaptureOffersOthersWindowsAndCapturesTheChosenOneWhole)
{
    OwnWindow own;
    const QRect where(100, 100, 300, 200);
    const QRect shows(700, 500, 300, 200);
    const xcb_window_t covered = createPatternWindow(x.get(), where, shows);
    // Half covered by another window, and too small a window beside it.
    const xcb_window_t cover = createPatternWindow(x.get(), QRect(250, 50, 400, 400), QRect(0, 0, 400, 400));
    // 30 points wide, so the window rules leave it out of the chooser.
    createPatternWindow(x.get(), QRect(900, 600, 30, 200), QRect(0, 0, 30, 200));
    // WM_CLASS holds two null-terminated strings, 14 bytes in all. The expected items show that
    // the second one, "Tiles", becomes the app name.
    const auto name = [&](xcb_window_t window, const QByteArray &title) {
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.constData());
        xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, 14,
                            "pattern\0Tiles\0");
        // A round trip: the server has taken the names before the service, another
        // client, asks for them.
        std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
    };
    name(covered, "covered");
    name(cover, "cover");

    // Index 1 picks the second item. The windows are listed front first, so this is "covered",
    // below `cover`.
    ChooserAnswer answer{1};
    answer.arm(*service);
    const Outcome outcome = captureNow(*service, CaptureMode::window);
    ASSERT_TRUE(outcome) << outcome.error().description.toStdString();
    EXPECT_EQ(answer.title, "Capture Window");
    // Front first; neither ours nor the narrow one.
    EXPECT_EQ(answer.items, (QStringList{"Tiles — cover", "Tiles — covered"}));
    ASSERT_TRUE(*outcome);
    EXPECT_FALSE(firstPatternMismatch(**outcome, shows));
}

// Only our own window and a 30-wide one exist, so nothing is capturable. The chooser is never
// shown, and the capture fails with noWindows instead of cancelling.
TEST_F(CaptureServiceTest, WindowCaptureWithNothingToOfferFails)
{
    OwnWindow own;
    createPatternWindow(x.get(), QRect(900, 600, 30, 200), QRect(0, 0, 30, 200));
    ChooserAnswer answer{0};
    answer.arm(*service);
    const Outcome outcome = captureNow(*service, CaptureMode::window);
    EXPECT_FALSE(answer.shown);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), makeError(CaptureError::noWindows));
    EXPECT_EQ(outcome.error().description, "No capturable windows or displays are available.");
}

// Each drag direction gives the same 300×200 rectangle at 100,50: the corners are normalised.
// Afterwards selecting() is empty, so no overlay window outlives its capture.
TEST_F(CaptureServiceTest, RegionDragCapturesExactlyThatRegionInEitherDirection)
{
    OwnWindow own;
    struct Case {
        QPointF from, to;
    };
    for (const Case &c : {Case{{100, 50}, {400, 250}}, Case{{400, 250}, {100, 50}}, Case{{400, 50}, {100, 250}}}) {
        const Outcome outcome = captureRegion(*service, [&](RegionView *view) { drag(view, c.from, c.to); });
        ASSERT_TRUE(outcome) << outcome.error().description.toStdString();
        ASSERT_TRUE(*outcome);
        const auto mismatch = firstPatternMismatch(**outcome, QRect(100, 50, 300, 200));
        EXPECT_FALSE(mismatch) << "first wrong pixel " << mismatch->x() << "," << mismatch->y();
    }
    EXPECT_TRUE(service->selecting().isEmpty());
}

// The screen ends at 1280 × 800, so a drag from 1200,700 to 1500,900 keeps only 80 × 100.
TEST_F(CaptureServiceTest, RegionDragPastTheEdgeIsClampedToTheScreen)
{
    const Outcome outcome = captureRegion(*service, [](RegionView *view) { drag(view, {1200, 700}, {1500, 900}); });
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(firstPatternMismatch(**outcome, QRect(1200, 700, 80, 100)));
}

TEST_F(CaptureServiceTest, RegionCancelsAreSilent)
{
    struct Case {
        const char *what;
        std::function<void(RegionView *)> act;
    };
    // Below 2 points in either direction, the selection counts as a cancel, as does a click or
    // Escape. Each gives a success with no image.
    const std::vector<Case> cases = {
        {"1.9 points wide",
         [](RegionView *v) {
             drag(v, {100, 100}, {101.9, 300});
         }},
        {"1.9 points tall",
         [](RegionView *v) {
             drag(v, {100, 100}, {300, 101.9});
         }},
        {"click",
         [](RegionView *v) {
             drag(v, {100, 100}, {100, 100});
         }},
        {"Escape", [](RegionView *v) { QTest::keyClick(v, Qt::Key_Escape); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = captureRegion(*service, c.act);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(*outcome);
    }
    // Exactly 2 × 2 points is enough.
    const Outcome outcome = captureRegion(*service, [](RegionView *v) { drag(v, {100, 100}, {102, 102}); });
    ASSERT_TRUE(outcome && *outcome);
    // Here 2 × 2 points give 2 × 2 pixels at scale 1.
    EXPECT_EQ((*outcome)->size(), QSize(2, 2));
}

TEST_F(CaptureServiceTest, OverlayIsGoneFromTheCapturedPixels)
{
    // The dimmed overlay covers the whole screen until the drag ends; any trace of it
    // would darken the pattern.
    const Outcome outcome = captureRegion(*service, [](RegionView *v) { drag(v, {0, 0}, {1280, 800}); });
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_FALSE(firstPatternMismatch(**outcome, QRect(0, 0, 1280, 800)));
}

TEST_F(CaptureServiceTest, RealPointerAndKeyboardDriveTheOverlay)
{
    // xdotool goes through the X server (XTEST), as a user's mouse and keyboard do:
    // this checks what synthetic Qt events cannot, such as the keyboard reaching a
    // window that no window manager gave the focus.
    const auto xdotool = [](const QStringList &arguments) {
        // startDetached returns at once, so the xdotool script runs while captureNow's event loop
        // waits for the result.
        ASSERT_TRUE(QProcess::startDetached(QStringLiteral("xdotool"), arguments));
    };
    const Outcome dragged = captureRegion(*service, [&](RegionView *) {
        // This is the same up-left drag from 400,250 to 100,50 as the synthetic case, with pauses
        // so the server delivers each step separately.
        xdotool({"mousemove", "400", "250",       "sleep", "0.1", "mousedown", "1",
                 "sleep",     "0.1", "mousemove", "250",   "150", "sleep",     "0.1",
                 "mousemove", "100", "50",        "sleep", "0.1", "mouseup",   "1"});
    });
    ASSERT_TRUE(dragged && *dragged);
    EXPECT_FALSE(firstPatternMismatch(**dragged, QRect(100, 50, 300, 200)));

    // An Escape sent through the X server cancels silently, like the synthetic one.
    const Outcome escaped = captureRegion(*service, [&](RegionView *) { xdotool({"key", "Escape"}); });
    ASSERT_TRUE(escaped);
    EXPECT_FALSE(*escaped);
}

// An alert of ours may be open when the shortcut comes: application-modal, it would
// take the mouse from every other window. The overlays take it over the alert, on
// every screen, and the alert is still open after the capture.
TEST_F(CaptureServiceTest, RealPointerDrivesTheOverlaysWhileAnAlertIsOpen)
{
    QDialog alert;
    alert.setWindowTitle(QStringLiteral("Open alert"));
    alert.setWindowModality(Qt::ApplicationModal);
    alert.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alert));
    const auto xdotool = [](const QStringList &arguments) {
        ASSERT_TRUE(QProcess::startDetached(QStringLiteral("xdotool"), arguments));
    };
    // Builds a real drag from x,y to x+150,y+100, stopping at x+100,y+50, with 0.1 s between
    // steps.
    const auto dragFrom = [](int x, int y) {
        return QStringList{"mousemove",
                           QString::number(x),
                           QString::number(y),
                           "sleep",
                           "0.1",
                           "mousedown",
                           "1",
                           "sleep",
                           "0.1",
                           "mousemove",
                           QString::number(x + 100),
                           QString::number(y + 50),
                           "sleep",
                           "0.1",
                           "mousemove",
                           QString::number(x + 150),
                           QString::number(y + 100),
                           "sleep",
                           "0.1",
                           "mouseup",
                           "1"};
    };
    // Escape still reaches a blocked overlay: it ends the capture if the drag never does.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // If the drag never reaches the overlay, Escape ends the capture after 20 s. The test then
    // fails on the empty result instead of hanging.
    QObject::connect(&giveUp, &QTimer::timeout, [&] { xdotool({"key", "Escape"}); });
    const Outcome dragged = captureRegion(*service, [&](RegionView *) {
        xdotool(dragFrom(100, 50));
        giveUp.start(std::chrono::seconds(20));
    });
    giveUp.stop();
    ASSERT_TRUE(dragged && *dragged) << "the overlay ignored the mouse";
    EXPECT_FALSE(firstPatternMismatch(**dragged, QRect(100, 50, 150, 100)));
    EXPECT_TRUE(alert.isVisible());

    // Two overlays side by side stand for two screens: each takes the mouse.
    QScreen *screen = QGuiApplication::primaryScreen();
    // x = 100 falls on the first overlay (0–640) and x = 740 on the second (640–1280).
    for (const int x : {100, 740}) {
        SCOPED_TRACE(x);
        // Both entries use the primary screen but cover different halves, acting as two screens.
        RegionSelector selector({{screen, QRect(0, 0, 640, 800), {}}, {screen, QRect(640, 0, 640, 800), {}}});
        selector.start();
        for (const auto &window : selector.windows())
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        xdotool(dragFrom(x, 300));
        // QTRY_VERIFY_WITH_TIMEOUT keeps processing events for up to 20 s until the selector has
        // finished.
        QTRY_VERIFY_WITH_TIMEOUT(selector.isDone(), 20000);
        ASSERT_TRUE(selector.result().has_value()) << "a click or nothing arrived instead of the drag";
        // The result is in global points: the drag from 740,300 reports 740,300 with size 150 ×
        // 100.
        EXPECT_EQ(selector.result()->rect, QRectF(x, 300, 150, 100));
    }
    EXPECT_TRUE(alert.isVisible());
}

TEST(RegionSelector, FirstReportWinsAndIsGivenInGlobalPoints)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Two overlays side by side stand for two screens.
    struct Case {
        const char *what;
        std::function<void(RegionView *, RegionView *)> act;
        std::optional<QRectF> reported;
    };
    const std::vector<Case> cases = {
        {"drag on the second",
         [](RegionView *, RegionView *b) {
             // The second overlay starts at 640, so view point 10,20 becomes global 650,20, and
             // the drag is 100 × 50.
             drag(b, {10, 20}, {110, 70});
         },
         QRectF(650, 20, 100, 50)},
        {"Escape on the second cancels both", [](RegionView *, RegionView *b) { QTest::keyClick(b, Qt::Key_Escape); },
         std::nullopt},
        {"later drag on the other is ignored",
         [](RegionView *a, RegionView *b) {
             drag(a, {10, 10}, {60, 60});
             drag(b, {10, 20}, {110, 70});
         },
         QRectF(10, 10, 50, 50)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RegionSelector selector({{screen, QRect(0, 0, 640, 800), {}}, {screen, QRect(640, 0, 640, 800), {}}});
        int completions = 0;
        // Counts completed signals. Every case, including a cancel and a second drag, must emit
        // exactly one.
        QObject::connect(&selector, &RegionSelector::completed, [&] { ++completions; });
        selector.start();
        const auto windows = selector.windows();
        ASSERT_EQ(windows.size(), 2);
        QPointer<RegionWindow> first = windows[0], second = windows[1];
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
        c.act(first->view(), second->view());
        EXPECT_EQ(completions, 1);
        ASSERT_TRUE(selector.isDone());
        EXPECT_EQ(selector.result().has_value(), c.reported.has_value());
        if (selector.result() && c.reported) {
            EXPECT_EQ(selector.result()->rect, *c.reported);
            EXPECT_EQ(selector.result()->screen, screen);
        }
        // After completion the selector drops its windows at once. The 20 ms wait lets their
        // deferred deletion run, after which both QPointers are null.
        EXPECT_TRUE(selector.windows().isEmpty());
        QTest::qWait(20);
        EXPECT_TRUE(!first && !second);
    }
}

#else

// At device pixel ratio 2, the 50 × 30-point drag from 100.25,369.5 maps to pixels 200.5–300.5 and
// 739–799. Rounded outward, that is 101 × 60 at 200,739.
TEST_F(CaptureServiceTest, RegionAtScaleTwoRoundsOutwardToWholePixels)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 800, 600));
    const Outcome outcome = captureRegion(*service, [](RegionView *v) { drag(v, {100.25, 369.5}, {150.25, 399.5}); });
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->size(), QSize(101, 60));
    EXPECT_FALSE(firstPatternMismatch(**outcome, QRect(200, 739, 101, 60)));

    auto displays = backend->displays();
    ASSERT_TRUE(displays);
    EXPECT_EQ(displays->front().scale, 2.0);
    EXPECT_EQ(displays->front().logicalGeometry, QRectF(0, 0, 800, 600));

    // The display chooser gives the size in points; the capture has every pixel.
    ChooserAnswer answer{0};
    answer.arm(*service);
    const Outcome display = captureNow(*service, CaptureMode::display);
    // The chooser shows the size in points, 800 × 600, while the captured image is compared over
    // all 1600 × 1200 pixels.
    EXPECT_EQ(answer.items, QStringList{QStringLiteral("Display 1 — 800 × 600")});
    ASSERT_TRUE(display && *display);
    EXPECT_FALSE(firstPatternMismatch(**display, QRect(0, 0, 1600, 1200)));
}

#endif

} // namespace
