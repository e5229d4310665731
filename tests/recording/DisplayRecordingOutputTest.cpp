// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/DisplayRecordingOutput.h"
#include "recording/RecordingWriter.h"

#include "FakeScreenBackend.h"
#include "MovieProbe.h"
#include "WriterLog.h"

#include <QCoro/QCoroTask>

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace tessaloom;
using namespace tessaloom::test;

TEST(DisplayRecordingOutput, StreamBreakageIsReportedButTheFileStillCompletes)
{
    QTemporaryDir dir;
    auto writer = RecordingWriter::create(dir.filePath(QStringLiteral("movie.mp4")), QSize(64, 48));
    ASSERT_TRUE(writer.has_value());
    const auto log = std::make_shared<test::WriterLog>();
    (*writer)->listen(log);
    const std::vector<RecordingFailure> &failures = log->failures;

    // A stream that, once started, delivers two frames on the delivery thread and then
    // ends with an error, as the X11 stream does when its connection breaks.
    FakeScreenBackend backend;
    const Error breakage = screenError(ScreenErrorCode::streamStoppedBySystem,
                                       QStringLiteral("The connection to the display server broke."));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    backend.streamImages = {image, image};
    backend.streamStop = breakage;
    auto output = QCoro::waitFor(DisplayRecordingOutput::start(backend, FrameStreamRequest{}, **writer));
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(backend.deliveredOn, (*writer)->sourceThread());
    output->stop();

    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].stage, QStringLiteral("Screen capture stream"));
    EXPECT_EQ(failures[0].error, breakage);

    // The writer's own bookkeeping is untouched: the frames before the break make a
    // complete movie.
    auto finished = (*writer)->finish(std::nullopt);
    finished.waitForFinished();
    EXPECT_TRUE(finished.result().has_value());
    const test::MovieFacts facts = test::probeMovie((*writer)->path());
    EXPECT_EQ(facts.packetTimes.size(), 2u);
}
