// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings of a headless Wayland session through the portal backend: what the
// screen showed ends up in the movie, and the cast ending mid-way is the "stream
// stopped" failure with the movie kept and playable.
#include "MovieProbe.h"
#include "PortalTestSupport.h"
#include "ScriptedPrompts.h"

#include "platform/portal/PortalBackend.h"
#include "recording/MovieInspection.h"
#include "recording/RecordingService.h"
#include "recording/RecordingRun.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/JsonSettings.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include <signal.h>

namespace tessaloom {
namespace {

using namespace std::chrono_literals;
using test::ColourWindow;

// The movie's picture at `seconds`, decoded by ffmpeg.
QImage frameAt(const QString &path, double seconds)
{
    const QByteArray png = test::runTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"), QString::number(seconds),
         QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
         QStringLiteral("image2pipe"), QStringLiteral("-vcodec"), QStringLiteral("png"), QStringLiteral("-")});
    return QImage::fromData(png, "PNG");
}

// Whether `pixel` is near `colour`, as far as H.264 keeps colours.
bool near(QRgb pixel, QColor colour)
{
    return std::abs(qRed(pixel) - colour.red()) < 24 && std::abs(qGreen(pixel) - colour.green()) < 24
           && std::abs(qBlue(pixel) - colour.blue()) < 24;
}

// Calls `then` once the movie file at `path` holds about a second and a half of frames:
// 1.5 s after it first grew past its header (the first frame is written at once), and
// with at least one fragment more on disk since. Watches its size every 20 ms: probing
// it would hold up the thread that paints the window and ends the recording.
class FileGrowth {
public:
    FileGrowth(QString path, std::function<void()> then)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this, path = std::move(path), then = std::move(then)] {
            const qint64 size = QFileInfo(path).size();
            if (size > 0 && (sizes_.empty() || size != sizes_.back())) {
                sizes_.push_back(size);
                if (sizes_.size() == 2)
                    firstFrameAt_ = std::chrono::steady_clock::now();
            }
            if (sizes_.size() < 3 || std::chrono::steady_clock::now() - firstFrameAt_ < 1500ms)
                return;
            timer_.stop();
            then();
        });
        timer_.start(20ms);
    }

private:
    QTimer timer_;
    std::vector<qint64> sizes_;
    std::chrono::steady_clock::time_point firstFrameAt_;
};

struct PortalRecording {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("movie.mp4"));
    std::unique_ptr<portal::PortalBackend> backend;
    std::vector<RecordingFailure> failures;
    std::mutex mutex;

    PortalRecording()
    {
        auto created = portal::PortalBackend::create(
            std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
        if (created)
            backend = std::move(*created);
    }

    RecordingWriter::FinishResult record(std::chrono::milliseconds duration)
    {
        RecordingRun::Settings settings;
        settings.display = backend->displays()->front();
        settings.path = path;
        settings.showsCursor = false;
        RecordingRun run(*backend, settings);
        QObject::connect(&run, &RecordingRun::failed, [this](const RecordingFailure &failure) {
            std::lock_guard lock(mutex);
            failures.push_back(failure);
        });
        return QCoro::waitFor(run.record(duration));
    }
};

std::string describe(const RecordingWriter::FinishResult &result)
{
    if (result)
        return {};
    if (const auto *failure = std::get_if<RecordingFailure>(&result.error()))
        return failure->details().toStdString();
    return std::get<Error>(result.error()).description.toStdString();
}

TEST(PortalRecording, AFiveSecondRecordingShowsAChangeMadeDuringIt)
{
    ColourWindow window(Qt::red);
    ASSERT_TRUE(window.showOnScreen());
    PortalRecording recording;
    ASSERT_TRUE(recording.backend);
    // The change comes once the movie's first second, all red, is on disk, however long
    // the cast took to start and its frames to come on a busy machine.
    const FileGrowth growth(recording.path, [&] { window.setColours(Qt::blue); });

    const auto finished = recording.record(5s);
    ASSERT_TRUE(finished) << describe(finished);
    EXPECT_TRUE(recording.failures.empty());
    const test::MovieFacts facts = test::probeMovie(recording.path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_EQ(QSize(facts.width, facts.height), QSize(1280, 720));
    EXPECT_NEAR(facts.duration, 5.0, 0.1);
    // The blinking corner changes the screen ten times a second: frames keep coming, at
    // least one a second however starved the desktop is.
    EXPECT_GE(facts.packetTimes.size(), 5u);
    const QImage early = frameAt(recording.path, 0.5);
    const QImage late = frameAt(recording.path, 4.8);
    ASSERT_FALSE(early.isNull());
    ASSERT_FALSE(late.isNull());
    EXPECT_TRUE(near(early.pixel(320, 360), Qt::red)) << std::hex << early.pixel(320, 360);
    EXPECT_TRUE(near(late.pixel(320, 360), Qt::blue)) << std::hex << late.pixel(320, 360);
}

TEST(PortalRecording, AStillScreenIsRecordedToo)
{
    // Nothing moves, and the cast follows an earlier one: the compositor sends it no
    // picture until the screen changes, which it never does here.
    PortalRecording recording;
    ASSERT_TRUE(recording.backend);
    const auto finished = recording.record(2s);
    ASSERT_TRUE(finished) << describe(finished);
    EXPECT_TRUE(recording.failures.empty());
    const QImage still = frameAt(recording.path, 1.5);
    ASSERT_FALSE(still.isNull());
    EXPECT_TRUE(near(still.pixel(640, 360), QColor(0x33, 0x66, 0x99))) << std::hex << still.pixel(640, 360);
}

TEST(PortalRecording, AOneSecondRecordingOfAStillScreenStoppedBeforeItsFirstFrameIsSaved)
{
    // Nothing moves, so the new cast sends nothing: the first picture comes from the
    // desktop's screenshot, one to three seconds after the start. The user stops a
    // second after being told the recording started, before that picture.
    QTemporaryDir folder;
    QDir(CapturePaths::downloadsFolder()).removeRecursively();
    auto created = portal::PortalBackend::create(
        std::make_shared<QSettings>(folder.filePath(QStringLiteral("access.ini")), QSettings::IniFormat));
    ASSERT_TRUE(created) << created.error().description.toStdString();
    AppPreferences preferences(JsonSettings::atPath(folder.filePath(QStringLiteral("settings.json"))), std::nullopt);
    preferences.setRecordingCountdown(false);
    test::ScriptedPrompts prompts;
    RecordingService service(**created, preferences, prompts);
    std::optional<RecordingState> stoppedIn;
    std::string states;
    QObject::connect(&service, &RecordingService::changed, [&] {
        if (states.empty() || states.back() != char('0' + int(service.state())))
            states += char('0' + int(service.state()));
        if (service.state() == RecordingState::starting && !stoppedIn)
            QTimer::singleShot(1s, [&] {
                stoppedIn = service.state();
                service.stop();
            });
    });
    const QCoro::Task<> starting = service.start({});
    ASSERT_TRUE(test::waitUntil(
        [&] { return stoppedIn && service.state() == RecordingState::idle && starting.isReady(); }, 60s))
        << "stuck in state " << int(service.state());
    if (stoppedIn != RecordingState::starting)
        std::printf("(the cast's first frame came before the stop this time)\n");

    EXPECT_TRUE(prompts.failures.empty()) << prompts.failures.front().first.details().toStdString();
    ASSERT_EQ(prompts.savedNames.size(), 1) << "no movie, and not a word; states " << states;
    const QString movie = CapturePaths::downloadsFolder() + u'/' + prompts.savedNames.front();
    const test::MovieFacts facts = test::probeMovie(movie);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    // As long as the user saw it run, counted from when they were told it started.
    EXPECT_NEAR(facts.duration, 1.0, 0.3);
    const QImage still = frameAt(movie, 0.0);
    ASSERT_FALSE(still.isNull());
    EXPECT_TRUE(near(still.pixel(640, 360), QColor(0x33, 0x66, 0x99))) << std::hex << still.pixel(640, 360);
}

TEST(PortalRecording, TheCastEndingMidwayIsTheStreamStoppedFailureAndTheMovieIsKept)
{
    ColourWindow window(Qt::green);
    ASSERT_TRUE(window.showOnScreen());
    PortalRecording recording;
    ASSERT_TRUE(recording.backend);
    // The compositor's side of the cast goes away mid-way: once about a second of frames
    // is on disk, however late the cast started.
    const FileGrowth growth(recording.path, [] {
        const auto pid = QDBusConnection::sessionBus()
                             .interface()
                             ->servicePid(QStringLiteral("org.freedesktop.impl.portal.desktop.wlr"))
                             .value();
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    });

    const auto finished = recording.record(6s);
    ASSERT_TRUE(finished) << describe(finished);
    {
        std::lock_guard lock(recording.mutex);
        ASSERT_EQ(recording.failures.size(), 1u);
        EXPECT_EQ(recording.failures[0].stage, QStringLiteral("Screen capture stream"));
        EXPECT_TRUE(isStreamStoppedBySystem(recording.failures[0].error))
            << recording.failures[0].details().toStdString();
        EXPECT_EQ(recording.failures[0].error.description.toStdString(),
                  "The desktop's screen sharing stopped the capture. Retry; if it stops again, restart PipeWire and "
                  "the desktop's portal (xdg-desktop-portal), or log in again.");
    }
    EXPECT_TRUE(MovieInspection::of(recording.path).playable);
    const QImage early = frameAt(recording.path, 0.5);
    ASSERT_FALSE(early.isNull());
    EXPECT_TRUE(near(early.pixel(320, 360), Qt::green)) << std::hex << early.pixel(320, 360);
}

} // namespace
} // namespace tessaloom
