// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/FrameConverter.h"
#include "recording/MovieInspection.h"
#include "recording/RecordingGeometry.h"
#include "recording/RecordingWriter.h"

#include "FirstFrame.h"
#include "WriterLog.h"
#include "MovieProbe.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace tessaloom;
using namespace std::chrono;

namespace {

// A writer fed with synthetic frames, timed in seconds from an arbitrary origin.
struct Harness {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("movie.mp4"));
    std::unique_ptr<RecordingWriter> writer;
    std::shared_ptr<test::WriterLog> log = std::make_shared<test::WriterLog>();
    int &firstFrames = log->firstFrames;
    std::vector<RecordingFailure> &failures = log->failures;
    steady_clock::time_point base = steady_clock::now() + hours(1);

    explicit Harness(QSize size, RecordingWriter::Opening opening = RecordingWriter::Opening::atFirstFrame)
    {
        auto created = RecordingWriter::create(path, size, opening);
        if (!created) {
            ADD_FAILURE() << created.error().description.toStdString();
            return;
        }
        writer = std::move(*created);
        writer->listen(log);
    }

    void append(const QImage &image, double seconds)
    {
        const Frame frame{image, base + nanoseconds(llround(seconds * 1e9))};
        QMetaObject::invokeMethod(
            writer->context(), [&] { writer->append(frame); }, Qt::BlockingQueuedConnection);
    }

    void open(double seconds)
    {
        writer->open(base + nanoseconds(llround(seconds * 1e9)));
        // The opening is queued to the worker thread; this waits for it.
        QMetaObject::invokeMethod(
            writer->context(), [] {}, Qt::BlockingQueuedConnection);
    }

    RecordingWriter::FinishResult finish(std::optional<double> seconds)
    {
        auto future = writer->finish(seconds);
        future.waitForFinished();
        return future.result();
    }
};

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QImage noise(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)), size.width());
    return image;
}

std::vector<double> rounded(const std::vector<double> &times)
{
    std::vector<double> out;
    for (double t : times)
        out.push_back(std::round(t * 1000) / 1000);
    return out;
}

// The top-level MP4 boxes of a file, in order.
QStringList topLevelBoxes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    QStringList boxes;
    qint64 at = 0;
    while (at + 8 <= data.size()) {
        quint64 size = qFromBigEndian<quint32>(data.constData() + at);
        if (size == 1 && at + 16 <= data.size())
            size = qFromBigEndian<quint64>(data.constData() + at + 8);
        boxes << QString::fromLatin1(data.mid(at + 4, 4));
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}

// Where the top-level MP4 boxes of a file end, read from their sizes: the file's size
// when no box is torn.
qint64 boxesEnd(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray data = file.readAll();
    qint64 at = 0;
    while (at + 8 <= data.size()) {
        quint64 size = qFromBigEndian<quint32>(data.constData() + at);
        if (size == 1 && at + 16 <= data.size())
            size = qFromBigEndian<quint64>(data.constData() + at + 8);
        if (size < 8)
            break;
        at += qint64(size);
    }
    return at;
}

} // namespace

TEST(RecordingGeometry, MovieSizes)
{
    const struct {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {
        {2880, 1800, 1920, 1200},
        {3024, 1964, 1920, 1246},
        {1920, 1080, 1920, 1080},
        {1366, 768, 1366, 768},
        {5120, 2880, 1920, 1080},
        {1, 1, 2, 2},
        {0, 0, 2, 2},
        {1025, 767, 1024, 766},
        {3840, 2160, 1920, 1080},
        {1080, 1920, 1080, 1920},
        {2160, 3840, 1080, 1920},
        {7000, 3, 1920, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(RecordingGeometry::size(c.width, c.height), QSize(c.expectedWidth, c.expectedHeight));
    }
}

TEST(RecordingFailure, DetailsListTheStageAndAtMostEightErrors)
{
    const RecordingFailure plain{
        QStringLiteral("Finalize MP4"),
        Error(QStringLiteral("D"), 7, QStringLiteral("X"), Error(QStringLiteral("E"), -3, QStringLiteral("Y")))};
    EXPECT_EQ(plain.details(), QStringLiteral("Stage: Finalize MP4\nD (7): X\nE (-3): Y"));

    Error chain(QStringLiteral("Level"), 10, QStringLiteral("deepest"));
    for (int level = 9; level >= 1; --level)
        chain = Error(QStringLiteral("Level"), level, QStringLiteral("error %1").arg(level), chain);
    const QStringList lines = RecordingFailure{QStringLiteral("Save to Downloads"), chain}.details().split('\n');
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines.last(), QStringLiteral("Level (8): error 8"));

    EXPECT_EQ(RecordingFailure({QStringLiteral("S"), Error(QStringLiteral("D"), 1, QStringLiteral("X"))})
                  .details()
                  .count('\n'),
              1);
}

TEST(RecordingWriter, WritesAnH264MovieRetimedFromTheFirstFrame)
{
    Harness h(QSize(320, 240));
    ASSERT_TRUE(h.writer);
    h.append(solid({320, 240}, Qt::red), 5.0); // first accepted frame: movie time 0
    h.append(solid({320, 240}, Qt::green), 5.1);
    h.append(solid({320, 240}, Qt::blue), 5.1); // same time as the last: dropped
    h.append(solid({320, 240}, Qt::white), 5.05); // earlier than the last: dropped
    h.append(solid({320, 240}, Qt::white), 4.0); // before the first: dropped
    h.append(solid({320, 240}, Qt::black), 5.2);
    h.append(QImage(), 5.3); // no image: ignored
    EXPECT_EQ(h.firstFrames, 1);
    ASSERT_TRUE(h.finish(std::nullopt).has_value());
    EXPECT_TRUE(h.failures.empty());

    const test::MovieFacts facts = test::probeMovie(h.path);
    ASSERT_TRUE(facts.readable) << facts.error.toStdString();
    EXPECT_EQ(facts.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(facts.audioStreams, 0);
    EXPECT_EQ(QSize(facts.width, facts.height), QSize(320, 240));
    EXPECT_EQ(rounded(facts.packetTimes), (std::vector<double>{0, 0.1, 0.2}));
    EXPECT_NEAR(facts.duration, 0.2 + 1.0 / 30, 0.002);
    // A finished movie is an ordinary MP4, its index in front, with no fragments.
    const QStringList boxes = topLevelBoxes(h.path);
    EXPECT_LT(boxes.indexOf(QStringLiteral("moov")), boxes.indexOf(QStringLiteral("mdat")))
        << boxes.join(' ').toStdString();
    EXPECT_FALSE(boxes.contains(QStringLiteral("moof"))) << boxes.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(h.dir.filePath(QStringLiteral(".movie.mp4.part"))));
}

TEST(RecordingWriter, AWriterOpenedLaterStartsWithTheNewestFrameHeldBeforeAtTheOpening)
{
    {
        // Frames of the countdown are held, not written; the newest is the first image,
        // at the opening's time.
        Harness h(QSize(64, 48), RecordingWriter::Opening::whenOpened);
        ASSERT_TRUE(h.writer);
        h.append(solid({64, 48}, Qt::red), 1.0);
        h.append(solid({64, 48}, Qt::green), 2.0);
        EXPECT_EQ(h.firstFrames, 0);
        h.open(3.0);
        EXPECT_EQ(h.firstFrames, 1);
        h.append(solid({64, 48}, Qt::white), 2.9); // read before the opening: dropped
        h.append(solid({64, 48}, Qt::blue), 3.5);
        h.open(4.0); // a second opening changes nothing
        h.append(solid({64, 48}, Qt::black), 4.2);
        ASSERT_TRUE(h.finish(std::nullopt).has_value());
        EXPECT_EQ(h.firstFrames, 1);
        const test::MovieFacts facts = test::probeMovie(h.path);
        ASSERT_TRUE(facts.readable) << facts.error.toStdString();
        EXPECT_EQ(rounded(facts.packetTimes), (std::vector<double>{0, 0.5, 1.2}));
        EXPECT_TRUE(test::near(test::firstFrameColour(h.path, 64, 48, 32, 24), Qt::green));
    }
    {
        // Nothing held: the first frame after the opening starts the movie.
        Harness h(QSize(64, 48), RecordingWriter::Opening::whenOpened);
        ASSERT_TRUE(h.writer);
        h.open(3.0);
        EXPECT_EQ(h.firstFrames, 0);
        h.append(solid({64, 48}, Qt::red), 3.4);
        h.append(solid({64, 48}, Qt::blue), 3.5);
        ASSERT_TRUE(h.finish(std::nullopt).has_value());
        EXPECT_EQ(rounded(test::probeMovie(h.path).packetTimes), (std::vector<double>{0, 0.1}));
        EXPECT_TRUE(test::near(test::firstFrameColour(h.path, 64, 48, 32, 24), Qt::red));
    }
    {
        // Never opened: nothing was written, and no file stays.
        Harness h(QSize(64, 48), RecordingWriter::Opening::whenOpened);
        ASSERT_TRUE(h.writer);
        h.append(solid({64, 48}, Qt::red), 1.0);
        EXPECT_FALSE(h.finish(std::nullopt).has_value());
        EXPECT_EQ(h.firstFrames, 0);
        EXPECT_FALSE(QFile::exists(h.path));
    }
}

TEST(RecordingWriter, EndsAtTheWallClockEndWithTheLastImageRepeated)
{
    const struct {
        std::optional<double> duration;
        double expectedEnd;
        std::vector<double> expectedPackets;
    } cases[] = {
        {12.5, 12.5, {0, 10.0, 12.5 - 1.0 / 30}},
        {9.0, 10.0 + 1.0 / 30, {0, 10.0}},
        {std::nullopt, 10.0 + 1.0 / 30, {0, 10.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.duration ? c.duration.value() : -1);
        Harness h(QSize(64, 48));
        ASSERT_TRUE(h.writer);
        h.append(solid({64, 48}, Qt::red), 0);
        h.append(solid({64, 48}, Qt::blue), 10.0);
        ASSERT_TRUE(h.finish(c.duration).has_value());
        const test::MovieFacts facts = test::probeMovie(h.path);
        ASSERT_TRUE(facts.readable) << facts.error.toStdString();
        EXPECT_NEAR(facts.duration, c.expectedEnd, 0.002);
        EXPECT_EQ(rounded(facts.packetTimes), rounded(c.expectedPackets));
    }
}

TEST(RecordingWriter, FragmentsReachTheDiskWithTheirTimesWhileRecording)
{
    // A screen that changes now and then: each change lands in a fragment of its own,
    // which must be on disk and readable while the recording goes on, and the pauses
    // between changes must keep their length.
    Harness h(QSize(64, 48));
    ASSERT_TRUE(h.writer);
    h.append(solid({64, 48}, Qt::red), 0);
    QThread::msleep(1300);
    h.append(solid({64, 48}, Qt::green), 3.0);
    QThread::msleep(1300);

    const QString snapshot = h.dir.filePath(QStringLiteral("snapshot.mp4"));
    ASSERT_TRUE(QFile::copy(h.path, snapshot));
    const test::MovieFacts partial = test::probeMovie(snapshot);
    ASSERT_TRUE(partial.readable) << partial.error.toStdString();
    EXPECT_EQ(rounded(partial.packetTimes), (std::vector<double>{0, 3.0}));
    EXPECT_NEAR(test::decodedSeconds(snapshot), 3.0, 0.001);

    h.append(solid({64, 48}, Qt::blue), 7.0);
    ASSERT_TRUE(h.finish(std::nullopt).has_value());
    const test::MovieFacts facts = test::probeMovie(h.path);
    EXPECT_EQ(rounded(facts.packetTimes), (std::vector<double>{0, 3.0, 7.0}));
    EXPECT_NEAR(facts.duration, 7.0 + 1.0 / 30, 0.002);
}

TEST(RecordingWriter, ConvertsAndScalesFramesWithAnyRowStride)
{
    const struct {
        QSize source;
        QSize movie;
        int paddingBytes;
    } cases[] = {
        {{320, 240}, {320, 240}, 0},
        {{320, 240}, {320, 240}, 64},
        {{2880, 1800}, {1920, 1200}, 0},
        {{640, 360}, {320, 180}, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height() << " +" << c.paddingBytes);
        // Left half red, right half blue; the padding after each row is bright green,
        // which would show if a converter read it as pixels.
        const qsizetype stride = c.source.width() * 4 + c.paddingBytes;
        QByteArray pixels(stride * c.source.height(), char(0));
        for (int y = 0; y < c.source.height(); ++y) {
            auto *row = reinterpret_cast<quint32 *>(pixels.data() + y * stride);
            for (int x = 0; x < c.source.width(); ++x)
                row[x] = x < c.source.width() / 2 ? 0xffff0000u : 0xff0000ffu;
            for (int x = c.source.width(); x < stride / 4; ++x)
                row[x] = 0xff00ff00u;
        }
        const QImage image(reinterpret_cast<const uchar *>(pixels.constData()), c.source.width(), c.source.height(),
                           stride, QImage::Format_RGB32);

        Harness h(c.movie);
        ASSERT_TRUE(h.writer);
        h.append(image, 0);
        ASSERT_TRUE(h.finish(std::nullopt).has_value());
        const test::MovieFacts facts = test::probeMovie(h.path);
        EXPECT_EQ(QSize(facts.width, facts.height), c.movie);

        const QByteArray rgb = test::runTool(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), h.path, QStringLiteral("-frames:v"),
             QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
             QStringLiteral("rgb24"), QStringLiteral("-")});
        ASSERT_EQ(rgb.size(), qsizetype(c.movie.width()) * c.movie.height() * 3);
        auto pixelAt = [&](int x, int y) {
            const auto *p = reinterpret_cast<const uchar *>(rgb.constData()) + (qsizetype(y) * c.movie.width() + x) * 3;
            return QColor(p[0], p[1], p[2]);
        };
        for (int y : {2, c.movie.height() / 2, c.movie.height() - 3}) {
            for (const auto &[x, expected] :
                 {std::pair{4, QColor(Qt::red)}, std::pair{c.movie.width() - 5, QColor(Qt::blue)}}) {
                const QColor got = pixelAt(x, y);
                EXPECT_LT(std::abs(got.red() - expected.red()) + std::abs(got.green() - expected.green())
                              + std::abs(got.blue() - expected.blue()),
                          40)
                    << "at " << x << "," << y << " got " << got.name().toStdString();
            }
        }
    }
}

TEST(FrameConverter, ScalesBandByBandExactlyAsTheWholeImageAtOnce)
{
    // Scaled a band of rows at a time, a frame must come out as scaling the whole image
    // at once does: no seam, no row twice or missing, chroma rows in their place. Noise
    // shows any difference.
    const struct {
        QSize source;
        QSize movie;
    } cases[] = {
        {{3840, 2160}, {1920, 1080}},
        {{2880, 1800}, {1920, 1200}},
        {{641, 363}, {320, 180}},
        {{100, 70}, {50, 34}},
    };
    const auto planes = [](const AVFrame *frame) {
        std::vector<QByteArray> out;
        for (int plane = 0; plane < 3; ++plane) {
            const int width = plane ? (frame->width + 1) / 2 : frame->width;
            const int height = plane ? (frame->height + 1) / 2 : frame->height;
            QByteArray bytes;
            for (int y = 0; y < height; ++y)
                bytes.append(reinterpret_cast<const char *>(frame->data[plane]) + qsizetype(y) * frame->linesize[plane],
                             width);
            out.push_back(bytes);
        }
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.source.width() << "x" << c.source.height());
        const QImage image = noise(c.source);
        std::array<ffmpeg::FramePtr, 2> frames;
        for (auto &frame : frames) {
            frame.reset(av_frame_alloc());
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = c.movie.width();
            frame->height = c.movie.height();
            ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        }
        FrameConverter converter(c.movie);
        ASSERT_TRUE(converter.convert(image, frames[0].get()));

        QImage scaled(c.movie, QImage::Format_RGB32);
        ASSERT_EQ(libyuv::ARGBScale(image.constBits(), int(image.bytesPerLine()), image.width(), image.height(),
                                    scaled.bits(), int(scaled.bytesPerLine()), scaled.width(), scaled.height(),
                                    libyuv::kFilterBox),
                  0);
        AVFrame *whole = frames[1].get();
        libyuv::ARGBToI420(scaled.constBits(), int(scaled.bytesPerLine()), whole->data[0], whole->linesize[0],
                           whole->data[1], whole->linesize[1], whole->data[2], whole->linesize[2], scaled.width(),
                           scaled.height());
        EXPECT_TRUE(planes(frames[0].get()) == planes(whole));
    }
}

TEST(RecordingWriter, NoFrameMeansNoFileAndTheFirstFrameFailure)
{
    Harness h(QSize(64, 48));
    ASSERT_TRUE(h.writer);
    h.append(QImage(), 1.0);
    const auto result = h.finish(12.0);
    ASSERT_FALSE(result.has_value());
    const auto *failure = std::get_if<RecordingFailure>(&result.error());
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->stage, QStringLiteral("First video frame"));
    EXPECT_EQ(failure->error.domain, QStringLiteral("Tessaloom.Recording"));
    EXPECT_EQ(failure->error.code, 1);
    EXPECT_EQ(failure->error.description,
              QStringLiteral("No video frames arrived. Check Screen Recording permission and retry."));
    EXPECT_EQ(h.firstFrames, 0);
    EXPECT_TRUE(h.failures.empty());
    EXPECT_FALSE(QFile::exists(h.path));

    // Nor does a writer dropped before its first frame, as when the source fails to start.
    Harness dropped(QSize(64, 48));
    ASSERT_TRUE(QFile::exists(dropped.path));
    dropped.writer.reset();
    EXPECT_FALSE(QFile::exists(dropped.path));
}

TEST(RecordingWriter, TheHeaderIsOnDiskBeforeAnyFrameAndTheFirstFrameAsSoonAsItIsEncoded)
{
    // A kill at any moment leaves a file that says what it is, and from the first frame
    // on one that plays: the first fragment does not wait for a second of frames.
    for (const auto opening : {RecordingWriter::Opening::atFirstFrame, RecordingWriter::Opening::whenOpened}) {
        SCOPED_TRACE(int(opening));
        Harness h(QSize(64, 48), opening);
        ASSERT_TRUE(h.writer);
        EXPECT_EQ(topLevelBoxes(h.path), (QStringList{QStringLiteral("ftyp"), QStringLiteral("moov")}));
        EXPECT_TRUE(MovieInspection::holdsNothing(h.path));
        h.append(solid({64, 48}, Qt::red), 0);
        if (opening == RecordingWriter::Opening::whenOpened)
            h.open(0.5);
        // Copied at once, before any timer of the writer could have run.
        const QString snapshot = h.dir.filePath(QStringLiteral("snapshot.mp4"));
        ASSERT_TRUE(QFile::copy(h.path, snapshot));
        EXPECT_TRUE(topLevelBoxes(snapshot).contains(QStringLiteral("mdat")));
        EXPECT_FALSE(MovieInspection::holdsNothing(snapshot));
        EXPECT_TRUE(MovieInspection::of(snapshot).playable);
        const test::MovieFacts facts = test::probeMovie(snapshot);
        EXPECT_EQ(rounded(facts.packetTimes), (std::vector<double>{0}));
    }
}

TEST(RecordingWriter, RefusesAnExistingFileOrAMissingFolder)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("taken.mp4"));
    QFile(existing).open(QIODevice::WriteOnly);
    for (const QString &path : {existing, dir.filePath(QStringLiteral("missing/movie.mp4"))}) {
        auto writer = RecordingWriter::create(path, QSize(64, 48));
        ASSERT_FALSE(writer.has_value()) << path.toStdString();
        EXPECT_EQ(writer.error().domain, QStringLiteral("POSIX"));
    }
    EXPECT_EQ(QFile(existing).size(), 0);
}

// Write failures are made with a file-size limit: the kernel then refuses writes past
// it (EFBIG), whoever the process runs as.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(RecordingWriter, KeepsTheFirstFailureAndTellsItOnce)
{
    {
        // The header is written while the writer is made: a disk that takes nothing
        // fails the creation, with the error as it is, and leaves no file.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("movie.mp4"));
        FileSizeLimit limit(0);
        auto created = RecordingWriter::create(path, QSize(64, 48));
        ASSERT_FALSE(created.has_value());
        EXPECT_EQ(created.error().code, -EFBIG);
        EXPECT_FALSE(QFile::exists(path));
    }
    const struct {
        rlim_t limit;
        QString stage;
    } cases[] = {
        {0, QStringLiteral("Write video frame (writer status 3)")},
        {100 * 1024, QStringLiteral("Write video frame (writer status 3)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        Harness h(QSize(320, 240));
        ASSERT_TRUE(h.writer);
        {
            FileSizeLimit limit(c.limit);
            // Noise does not compress, so a second's fragment outgrows the limit.
            for (int i = 0; i < 30; ++i)
                h.append(noise({320, 240}), i / 30.0);
            QThread::msleep(1600);
            for (int i = 30; i < 40; ++i)
                h.append(noise({320, 240}), i / 30.0);
            QThread::msleep(1200);
        }
        ASSERT_EQ(h.failures.size(), 1u);
        EXPECT_EQ(h.failures[0].stage, c.stage);
        EXPECT_EQ(h.failures[0].error.domain, QStringLiteral("FFmpeg"));
        EXPECT_EQ(h.failures[0].error.code, -EFBIG);

        const auto result = h.finish(5.0);
        ASSERT_FALSE(result.has_value());
        const auto *failure = std::get_if<RecordingFailure>(&result.error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(*failure, h.failures[0]);
        EXPECT_EQ(h.failures.size(), 1u);
    }
}

// The size of the file at `path` once it has stayed the same for longer than the writer
// takes to cut a fragment (half a second), waited for up to 30 s: by then the writer has written
// out what it was given, however late a loaded machine ran its timer.
qint64 settledSize(const QString &path)
{
    QElapsedTimer waited, unchanged;
    waited.start();
    unchanged.start();
    qint64 size = QFileInfo(path).size();
    while (waited.elapsed() < 30000 && (size <= 0 || unchanged.elapsed() < 1500)) {
        QThread::msleep(50);
        if (const qint64 now = QFileInfo(path).size(); now != size) {
            size = now;
            unchanged.restart();
        }
    }
    return size;
}

TEST(RecordingWriter, AFailedWriteCutsTheFileBackToItsLastWholeFragment)
{
    Harness h(QSize(320, 240));
    ASSERT_TRUE(h.writer);
    // One second of frames, written out as a fragment.
    for (int i = 0; i < 30; ++i)
        h.append(noise({320, 240}), i / 30.0);
    const qint64 whole = settledSize(h.path);
    ASSERT_GT(whole, 0);
    {
        // The disk fills up half-way through the next fragment.
        FileSizeLimit limit(rlim_t(whole + 100 * 1024));
        for (int i = 30; i < 60; ++i)
            h.append(noise({320, 240}), i / 30.0);
        QThread::msleep(1600);
    }
    ASSERT_EQ(h.failures.size(), 1u);
    EXPECT_FALSE(h.finish(3.0));
    h.writer.reset();

    // What stays ends with a whole fragment (the first second, and what was cut before
    // the disk filled up): its boxes fill the file exactly and it decodes without an
    // error.
    const qint64 left = QFileInfo(h.path).size();
    EXPECT_GE(left, whole);
    EXPECT_LT(left, whole + 100 * 1024);
    EXPECT_EQ(boxesEnd(h.path), left);
    EXPECT_EQ(topLevelBoxes(h.path).last(), QStringLiteral("mdat"));
    QString errors;
    test::runTool(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), h.path, QStringLiteral("-f"),
                   QStringLiteral("null"), QStringLiteral("-")},
                  &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    EXPECT_GE(test::decodedSeconds(h.path), 0.9);
}
