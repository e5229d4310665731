// SPDX-License-Identifier: GPL-3.0-or-later
// Measures what every edit costs the user: the capture is flattened with its marks,
// encoded as PNG and written atomically. The baseline is Qt's default PNG save of the
// plain capture, measured in the same run on the same machine.
//
// Prints each figure (median of several runs; the first flattening with a cold blur
// cache separately) and, last, "ratio N.NN": the whole export over Qt's save.

#include "BenchSupport.h"

#include "ScreenshotFixture.h"

#include "annotation/Renderer.h"
#include "base/AtomicFile.h"
#include "storage/PngWriter.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

using namespace tessaloom;
using bench::median;
using bench::milliseconds;

namespace {

constexpr int width = 3840;
constexpr int height = 2160;
constexpr int warmRuns = 9;
constexpr int coldRuns = 3;
constexpr int baselineRuns = 5;

template <typename T>
T orDie(Result<T> result, const char *what)
{
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(result.error().description));
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

Mark mark(const QString &kind, std::vector<QPointF> points, double strokeWidth)
{
    Mark m;
    m.kind = kind;
    m.points = std::move(points);
    m.width = strokeWidth;
    m.text = QStringLiteral("Text");
    return m;
}

// Twenty marks as a busy edit leaves them: arrows and boxes pointing things out, pen
// scribbles, three text boxes and three 400 x 300 blurred regions.
std::vector<Mark> marks()
{
    std::vector<Mark> all;
    for (int i = 0; i < 8; ++i) {
        const double x = 200 + i * 420, y = 300 + (i % 3) * 500;
        all.push_back(mark(MarkKind::arrow, {{x, y}, {x + 260, y + 180}}, 6));
    }
    for (int i = 0; i < 3; ++i)
        all.push_back(mark(MarkKind::rectangle, {{300.0 + i * 1100, 1400}, {900.0 + i * 1100, 1800}}, 5));
    for (int i = 0; i < 3; ++i) {
        std::vector<QPointF> scribble;
        for (int k = 0; k < 240; ++k)
            scribble.emplace_back(500 + i * 1000 + k * 3.0, 900 + 60 * std::sin(k / 9.0) + i * 40);
        all.push_back(mark(MarkKind::pen, std::move(scribble), 4));
    }
    const QString texts[] = {QStringLiteral("This button does nothing"),
                             QStringLiteral("Numbers differ between the two reports: check the totals before sending"),
                             QStringLiteral("Blurred: customer names")};
    for (int i = 0; i < 3; ++i) {
        Mark text = mark(MarkKind::text, {{400.0 + i * 1150, 150}}, 5);
        text.text = texts[i];
        text.textBoxWidth = 520;
        text.fontSize = 34;
        all.push_back(text);
    }
    for (int i = 0; i < 3; ++i)
        all.push_back(
            mark(MarkKind::blur, {{700.0 + i * 1000, 1000.0 + i * 200}, {1100.0 + i * 1000, 1300.0 + i * 200}}, 1));
    return all;
}

QImage flatten(const QImage &original, const std::vector<Mark> &all)
{
    auto flat = Renderer::image(original, all, std::nullopt);
    if (!flat) {
        std::fprintf(stderr, "flattening failed\n");
        std::exit(1);
    }
    return *flat;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString exportPath = dir.filePath(QStringLiteral("Screenshot-export.png"));
    const QString qtPath = dir.filePath(QStringLiteral("qt-default.png"));

    const QImage original = test::ScreenshotFixture::make(width, height);
    const std::vector<Mark> all = marks();

    // Cold: the blur cache has never seen this image (a copy has a cache key of its own).
    std::vector<double> cold;
    for (int i = 0; i < coldRuns; ++i) {
        const QImage fresh = original.copy();
        cold.push_back(milliseconds([&] { flatten(fresh, all); }));
    }

    QImage flat = flatten(original, all);
    QByteArray png;
    std::vector<double> flattenTimes, encodeTimes, writeTimes, exportTimes;
    for (int i = 0; i < warmRuns; ++i) {
        flattenTimes.push_back(milliseconds([&] { flat = flatten(original, all); }));
        encodeTimes.push_back(milliseconds([&] { png = orDie(PngWriter::encode(flat), "PNG encoding"); }));
        writeTimes.push_back(milliseconds([&] { orDie(AtomicFile::write(exportPath, png), "atomic write"); }));
        // The export as the store runs it: flatten, then encode straight into the file.
        exportTimes.push_back(
            milliseconds([&] { orDie(PngWriter::write(exportPath, flatten(original, all)), "export"); }));
    }

    std::vector<double> qtTimes;
    for (int i = 0; i < baselineRuns; ++i)
        qtTimes.push_back(milliseconds([&] {
            if (!original.save(qtPath, "PNG")) {
                std::fprintf(stderr, "Qt's PNG save failed\n");
                std::exit(1);
            }
        }));

    const double qtSave = median(qtTimes);
    const double whole = median(exportTimes);
    const qint64 ourSize = QFileInfo(exportPath).size();
    const qint64 qtSize = QFileInfo(qtPath).size();
    std::printf("capture %dx%d, %zu marks (3 text boxes, 3 blurs of 400x300)\n", width, height, all.size());
    std::printf("flatten, cold blur cache  %8.1f ms (median of %d)\n", median(cold), coldRuns);
    std::printf("flatten, warm             %8.1f ms (median of %d)\n", median(flattenTimes), warmRuns);
    std::printf("PNG encode                %8.1f ms, %lld bytes\n", median(encodeTimes),
                static_cast<long long>(png.size()));
    std::printf("atomic write              %8.1f ms\n", median(writeTimes));
    std::printf("whole export, warm        %8.1f ms, %lld bytes\n", whole, static_cast<long long>(ourSize));
    std::printf("Qt default PNG save       %8.1f ms, %lld bytes (plain capture)\n", qtSave,
                static_cast<long long>(qtSize));
    // Sizes compare like with like only on the same pixels: the plain capture.
    const qsizetype plainSize = orDie(PngWriter::encode(original), "PNG encoding").size();
    std::printf("plain capture: our PNG %lld bytes, %.2f x Qt's\n", static_cast<long long>(plainSize),
                double(plainSize) / double(qtSize));
    std::printf("ratio %.2f\n", whole / qtSave);
    return 0;
}
