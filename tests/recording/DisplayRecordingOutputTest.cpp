// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/DisplayRecordingOutput.h"
#include "recording/RecordingWriter.h"

#include "MovieProbe.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace tessaloom;

namespace {

// A stream that, once started, delivers two frames on the delivery thread and then
// ends with an error, as the X11 stream does when its connection breaks.
class BreakingStream final : public FrameStream {
public:
    void stop() override {}
};

class BreakingBackend final : public ScreenBackend {
public:
    Error breakage{ErrorDomain::x11, 2, QStringLiteral("The connection to the display server broke.")};
    QThread *deliveredOn = nullptr;

    QString name() const override { return QStringLiteral("breaking"); }
    Result<void> preflight() override { return {}; }
    Result<std::vector<DisplayInfo>> displays() override { return std::vector<DisplayInfo>{}; }
    Result<std::vector<WindowInfo>> windows() override { return std::vector<WindowInfo>{}; }
    Result<QImage> grabDisplay(quint32, const QRect &, bool) override { return fail(breakage); }
    Result<QImage> grabWindow(quint64, bool) override { return fail(breakage); }
    Result<std::unique_ptr<FrameStream>> startStream(const FrameStreamRequest &, QThread *thread,
                                                     FrameStreamCallbacks callbacks) override
    {
        QObject onThread;
        onThread.moveToThread(thread);
        QMetaObject::invokeMethod(
            &onThread,
            [this, callbacks] {
                deliveredOn = QThread::currentThread();
                QImage image(64, 48, QImage::Format_RGB32);
                image.fill(Qt::darkCyan);
                const auto start = std::chrono::steady_clock::now();
                callbacks.frame(Frame{image, start});
                callbacks.frame(Frame{image, start + std::chrono::milliseconds(40)});
                callbacks.stopped(breakage);
            },
            Qt::BlockingQueuedConnection);
        return std::make_unique<BreakingStream>();
    }
};

} // namespace

TEST(DisplayRecordingOutput, StreamBreakageIsReportedButTheFileStillCompletes)
{
    QTemporaryDir dir;
    auto writer = RecordingWriter::create(dir.filePath(QStringLiteral("movie.mp4")), QSize(64, 48));
    ASSERT_TRUE(writer.has_value());
    std::vector<RecordingFailure> failures;
    (*writer)->interrupted = [&](const RecordingFailure &failure) { failures.push_back(failure); };

    BreakingBackend backend;
    auto output = DisplayRecordingOutput::start(backend, FrameStreamRequest{}, **writer);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(backend.deliveredOn, (*writer)->thread());
    (*output)->stop();

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].stage, QStringLiteral("Screen capture stream"));
    EXPECT_EQ(failures[0].error, backend.breakage);

    // The writer's own bookkeeping is untouched: the frames before the break make a
    // complete movie.
    auto finished = (*writer)->finish(std::nullopt);
    finished.waitForFinished();
    EXPECT_TRUE(finished.result().has_value());
    const test::MovieFacts facts = test::probeMovie((*writer)->path());
    EXPECT_EQ(facts.packetTimes.size(), 2u);
}
