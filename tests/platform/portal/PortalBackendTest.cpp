// SPDX-License-Identifier: GPL-3.0-or-later
// The portal backend in a headless Wayland session: displays, consent and its
// memory, captures from the screen cast, and frame streams.
#include "DeliveryThread.h"
#include "PortalTestSupport.h"

#include "platform/ScreenBackend.h"
#include "platform/portal/PortalBackend.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <signal.h>

namespace tessaloom {
namespace {

using test::ColourWindow;
using test::DeliveryThread;
using test::waitUntil;

const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor blue(0, 0, 255);

// Ends the processes called `name` that run in this test's desktop session (other
// tests may run desktops of their own beside it).
void endProcessesOfThisSession(const QByteArray &name)
{
    const QByteArray session = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isProcess = false;
        const pid_t pid = entry.toInt(&isProcess);
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (!isProcess || !comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
        if (environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(session))
            ::kill(pid, SIGTERM);
    }
}

class PortalBackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        QFile::remove(test::stackFile(QStringLiteral("refuse")));
    }

    std::shared_ptr<QSettings> settings()
    {
        return std::make_shared<QSettings>(folder_.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    }

    std::unique_ptr<portal::PortalBackend> makeBackend()
    {
        auto backend = portal::PortalBackend::create(settings());
        EXPECT_TRUE(backend) << backend.error().description.toStdString();
        return backend ? std::move(*backend) : nullptr;
    }

    // Whole-display capture of the first display.
    static Result<std::optional<QImage>> captureDisplay(ScreenBackend &backend, QRect rect = {})
    {
        const DisplayInfo display = backend.displays()->front();
        return QCoro::waitFor(backend.capture(CaptureRequest::displayArea(
            display.id, rect.isNull() ? QRect(QPoint(), display.pixelGeometry.size()) : rect)));
    }

    // Captures until the middle of the screen shows `colour` (the window may need a
    // moment to be mapped and painted); the last image.
    static QImage captureShowing(ScreenBackend &backend, QColor colour)
    {
        QImage last;
        waitUntil(
            [&] {
                auto image = captureDisplay(backend);
                if (!image || !*image)
                    return true;
                last = **image;
                return last.pixel(last.width() / 4, last.height() / 2) == colour.rgb();
            },
            std::chrono::seconds(30));
        return last;
    }

    QTemporaryDir folder_;
};

TEST_F(PortalBackendTest, IsChosenInAWaylandSessionAndListsQtsScreens)
{
    qunsetenv("TESSALOOM_SCREEN_BACKEND");
    const auto chosen = ScreenBackend::create(settings());
    EXPECT_EQ(chosen->name(), QStringLiteral("portal"));
    const ScreenCapabilities can = chosen->capabilities();
    EXPECT_TRUE(can.listsDisplays);
    EXPECT_TRUE(can.needsConsent);
    EXPECT_FALSE(can.listsWindows);
    const auto displays = chosen->displays();
    ASSERT_TRUE(displays);
    ASSERT_EQ(displays->size(), 1u);
    EXPECT_EQ(displays->front().pixelGeometry, QRect(0, 0, 1280, 720));
    EXPECT_TRUE(hasScreenCode(chosen->windows().error(), ScreenErrorCode::notSupported));

    // Windows go through the desktop's picker; this one shares monitors only, so its
    // screenshot dialog (slurp) picks instead. Closed without a pick, it is no capture
    // and no error.
    EXPECT_TRUE(can.picksWindows);
    QTimer closeDialog;
    QObject::connect(&closeDialog, &QTimer::timeout, [] { endProcessesOfThisSession(QByteArrayLiteral("slurp")); });
    closeDialog.start(200);
    const auto window = QCoro::waitFor(chosen->capture(CaptureRequest::userChoice(CaptureMode::window)));
    ASSERT_TRUE(window) << window.error().description.toStdString();
    EXPECT_FALSE(*window);
}

TEST_F(PortalBackendTest, CapturesTheScreenPixelExactAndCutsRectangles)
{
    ColourWindow window(red, green);
    window.showFullScreen();
    auto backend = makeBackend();
    ASSERT_TRUE(backend);
    ASSERT_TRUE(QCoro::waitFor(backend->ensureAccess()));

    const QImage whole = captureShowing(*backend, red);
    ASSERT_EQ(whole.size(), QSize(1280, 720));
    EXPECT_EQ(whole.pixel(0, 0), red.rgb());
    EXPECT_EQ(whole.pixel(639, 719), red.rgb());
    EXPECT_EQ(whole.pixel(640, 0), green.rgb());
    EXPECT_EQ(whole.pixel(1279, 700), green.rgb());

    // A rectangle across the boundary between the halves.
    const auto part = captureDisplay(*backend, QRect(600, 100, 80, 50));
    ASSERT_TRUE(part && *part) << (part ? "" : part.error().description.toStdString());
    ASSERT_EQ((*part)->size(), QSize(80, 50));
    EXPECT_EQ((*part)->pixel(39, 0), red.rgb());
    EXPECT_EQ((*part)->pixel(40, 49), green.rgb());

    // What changes on the screen shows in the next capture.
    window.setColours(blue);
    const QImage changed = captureShowing(*backend, blue);
    EXPECT_EQ(changed.pixel(1279, 0), blue.rgb());
}

TEST_F(PortalBackendTest, AsksOnceThenRestoresTheSessionFromTheStoredToken)
{
    ColourWindow window(red);
    window.showFullScreen();
    const int before = test::chooserRuns();
    {
        auto first = makeBackend();
        ASSERT_TRUE(first);
        // Nothing stored yet: not allowed without asking.
        const auto preflight = QCoro::waitFor(first->ensureAccess(AccessPrompt::remembered));
        ASSERT_FALSE(preflight);
        EXPECT_TRUE(hasScreenCode(preflight.error(), ScreenErrorCode::consentDenied));
        const auto granted = QCoro::waitFor(first->ensureAccess());
        ASSERT_TRUE(granted) << granted.error().description.toStdString();
        EXPECT_EQ(test::chooserRuns(), before + 1);
        ASSERT_TRUE(captureDisplay(*first));
    }
    const QString token = settings()->value(portal::PortalBackend::restoreTokenKey).toString();
    ASSERT_FALSE(token.isEmpty());

    // A new run: the stored token stands in for the dialog.
    auto second = makeBackend();
    ASSERT_TRUE(second);
    ASSERT_TRUE(QCoro::waitFor(second->ensureAccess(AccessPrompt::remembered)));
    const auto image = captureDisplay(*second);
    ASSERT_TRUE(image && *image);
    EXPECT_EQ(test::chooserRuns(), before + 1);
    EXPECT_FALSE(settings()->value(portal::PortalBackend::restoreTokenKey).toString().isEmpty());
}

TEST_F(PortalBackendTest, ChoosingScreensAgainForgetsTheAnswerAndAsksAnew)
{
    ColourWindow window(red);
    window.showFullScreen();
    auto backend = makeBackend();
    ASSERT_TRUE(backend);
    EXPECT_TRUE(backend->capabilities().choosesScreensAgain);
    ASSERT_TRUE(QCoro::waitFor(backend->ensureAccess()));
    const QString first = settings()->value(portal::PortalBackend::restoreTokenKey).toString();
    const int before = test::chooserRuns();

    // The desktop is asked although the old answer still holds, and the new one is kept.
    const auto chosen = QCoro::waitFor(backend->chooseScreensAgain());
    ASSERT_TRUE(chosen) << chosen.error().description.toStdString();
    EXPECT_EQ(test::chooserRuns(), before + 1);
    const QString second = settings()->value(portal::PortalBackend::restoreTokenKey).toString();
    EXPECT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    ASSERT_TRUE(captureDisplay(*backend));

    // Refused this time: nothing is shared any more, and nothing is remembered.
    QFile(test::stackFile(QStringLiteral("refuse"))).open(QIODevice::WriteOnly);
    const auto refused = QCoro::waitFor(backend->chooseScreensAgain());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(hasScreenCode(refused.error(), ScreenErrorCode::consentDenied));
    EXPECT_TRUE(settings()->value(portal::PortalBackend::restoreTokenKey).toString().isEmpty());
    const auto preflight = QCoro::waitFor(backend->ensureAccess(AccessPrompt::remembered));
    EXPECT_FALSE(preflight);
}

TEST_F(PortalBackendTest, AStaleOrMalformedTokenAsksAgain)
{
    for (const QString &token :
         {QStringLiteral("00000000-1111-2222-3333-444444444444"), QStringLiteral("not a token")}) {
        SCOPED_TRACE(token.toStdString());
        settings()->setValue(portal::PortalBackend::restoreTokenKey, token);
        const int before = test::chooserRuns();
        auto backend = makeBackend();
        ASSERT_TRUE(backend);
        const auto granted = QCoro::waitFor(backend->ensureAccess(AccessPrompt::remembered));
        ASSERT_TRUE(granted) << granted.error().description.toStdString();
        EXPECT_EQ(test::chooserRuns(), before + 1);
        EXPECT_NE(settings()->value(portal::PortalBackend::restoreTokenKey).toString(), token);
    }
}

TEST_F(PortalBackendTest, ARefusedDialogIsConsentDenied)
{
    QFile refuse(test::stackFile(QStringLiteral("refuse")));
    ASSERT_TRUE(refuse.open(QIODevice::WriteOnly));
    auto backend = makeBackend();
    ASSERT_TRUE(backend);
    const auto granted = QCoro::waitFor(backend->ensureAccess());
    ASSERT_FALSE(granted);
    EXPECT_TRUE(hasScreenCode(granted.error(), ScreenErrorCode::consentDenied))
        << granted.error().description.toStdString();
    const auto image = captureDisplay(*backend);
    ASSERT_FALSE(image);
    EXPECT_TRUE(hasScreenCode(image.error(), ScreenErrorCode::consentDenied));
    EXPECT_TRUE(settings()->value(portal::PortalBackend::restoreTokenKey).toString().isEmpty());
}

TEST_F(PortalBackendTest, AStillScreenIsCapturedEvenWhenTheNewCastSendsNothing)
{
    // Nothing of ours on the screen and nothing moving: the compositor sends a cast
    // that starts after another one nothing until the screen changes.
    const QColor background(0x33, 0x66, 0x99);
    for (int run = 0; run < 2; ++run) {
        auto backend = makeBackend();
        ASSERT_TRUE(backend);
        ASSERT_TRUE(QCoro::waitFor(backend->ensureAccess()));
        const auto image = captureDisplay(*backend);
        ASSERT_TRUE(image && *image) << (image ? "cancelled" : image.error().description.toStdString());
        ASSERT_EQ((*image)->size(), QSize(1280, 720));
        EXPECT_EQ((*image)->pixel(640, 360), background.rgb());
    }
    // The desktop's picture stands for the still screen only until it changes.
    auto backend = makeBackend();
    ASSERT_TRUE(backend);
    ASSERT_TRUE(QCoro::waitFor(backend->ensureAccess()));
    for (int capture = 0; capture < 2; ++capture) {
        const auto image = captureDisplay(*backend);
        ASSERT_TRUE(image && *image) << (image ? "cancelled" : image.error().description.toStdString());
        EXPECT_EQ((*image)->pixel(640, 360), background.rgb());
    }
    ColourWindow window(red, red);
    ASSERT_TRUE(window.showOnScreen());
    // The cast brings the change a moment after the desktop shows it (seconds, on a busy
    // machine); from then on captures show it.
    const QImage changed = captureShowing(*backend, red);
    EXPECT_EQ(changed.pixel(640, 360), red.rgb());
}

// Collects what a stream delivers, on its delivery thread.
struct StreamLog {
    std::mutex mutex;
    std::vector<Frame> frames;
    std::optional<Error> stopped;
    QThread *thread = nullptr;
    bool wrongThread = false;

    FrameStreamCallbacks callbacks()
    {
        return {[this](const Frame &frame) {
                    std::lock_guard lock(mutex);
                    wrongThread |= QThread::currentThread() != thread;
                    frames.push_back(frame);
                },
                [this](const Error &error) {
                    std::lock_guard lock(mutex);
                    stopped = error;
                }};
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

// The process behind a name on our private session bus.
qint64 busPeer(const QString &name)
{
    return qint64(QDBusConnection::sessionBus().interface()->servicePid(name).value());
}

TEST_F(PortalBackendTest, StreamsChangesOnTheDeliveryThreadAndEndsWhenTheCastGoes)
{
    ColourWindow window(red);
    window.showFullScreen();
    auto backend = makeBackend();
    ASSERT_TRUE(backend);
    captureShowing(*backend, red);

    DeliveryThread delivery;
    StreamLog log;
    log.thread = &delivery.thread;
    const DisplayInfo display = backend->displays()->front();
    auto stream = QCoro::waitFor(backend->startStream({display.id, false, 30}, &delivery.thread, log.callbacks()));
    ASSERT_TRUE(stream) << stream.error().description.toStdString();
    ASSERT_TRUE(waitUntil([&] { return log.count() >= 1; }));

    window.setColours(blue);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(log.mutex);
        return log.frames.back().image.pixel(10, 10) == blue.rgb();
    }));
    {
        std::lock_guard lock(log.mutex);
        EXPECT_FALSE(log.wrongThread);
        EXPECT_EQ(log.frames.front().image.size(), QSize(1280, 720));
        EXPECT_EQ(log.frames.front().image.pixel(10, 10), red.rgb());
        // Stamps never go back and never lie closer than a frame interval.
        for (size_t i = 1; i < log.frames.size(); ++i)
            EXPECT_GE(log.frames[i].time - log.frames[i - 1].time, std::chrono::milliseconds(33));
    }

    // The compositor's side of the cast goes away: the stream ends, told once.
    const qint64 pid = busPeer(QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(log.mutex);
        return log.stopped.has_value();
    }));
    std::lock_guard lock(log.mutex);
    EXPECT_TRUE(isStreamStoppedBySystem(*log.stopped)) << log.stopped->description.toStdString();
}

} // namespace
} // namespace tessaloom
