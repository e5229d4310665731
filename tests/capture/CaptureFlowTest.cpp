// SPDX-License-Identifier: GPL-3.0-or-later
// The capture flows over the fake screen backend, without a display server: which
// steps run for which capabilities, what is asked of the backend, and the failures.

#include "FakeScreenBackend.h"
#include "Printers.h"
#include "RegionDrag.h"

#include "capture/CaptureError.h"
#include "capture/CaptureService.h"
#include "capture/ChooserDialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// One visible widget, own, stands for the program's windows. Tests compare ownVisibleAtCapture
// with the expected hidden or shown state at each backend grab.
class CaptureFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        own.setGeometry(100, 100, 200, 150);
        own.show();
        // Runs at every backend capture and records whether own was on screen at that moment.
        backend.onCapture = [this](const CaptureRequest &) { ownVisibleAtCapture.push_back(own.isVisible()); };
    }

    // A chooser that must not be shown.
    void forbidChooser()
    {
        // Any chooser that appears records a failure and answers as a cancel would, so the capture
        // also ends there.
        service.setChooser([](const QString &title, const QStringList &) {
            ADD_FAILURE() << "chooser shown: " << title.toStdString();
            return std::optional<int>();
        });
    }

    // backend must stay declared before service: service is built from it in its member
    // initialiser and would otherwise get an object not yet constructed.
    FakeScreenBackend backend;
    CaptureService service{backend};
    QWidget own;
    std::vector<bool> ownVisibleAtCapture;
};

// When the backend has its own picker, every mode goes to it as userChoice(mode). No chooser or
// overlay is used, and own stays visible for all three grabs.
TEST_F(CaptureFlowTest, BackendWithItsOwnPickerIsAskedDirectlyAndOurWindowsStay)
{
    // Capabilities are reset to their defaults first, so only hasOwnPicker steers the flow here.
    backend.can = ScreenCapabilities{};
    backend.can.hasOwnPicker = true;
    backend.pickedImage = FakeScreenBackend::patternImage(QRect(5, 6, 70, 40));
    forbidChooser();
    for (const CaptureMode mode : {CaptureMode::region, CaptureMode::window, CaptureMode::display}) {
        const Outcome outcome = captureNow(service, mode);
        ASSERT_TRUE(outcome && *outcome);
        EXPECT_EQ(**outcome, *backend.pickedImage);
        ASSERT_FALSE(backend.captures.empty());
        EXPECT_EQ(backend.captures.back(), CaptureRequest::userChoice(mode));
    }
    EXPECT_EQ(backend.captures.size(), 3u);
    EXPECT_TRUE(service.selecting().isEmpty());
    EXPECT_EQ(ownVisibleAtCapture, (std::vector<bool>{true, true, true}));

    // Cancelled in the backend's dialog: nothing, and no error.
    backend.pickedImage.reset();
    const Outcome cancelled = captureNow(service, CaptureMode::window);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
}

TEST_F(CaptureFlowTest, WindowsPickedByTheDesktopSkipOurChooserAndTheConsentStep)
{
    // A Wayland portal: displays are ours to choose, windows the desktop's dialog picks,
    // and that dialog is the consent.
    backend.can = ScreenCapabilities{};
    backend.can.listsDisplays = true;
    backend.can.needsConsent = true;
    backend.can.picksWindows = true;
    // Access is set to fail on purpose. Window mode with picksWindows must not check it, so
    // accessChecks stays 0 and the capture still succeeds.
    backend.accessError = screenError(ScreenErrorCode::consentDenied, QStringLiteral("Not asked yet."));
    backend.pickedImage = FakeScreenBackend::patternImage(QRect(0, 0, 30, 20));
    forbidChooser();
    const Outcome picked = captureNow(service, CaptureMode::window);
    ASSERT_TRUE(picked && *picked);
    EXPECT_EQ(**picked, *backend.pickedImage);
    EXPECT_EQ(backend.captures, std::vector{CaptureRequest::userChoice(CaptureMode::window)});
    EXPECT_EQ(backend.accessChecks, 0);

    // The desktop has no window source: the backend's reason reaches the user.
    const Error none =
        screenError(ScreenErrorCode::notSupported, QStringLiteral("This desktop offers no window capture."));
    // The backend's error reaches the caller unchanged and compares equal to none.
    backend.captureError = none;
    const Outcome refused = captureNow(service, CaptureMode::window);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), none);
}

TEST_F(CaptureFlowTest, DisplayChosenInOurChooserIsCapturedWholeWithOurWindowsHidden)
{
    // The second display has 1920 × 1080 pixels at scale 2. The chooser lists its logical size,
    // 960 × 540, after the fake's own "Display 1".
    backend.displayList.push_back(
        DisplayInfo{7, QStringLiteral("FAKE-2"), QRect(1280, 0, 1920, 1080), QRectF(1280, 0, 960, 540), 2});
    // The answer picks item 1, display 7. The request asks for the display's whole area in its own
    // pixels, (0, 0, 1920, 1080). The image matches the pattern at the global pixel rect starting
    // at x = 1280.
    ChooserAnswer answer{1};
    answer.arm(service);
    const Outcome outcome = captureNow(service, CaptureMode::display);
    EXPECT_EQ(answer.title, "Capture Display");
    EXPECT_EQ(answer.items, (QStringList{"Display 1 — 1280 × 800", "Display 2 — 960 × 540"}));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(**outcome, FakeScreenBackend::patternImage(QRect(1280, 0, 1920, 1080)));
    ASSERT_EQ(backend.captures.size(), 1u);
    EXPECT_EQ(backend.captures[0], CaptureRequest::displayArea(7, QRect(0, 0, 1920, 1080)));
    // own was hidden for the single grab and is shown again once the capture ends.
    EXPECT_EQ(ownVisibleAtCapture, std::vector<bool>{false});
    EXPECT_TRUE(own.isVisible());
}

TEST_F(CaptureFlowTest, WindowChooserOffersOthersWindowsFrontFirst)
{
    const qint64 ownPid = QCoreApplication::applicationPid();
    // Window 12 belongs to this process and window 13 is only 30 wide. Neither is offered, and the
    // remaining two appear in reverse list order, front first. Window 14 has no app name and is
    // labelled "App".
    backend.windowList = {
        WindowInfo{11, QRectF(0, 0, 300, 200), QStringLiteral("back"), QStringLiteral("Tiles"), 4242},
        WindowInfo{12, QRectF(10, 10, 300, 200), QStringLiteral("mine"), QStringLiteral("Tessaloom"), ownPid},
        WindowInfo{13, QRectF(20, 20, 30, 200), QStringLiteral("narrow"), QStringLiteral("Tiles"), 4242},
        WindowInfo{14, QRectF(40, 50, 320, 240), QStringLiteral("front"), std::nullopt, std::nullopt},
    };
    ChooserAnswer answer{1};
    answer.arm(service);
    const Outcome outcome = captureNow(service, CaptureMode::window);
    EXPECT_EQ(answer.title, "Capture Window");
    EXPECT_EQ(answer.items, (QStringList{"App — front", "Tiles — back"}));
    ASSERT_TRUE(outcome && *outcome);
    // Item 1 is "Tiles — back", so window 11 is captured at its 300 × 200 size.
    EXPECT_EQ(backend.captures.back(), CaptureRequest::window(11));
    EXPECT_EQ((*outcome)->size(), QSize(300, 200));

    // Cancelled in our chooser: nothing captured.
    ChooserAnswer cancel{std::nullopt};
    cancel.arm(service);
    const Outcome cancelled = captureNow(service, CaptureMode::window);
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    // Cancelling in our chooser asks nothing of the backend, so the count stays at the one earlier
    // capture.
    EXPECT_EQ(backend.captures.size(), 1u);
}

TEST_F(CaptureFlowTest, RegionDraggedOnTheOverlayIsCapturedFromItsDisplay)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const double scale = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    // The display's pixel rect is the screen's logical geometry times its scale.
    backend.displayList = {DisplayInfo{3, screen->name(),
                                       QRect(qRound(geometry.x() * scale), qRound(geometry.y() * scale),
                                             qRound(geometry.width() * scale), qRound(geometry.height() * scale)),
                                       QRectF(geometry), scale}};
    forbidChooser();
    // The drag from (40, 30) to (140, 80) covers 100 × 50 logical pixels. At scale 2 the request
    // is (80, 60, 200, 100), counted from the display's origin.
    const Outcome outcome = captureRegion(service, [](RegionView *view) { drag(view, {40, 30}, {140, 80}); });
    ASSERT_TRUE(outcome && *outcome);
    // First the overlay's backdrop, then the region; our window is off the screen for
    // both, and back after.
    ASSERT_EQ(backend.captures.size(), 2u);
    EXPECT_EQ(backend.captures[1].target, CaptureRequest::Target::displayArea);
    EXPECT_EQ(backend.captures[1].pixelRect,
              QRect(qRound(40 * scale), qRound(30 * scale), qRound(100 * scale), qRound(50 * scale)));
    EXPECT_EQ(ownVisibleAtCapture, (std::vector<bool>{false, false}));
    EXPECT_TRUE(own.isVisible());
}

TEST_F(CaptureFlowTest, FailuresAndRefusals)
{
    const Error broken = screenError(ScreenErrorCode::unavailable, QStringLiteral("The server went away."));
    const Error denied = screenError(ScreenErrorCode::consentDenied, QStringLiteral("The user said no."));
    struct Case {
        const char *what;
        std::function<void(FakeScreenBackend &)> set;
        CaptureMode mode;
        std::optional<Error> error; // nothing: the capture ends silently
    };
    // Each case gets its own fake and service, so settings from one case cannot leak into the
    // next. ChooserAnswer{0} takes the first item if a chooser appears. A refused consent ends
    // silently with no grab, while a failed consent request reports its error. Region mode without
    // a display list is notSupported.
    const std::vector<Case> cases = {
        {"not reachable, no consent to ask", [&](FakeScreenBackend &b) { b.accessError = broken; },
         CaptureMode::display, broken},
        {"consent refused",
         [&](FakeScreenBackend &b) {
             b.can.needsConsent = true;
             b.accessError = denied;
         },
         CaptureMode::display, std::nullopt},
        {"consent request failed",
         [&](FakeScreenBackend &b) {
             b.can.needsConsent = true;
             b.accessError = broken;
         },
         CaptureMode::display, broken},
        {"listing fails", [&](FakeScreenBackend &b) { b.listError = broken; }, CaptureMode::window, broken},
        {"grab fails", [&](FakeScreenBackend &b) { b.captureError = broken; }, CaptureMode::display, broken},
        {"no display", [](FakeScreenBackend &b) { b.displayList.clear(); }, CaptureMode::display,
         makeError(CaptureError::noWindows)},
        {"no window", [](FakeScreenBackend &b) { b.windowList.clear(); }, CaptureMode::window,
         makeError(CaptureError::noWindows)},
        {"cannot list windows", [](FakeScreenBackend &b) { b.can.listsWindows = false; }, CaptureMode::window,
         makeError(CaptureError::notSupported)},
        {"cannot list displays", [](FakeScreenBackend &b) { b.can.listsDisplays = false; }, CaptureMode::region,
         makeError(CaptureError::notSupported)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeScreenBackend fake;
        c.set(fake);
        CaptureService capture(fake);
        ChooserAnswer answer{0};
        answer.arm(capture);
        const Outcome outcome = captureNow(capture, c.mode);
        if (c.error) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error(), *c.error);
        } else {
            ASSERT_TRUE(outcome);
            EXPECT_FALSE(*outcome);
            EXPECT_TRUE(fake.captures.empty());
        }
    }
    // The codes differ, so the "no display" and "not supported" cases cannot both pass by sharing
    // one code.
    EXPECT_NE(makeError(CaptureError::noWindows).code, makeError(CaptureError::notSupported).code);

    // Consent granted on request: the capture goes on.
    backend.can.needsConsent = true;
    backend.accessError = denied;
    backend.grantsOnRequest = true;
    ChooserAnswer answer{0};
    answer.arm(service);
    const Outcome granted = captureNow(service, CaptureMode::display);
    ASSERT_TRUE(granted && *granted);
    EXPECT_EQ(backend.accessRequests, 1);
    // Our windows come back after a failed grab too.
    backend.captureError = broken;
    EXPECT_FALSE(captureNow(service, CaptureMode::display));
    EXPECT_TRUE(own.isVisible());
}

TEST_F(CaptureFlowTest, OurWindowsComeBackAfterTheCaptureTheCallersLastOnTop)
{
    // Every window of ours leaves the screen, those the caller names come back last,
    // in its order; a window hidden before the capture stays hidden.
    QWidget first;
    QWidget second;
    QWidget closed;
    first.show();
    second.show();
    std::vector<QWidget *> shownAgain;
    // Records the order of Show events. It returns false so each event still reaches its widget.
    struct ShowOrder : QObject {
        std::vector<QWidget *> *order;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                order->push_back(static_cast<QWidget *>(watched));
            return false;
        }
    } watcher;
    watcher.order = &shownAgain;
    for (QWidget *window : {&own, &first, &second, &closed})
        window->installEventFilter(&watcher);
    std::vector<std::vector<bool>> visibleAtCapture;
    backend.onCapture = [&](const CaptureRequest &) {
        visibleAtCapture.push_back({own.isVisible(), first.isVisible(), second.isVisible()});
    };
    ChooserAnswer answer{0};
    answer.arm(service);
    // Windows not named come back first and the named ones follow in the caller's order, so &first
    // ends on top. closed was never shown and stays hidden.
    const Outcome outcome = QCoro::waitFor(service.capture(CaptureMode::display, {&second, &first, &closed}));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(visibleAtCapture, (std::vector<std::vector<bool>>{{false, false, false}}));
    EXPECT_EQ(shownAgain, (std::vector<QWidget *>{&own, &second, &first}));
    EXPECT_FALSE(closed.isVisible());
}

TEST(ChooserDialog, OffersTheItemsAndReportsTheChoice)
{
    // A fresh dialog is used for each button. Cancel yields nothing even after item 1 was
    // selected, and the capture button yields 1.
    for (const bool capture : {true, false}) {
        ChooserDialog dialog(QStringLiteral("Capture Display"), {QStringLiteral("one"), QStringLiteral("two")});
        EXPECT_EQ(dialog.message()->text(), "Capture Display");
        // Plain text keeps the title from being read as rich text.
        EXPECT_EQ(dialog.message()->textFormat(), Qt::PlainText);
        ASSERT_EQ(dialog.list()->count(), 2);
        EXPECT_EQ(dialog.list()->itemText(1), "two");
        EXPECT_EQ(dialog.list()->currentIndex(), 0);
        EXPECT_TRUE(dialog.captureButton()->isDefault());
        EXPECT_EQ(dialog.captureButton()->text(), "Capture");
        EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
        dialog.list()->setCurrentIndex(1);
        (capture ? dialog.captureButton() : dialog.cancelButton())->click();
        EXPECT_EQ(dialog.chosen(), capture ? std::optional<int>(1) : std::nullopt);
    }
}

} // namespace
