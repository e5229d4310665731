// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/PngWriter.h"

#include "ScreenshotFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <functional>

using namespace tessaloom;

namespace {

// Tightly packed 8-bit RGBA, the form every decoder below is asked for.
QByteArray packedRgba(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray out;
    // Each pixel takes four bytes, so a 41-pixel row copies 164 bytes. Rows are copied without the
    // scan-line padding QImage may add.
    out.reserve(qsizetype(rgba.width()) * rgba.height() * 4);
    for (int y = 0; y < rgba.height(); ++y)
        out.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
    return out;
}

// What the image looks like once Qt itself has written and read it as PNG: the pixels
// our files must decode to (this pins down un-premultiplying, too).
QByteArray qtRoundTrip(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return packedRgba(QImage::fromData(png, "PNG"));
}

struct Decoded {
    QByteArray rgba;
    QString error;
};

Decoded decodeWithLibpng(const QByteArray &png)
{
    png_image image{};
    // libpng's simplified API requires the version field to be set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size())))
        return {{}, QString::fromUtf8(image.message)};
    image.format = PNG_FORMAT_RGBA;
    // With the format set to RGBA, PNG_IMAGE_SIZE gives width × height × 4 bytes for tightly
    // packed rows.
    QByteArray pixels(qsizetype(PNG_IMAGE_SIZE(image)), '\0');
    // A row stride of 0 asks for rows packed back to back, matching packedRgba.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {{}, QString::fromUtf8(image.message)};
    // Warnings (a bad checksum in an ancillary place, say) count as failures too.
    if (image.warning_or_error)
        return {{}, QStringLiteral("libpng warning: ") + QString::fromUtf8(image.message)};
    return {pixels, {}};
}

Decoded decodeWithFfmpeg(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("rgba"),
                  QStringLiteral("-")});
    // Waits up to 60 seconds. If the ffmpeg binary is missing, errorString explains why it did not
    // run.
    if (!ffmpeg.waitForFinished(60000))
        return {{}, QStringLiteral("ffmpeg did not run: ") + ffmpeg.errorString()};
    const QByteArray errors = ffmpeg.readAllStandardError();
    // With "-v error", any text on stderr is treated as a failure even when the exit code is 0.
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || !errors.isEmpty())
        return {{}, QStringLiteral("ffmpeg: ") + QString::fromUtf8(errors)};
    return {ffmpeg.readAllStandardOutput(), {}};
}

QImage pattern(int width, int height, QImage::Format format, bool transparent)
{
    // Every case is built as ARGB32 and converted at the end, so cases differ only in pixel
    // format. With `transparent`, alpha varies per pixel: at x=1, y=1 it is 42.
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] =
                qRgba((x * 7 + y * 3) & 255, (x * y) & 255, (x ^ y) & 255, transparent ? (x * 13 + y * 29) & 255 : 255);
    }
    return image.convertToFormat(format);
}

// Every premultiplied value paired with every alpha: column = colour value, row =
// alpha, each channel clamped to the alpha as premultiplied data must be.
QImage everyPremultipliedPair()
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    for (int a = 0; a < 256; ++a) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(a));
        for (int v = 0; v < 256; ++v)
            row[v] = qRgba(std::min(v, a), std::min(255 - v, a), std::min((v * 5) & 255, a), a);
    }
    return image;
}

// Random bytes defeat compression, so the output spans several IDAT chunks.
QImage noise(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A fixed-seed linear congruential step makes the noise the same on every run. Alpha
            // is random too, so most pixels are partly transparent.
            state = state * 1664525u + 1013904223u;
            row[x] = state;
        }
    }
    return image;
}

struct ImageCase {
    const char *name;
    std::function<QImage()> make;
};

// Gives GoogleTest the case name to print in place of raw bytes.
void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

class PngDecoders : public testing::TestWithParam<ImageCase> {};

TEST_P(PngDecoders, DecodeToThePixelsQtWouldWrite)
{
    const QImage image = GetParam().make();
    const QByteArray expected = qtRoundTrip(image);
    // Guards the reference itself: the round trip must produce exactly width × height × 4 bytes.
    ASSERT_EQ(expected.size(), qsizetype(image.width()) * image.height() * 4);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.png"));
    ASSERT_TRUE(PngWriter::write(path, image).has_value());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    auto encoded = PngWriter::encode(image);
    ASSERT_TRUE(encoded.has_value());
    // The file on disk and the in-memory encoding must be byte for byte the same.
    EXPECT_EQ(*encoded, png) << "write() and encode() differ";

    const QImage byQt = QImage::fromData(png, "PNG");
    ASSERT_FALSE(byQt.isNull()) << "Qt cannot read the file";
    EXPECT_EQ(byQt.size(), image.size());
    EXPECT_TRUE(packedRgba(byQt) == expected) << "Qt decodes other pixels";

    const Decoded byLibpng = decodeWithLibpng(png);
    EXPECT_TRUE(byLibpng.error.isEmpty()) << byLibpng.error.toStdString();
    EXPECT_TRUE(byLibpng.rgba == expected) << "libpng decodes other pixels";

    // This decoder runs the ffmpeg found on PATH; without it the error check fails.
    const Decoded byFfmpeg = decodeWithFfmpeg(path);
    EXPECT_TRUE(byFfmpeg.error.isEmpty()) << byFfmpeg.error.toStdString();
    EXPECT_TRUE(byFfmpeg.rgba == expected) << "ffmpeg decodes other pixels";
}

// Odd sizes such as 41 × 29 and 3 × 7 give rows whose byte counts are not multiples of four, and
// the Wide and Tall shapes stress extreme aspect ratios.
INSTANTIATE_TEST_SUITE_P(
    Formats, PngDecoders,
    testing::Values(ImageCase{"Rgb32", [] { return pattern(64, 48, QImage::Format_RGB32, false); }},
                    ImageCase{"Argb32Transparent", [] { return pattern(64, 48, QImage::Format_ARGB32, true); }},
                    ImageCase{"Argb32Opaque", [] { return pattern(64, 48, QImage::Format_ARGB32, false); }},
                    ImageCase{"PremultipliedPartialAlpha", everyPremultipliedPair},
                    ImageCase{"PremultipliedOpaqueScreenshot",
                              [] {
                                  return test::ScreenshotFixture::make(1280, 720).convertToFormat(
                                      QImage::Format_ARGB32_Premultiplied);
                              }},
                    ImageCase{"Rgba8888Transparent", [] { return pattern(40, 30, QImage::Format_RGBA8888, true); }},
                    ImageCase{"Rgbx8888", [] { return pattern(40, 30, QImage::Format_RGBX8888, false); }},
                    ImageCase{"Rgb888", [] { return pattern(40, 30, QImage::Format_RGB888, false); }},
                    ImageCase{"Grayscale8", [] { return pattern(41, 29, QImage::Format_Grayscale8, false); }},
                    ImageCase{"Indexed8", [] { return pattern(41, 29, QImage::Format_Indexed8, false); }},
                    ImageCase{"Rgb16", [] { return pattern(41, 29, QImage::Format_RGB16, false); }},
                    ImageCase{"OnePixel", [] { return pattern(1, 1, QImage::Format_ARGB32, true).copy(5, 5, 1, 1); }},
                    ImageCase{"ThreeBySeven", [] { return pattern(3, 7, QImage::Format_RGB32, false); }},
                    ImageCase{"Wide", [] { return pattern(5001, 3, QImage::Format_RGB32, false); }},
                    ImageCase{"Tall", [] { return pattern(3, 5001, QImage::Format_ARGB32, true); }},
                    ImageCase{"ManyChunks", [] { return noise(700, 500); }}),
    [](const testing::TestParamInfo<ImageCase> &info) { return std::string(info.param.name); });

TEST(PngWriter, NullImageFailsAndLeavesTheTargetAlone)
{
    const auto encoded = PngWriter::encode(QImage());
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().domain, ErrorDomain::file);
    // Encoding a null image fails with a file-domain error whose text mentions "no image".
    EXPECT_TRUE(encoded.error().description.contains(QStringLiteral("no image")))
        << encoded.error().description.toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.png"));
    const QImage first = pattern(8, 8, QImage::Format_RGB32, false);
    ASSERT_TRUE(PngWriter::write(path, first).has_value());
    EXPECT_FALSE(PngWriter::write(path, QImage()).has_value());
    // The failed write leaves no temporary file beside the target, and the existing file still
    // decodes to the first image.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("kept.png")});
    EXPECT_TRUE(packedRgba(QImage(path)) == packedRgba(first));
}

TEST(PngWriter, SinkFailureStopsTheEncoding)
{
    int calls = 0;
    const Error diskFull = Error::posix(ENOSPC, QStringLiteral("/somewhere/out.png"));
    // The sink receives the encoded bytes piece by piece; the third call reports a full disk.
    const auto result = PngWriter::encode(noise(300, 300), [&](std::span<const char>) -> Result<void> {
        if (++calls == 3)
            return fail(diskFull);
        return {};
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), diskFull);
    // The sink's error is returned unchanged, and the sink is never called again after it fails.
    EXPECT_EQ(calls, 3) << "nothing may be written after the sink failed";
}

// Exports are rewritten after every edit, so the writer trades size for speed; it must
// still stay close to Qt's default on what it mostly sees.
TEST(PngWriter, ScreenshotSizeStaysCloseToQtsDefault)
{
    const QImage screenshot = test::ScreenshotFixture::make(1920, 1080);
    QByteArray qtPng;
    QBuffer buffer(&qtPng);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(screenshot.save(&buffer, "PNG"));
    const auto ours = PngWriter::encode(screenshot);
    ASSERT_TRUE(ours.has_value());
    // The writer's PNG may be at most 30% larger than Qt's: 130 KB against 100 KB still passes.
    const double ratio = double(ours->size()) / double(qtPng.size());
    EXPECT_LE(ratio, 1.3) << ours->size() << " bytes against Qt's " << qtPng.size();
}

} // namespace
