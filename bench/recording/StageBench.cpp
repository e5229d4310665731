// SPDX-License-Identifier: GPL-3.0-or-later
// tessaloom-stage-bench FRAMES: grabs FRAMES frames of the whole screen of $DISPLAY the
// way a recording does and prints the mean milliseconds per frame of each stage: the
// grab (shared-memory read and copy into a QImage), the scale and 4:2:0 conversion, and
// the writer's whole append (conversion plus encoding), from which the encoding's
// share follows. Run it on a screen in motion, so every frame differs.

#include "platform/x11/ScreenGrabber.h"
#include "platform/x11/XcbConnection.h"
#include "recording/FrameConverter.h"
#include "recording/RecordingGeometry.h"
#include "recording/RecordingWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

using namespace tessaloom;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 150;
    auto connection = x11::XcbConnection::open();
    if (!connection) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const QRect area = (*connection)->screenRect();
    const QSize size = RecordingGeometry::size(area.width(), area.height());
    x11::ScreenGrabber grabber(**connection);
    QImage image;
    grabber.prepare((*connection)->root(), area, image);

    QTemporaryDir dir;
    auto writer = RecordingWriter::create(QDir(dir.path()).filePath(QStringLiteral("bench.mp4")), size);
    if (!writer) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.error().description));
        return 1;
    }
    FrameConverter converter(size);
    AVFrame *yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = size.width();
    yuv->height = size.height();
    av_frame_get_buffer(yuv, 0);

    double grab = 0, convert = 0, append = 0;
    const auto origin = Clock::now();
    for (int i = 0; i < frames; ++i) {
        auto start = Clock::now();
        if (!grabber.grab((*connection)->root(), area, image)) {
            std::fprintf(stderr, "grab failed\n");
            return 1;
        }
        grab += millisecondsSince(start);
        start = Clock::now();
        (void)converter.convert(image, yuv);
        convert += millisecondsSince(start);
        const Frame frame{image, origin + std::chrono::milliseconds(33 * i + 1)};
        RecordingWriter *w = writer->get();
        start = Clock::now();
        QMetaObject::invokeMethod(
            w->context(), [w, frame] { w->append(frame); }, Qt::BlockingQueuedConnection);
        append += millisecondsSince(start);
    }
    (void)(*writer)->finish(std::nullopt).result();
    av_frame_free(&yuv);
    std::printf("stages %dx%d -> %dx%d, %d frames, ms per frame: grab %.2f  scale+convert %.2f  encode %.2f  "
                "(append %.2f)  total %.2f\n",
                area.width(), area.height(), size.width(), size.height(), frames, grab / frames, convert / frames,
                (append - convert) / frames, append / frames, (grab + append) / frames);
    return 0;
}
