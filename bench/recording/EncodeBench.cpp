// SPDX-License-Identifier: GPL-3.0-or-later
// tessaloom-encode-bench WIDTH HEIGHT INPUT OUTPUT: feeds the raw BGRA frames of INPUT
// (WIDTH x HEIGHT each, as `ffmpeg -pix_fmt bgra -f rawvideo` writes them) into a
// RecordingWriter as a 30 fps recording, one frame after the other, and finishes the
// movie at OUTPUT. Prints "frames N" and "encode-cpu-per-second S", the CPU seconds of
// all threads per second of movie. With every frame in the movie, the movie can be
// compared frame by frame with the input (encoder-quality does, with ffmpeg's psnr).

#include "recording/RecordingWriter.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>

using namespace tessaloom;
using bench::cpuSeconds;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: tessaloom-encode-bench WIDTH HEIGHT INPUT OUTPUT\n");
        return 2;
    }
    const QSize size(QString::fromLocal8Bit(argv[1]).toInt(), QString::fromLocal8Bit(argv[2]).toInt());
    QFile input(QString::fromLocal8Bit(argv[3]));
    if (size.isEmpty() || !input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[3]);
        return 1;
    }
    auto created = RecordingWriter::create(QString::fromLocal8Bit(argv[4]), size);
    if (!created) {
        std::fprintf(stderr, "%s\n", qPrintable(created.error().description));
        return 1;
    }
    RecordingWriter *writer = created->get();

    const qint64 frameBytes = qint64(size.width()) * size.height() * 4;
    const double cpuAtStart = cpuSeconds();
    const auto origin = std::chrono::steady_clock::now();
    int frames = 0;
    for (;; ++frames) {
        QImage image(size, QImage::Format_RGB32);
        if (input.read(reinterpret_cast<char *>(image.bits()), frameBytes) != frameBytes)
            break;
        // Exactly 1/30 s apart, so every frame is taken and the movie's n-th frame is
        // the input's n-th.
        const Frame frame{image, origin + std::chrono::nanoseconds(int64_t(frames) * 1'000'000'000 / 30)};
        QMetaObject::invokeMethod(
            writer->context(), [writer, frame] { writer->append(frame); }, Qt::BlockingQueuedConnection);
    }
    const auto finished = writer->finish(double(frames) / 30).result();
    if (!finished) {
        std::fprintf(stderr, "the movie could not be finished\n");
        return 1;
    }
    std::printf("frames %d\nencode-cpu-per-second %.4f\n", frames, (cpuSeconds() - cpuAtStart) / (frames / 30.0));
    return 0;
}
