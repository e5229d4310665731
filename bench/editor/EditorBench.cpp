// SPDX-License-Identifier: GPL-3.0-or-later
// Measures the editor on a 3840 x 2160 capture with 20 marks, driven by real mouse events:
//  (a) a completed gesture (a mark dragged and released): the release itself, which
//      writes "record.json", and until the export is on disk as well, median of 50 edits,
//      with what the export's time is spent on;
//  (b) one canvas repaint while a mark is dragged, median of 200 frames;
//  (c) a 3400 x 1800 blur region dragged: repaint time, median and 95th percentile of 200
//      pointer steps;
//  (d) a large blur drawn, and an arrow drawn: from the mouse release until the canvas
//      shows the new mark (release, one repaint, and for the blur the repaint once its
//      tiles are ready), and until the export on disk is current (the background export
//      has landed).
// The last line is "ratio N.NN": the worse 95th percentile of the frames of (b) and (c)
// over the 16.7 ms of one frame at 60 Hz.

#include "BenchSupport.h"

#include "ScreenshotFixture.h"

#include "annotation/RegionBlur.h"
#include "annotation/Renderer.h"
#include "editor/AnnotationCanvas.h"
#include "editor/EditorModel.h"
#include "base/AtomicFile.h"
#include "storage/PngWriter.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"

#include <QApplication>
#include <QPainter>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace tessaloom;
using bench::median;
using bench::milliseconds;
using bench::percentile95;

namespace {

constexpr int imageWidth = 3840;
constexpr int imageHeight = 2160;
constexpr int edits = 50;
constexpr int frames = 200;
constexpr double frameBudget = 16.7;
// A canvas as large as an editor window on a laptop screen leaves it.
const QSize canvasSize(1400, 820);

// Twenty marks spread over the capture, cycling through every kind: eight arrows, four
// rectangles, three pen strokes, three text boxes and two blurred regions.
std::vector<Mark> busyEdit()
{
    std::vector<Mark> all;
    const auto add = [&](const QString &kind, std::vector<QPointF> points, double strokeWidth) -> Mark & {
        Mark m;
        m.kind = kind;
        m.points = std::move(points);
        m.width = strokeWidth;
        m.color = {0.9, 0.2, 0.15, 1.0};
        return all.emplace_back(std::move(m));
    };
    for (int i = 0; i < 8; ++i)
        add(MarkKind::arrow, {{150.0 + i * 450, 250.0 + (i % 2) * 600}, {400.0 + i * 450, 450.0 + (i % 2) * 600}}, 6);
    for (int i = 0; i < 4; ++i)
        add(MarkKind::rectangle, {{250.0 + i * 900, 1500}, {800.0 + i * 900, 1900}}, 5);
    for (int i = 0; i < 3; ++i) {
        std::vector<QPointF> stroke;
        for (int k = 0; k < 200; ++k)
            stroke.emplace_back(400 + i * 1100 + k * 3.5, 1250 + 50 * std::cos(k / 7.0));
        add(MarkKind::pen, std::move(stroke), 4);
    }
    for (int i = 0; i < 3; ++i) {
        Mark &text = add(MarkKind::text, {{300.0 + i * 1200, 80}}, 5);
        text.text = QStringLiteral("Annotation number %1, long enough to wrap inside its box").arg(i + 1);
        text.textBoxWidth = 480;
        text.fontSize = 32;
    }
    for (int i = 0; i < 2; ++i)
        add(MarkKind::blur, {{900.0 + i * 1500, 700}, {1350.0 + i * 1500, 1000}}, 1);
    return all;
}

void die(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    auto settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    AppPreferences preferences(settings, dir.filePath(QStringLiteral("Downloads")));
    CaptureStore store(dir.filePath(QStringLiteral("History")), preferences);

    const QImage original = test::ScreenshotFixture::make(imageWidth, imageHeight);
    auto added = store.add(original);
    if (!added)
        die("could not add the capture");
    EditorModel model(*added, original, store);
    model.document().change([](CaptureRecord &record) { record.marks = busyEdit(); });

    AnnotationCanvas canvas(model);
    canvas.resize(canvasSize);
    canvas.show();
    if (!QTest::qWaitForWindowExposed(&canvas))
        die("the canvas was never shown");
    canvas.repaint();
    const auto viewPoint = [&](QPointF image) { return canvas.toView(image).toPoint(); };

    // (d) New marks drawn with a tool, before any large blur has been dragged on this
    // capture: mouse release (which saves) then one repaint. Each mark is undone again.
    struct Drawn {
        double release = 0; // the release alone, which writes the record file
        double shown = 0; // release and the repaint that shows the mark
        double exported = 0; // release until the export shows the mark
    };
    const auto drawMark = [&](Tool tool, QPointF from, QPointF to) {
        model.chooseTool(tool);
        Drawn drawn;
        QTest::mousePress(&canvas, Qt::LeftButton, {}, viewPoint(from));
        QTest::mouseMove(&canvas, viewPoint((from + to) / 2));
        QTest::mouseMove(&canvas, viewPoint(to));
        canvas.repaint();
        const size_t before = model.document().record().marks.size();
        QElapsedTimer sinceRelease;
        sinceRelease.start();
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, viewPoint(to));
        drawn.release = double(sinceRelease.nsecsElapsed()) / 1e6;
        canvas.repaint();
        // A blur shows once its tiles are computed and the canvas has repainted.
        const Mark &added = model.document().record().marks.back();
        if (added.kind == MarkKind::blur) {
            const QRect region = added.bounds().toAlignedRect();
            while (!RegionBlur::prepare(original, region, {}))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            canvas.repaint();
        }
        drawn.shown = double(sinceRelease.nsecsElapsed()) / 1e6;
        if (!store.waitForExport(model.document().record().id))
            die("the export failed");
        drawn.exported = double(sinceRelease.nsecsElapsed()) / 1e6;
        if (model.document().record().marks.size() != before + 1)
            die("the tool did not add a mark");
        model.undo();
        // The undo's own export lands before the next mark, so that one starts alone.
        (void)store.waitForExport(model.document().record().id);
        model.chooseTool(Tool::select);
        canvas.repaint();
        return drawn;
    };
    const Drawn largeBlur = drawMark(Tool::blur, {220, 200}, {3580, 1960});
    std::vector<double> arrowShown, arrowExported;
    for (int i = 0; i < 9; ++i) {
        const Drawn arrow = drawMark(Tool::arrow, {1800.0 + 10 * i, 400}, {2300.0, 900.0 + 10 * i});
        arrowShown.push_back(arrow.shown);
        arrowExported.push_back(arrow.exported);
    }

    // The dragged mark sits in the middle of the stack: marks lie both below and above it.
    const Mark target = model.document().record().marks[9];
    const QPointF grip = target.points.front();

    // (a) Completed gestures: press on the rectangle's corner, drag, release. The release
    // writes the record file; the export follows in the background.
    std::vector<double> releaseTimes, saveTimes;
    QPointF corner = grip;
    for (int i = 0; i < edits; ++i) {
        const QPointF to = corner + QPointF(i % 2 ? -40 : 40, 20 * (i % 3) - 20);
        QTest::mousePress(&canvas, Qt::LeftButton, {}, viewPoint(corner));
        QTest::mouseMove(&canvas, viewPoint((corner + to) / 2));
        QTest::mouseMove(&canvas, viewPoint(to));
        saveTimes.push_back(milliseconds([&] {
            releaseTimes.push_back(
                milliseconds([&] { QTest::mouseRelease(&canvas, Qt::LeftButton, {}, viewPoint(to)); }));
            (void)store.waitForExport(model.document().record().id);
        }));
        canvas.repaint();
        corner = model.document().record().marks[9].points.front();
    }
    if (model.document().history().undo.size() < size_t(edits) / 2)
        die("the drags did not move the mark");

    // Where the time to disk goes: the record file, flattening, and the PNG export.
    std::vector<double> recordTimes, flattenTimes, exportTimes;
    const QString scratch = dir.filePath(QStringLiteral("scratch"));
    for (int i = 0; i < 9; ++i) {
        recordTimes.push_back(milliseconds([&] {
            const Result<QByteArray> encoded = RecordFile::encode(model.document().record());
            if (!encoded || !AtomicFile::write(scratch + QStringLiteral(".json"), *encoded))
                die("record write failed");
        }));
        QImage flat;
        flattenTimes.push_back(
            milliseconds([&] { flat = *Renderer::image(original, model.document().record().marks, std::nullopt); }));
        exportTimes.push_back(milliseconds([&] {
            if (!PngWriter::write(scratch + QStringLiteral(".png"), flat))
                die("export failed");
        }));
    }

    // (b) Frames of a drag: one pointer move, then one synchronous repaint. The first frame
    // builds the layers below and above the lifted mark and is reported apart.
    corner = model.document().record().marks[9].points.front();
    QTest::mousePress(&canvas, Qt::LeftButton, {}, viewPoint(corner));
    QTest::mouseMove(&canvas, viewPoint(corner + QPointF(4, 4)));
    const double firstFrame = milliseconds([&] { canvas.repaint(); });
    std::vector<double> frameTimes;
    for (int i = 0; i < frames; ++i) {
        const double angle = i * 0.05;
        QTest::mouseMove(&canvas, viewPoint(corner + QPointF(300 * std::cos(angle), 200 * std::sin(angle))));
        frameTimes.push_back(milliseconds([&] { canvas.repaint(); }));
    }
    QTest::keyClick(&canvas, Qt::Key_Escape);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, viewPoint(corner));

    // The costliest mark to drag: a blur region, whose blurred pixels are put together from
    // the cached tiles at every position it reaches.
    const size_t blurIndex = model.document().record().marks.size() - 1;
    const QPointF blurCentre = model.document().record().marks[blurIndex].bounds().center();
    model.select(std::nullopt);
    QTest::mousePress(&canvas, Qt::LeftButton, {}, viewPoint(blurCentre));
    std::vector<double> blurFrames;
    for (int i = 0; i < frames / 4; ++i) {
        QTest::mouseMove(&canvas, viewPoint(blurCentre + QPointF(-6.0 * i, 3.0 * i)));
        blurFrames.push_back(milliseconds([&] { canvas.repaint(); }));
    }
    QTest::keyClick(&canvas, Qt::Key_Escape);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, viewPoint(blurCentre));

    // (c) A blur covering most of the capture, on top of every other mark, dragged in
    // small steps to and fro as a hand does.
    model.document().change([](CaptureRecord &record) {
        Mark large;
        large.kind = MarkKind::blur;
        large.points = {{200, 180}, {3600, 1980}};
        large.width = 1;
        large.color = {0, 0, 0, 1};
        record.marks.push_back(large);
    });
    model.select(std::nullopt);
    canvas.repaint();
    const QPointF largeCentre = model.document().record().marks.back().bounds().center();
    QTest::mousePress(&canvas, Qt::LeftButton, {}, viewPoint(largeCentre));
    std::vector<double> largeBlurFrames;
    for (int i = 0; i < frames; ++i) {
        const double angle = i * 0.07;
        QTest::mouseMove(&canvas, viewPoint(largeCentre + QPointF(120 * std::sin(angle), 60 * std::sin(2 * angle))));
        largeBlurFrames.push_back(milliseconds([&] { canvas.repaint(); }));
    }
    QTest::keyClick(&canvas, Qt::Key_Escape);
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, viewPoint(largeCentre));

    // For comparison: a repaint with nothing lifted, and a frame drawn without the layers
    // (the whole capture and every mark scaled onto the canvas each time).
    const double idleFrame = median([&] {
        std::vector<double> times;
        for (int i = 0; i < 20; ++i)
            times.push_back(milliseconds([&] { canvas.repaint(); }));
        return times;
    }());
    const double uncachedFrame = median([&] {
        std::vector<double> times;
        QImage frame(canvasSize, QImage::Format_ARGB32_Premultiplied);
        for (int i = 0; i < 5; ++i) {
            times.push_back(milliseconds([&] {
                QPainter painter(&frame);
                painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
                painter.translate(canvas.offset());
                painter.scale(canvas.scale(), canvas.scale());
                painter.drawImage(QRectF(0, 0, imageWidth, imageHeight), original);
                for (const Mark &mark : model.document().record().marks)
                    Renderer::drawMark(painter, mark, original);
            }));
        }
        return times;
    }());

    const double save = median(saveTimes);
    const double frame = median(frameTimes);
    std::printf("capture %dx%d, %zu marks, canvas %dx%d (scale %.3f)\n", imageWidth, imageHeight,
                model.document().record().marks.size(), canvasSize.width(), canvasSize.height(), canvas.scale());
    std::printf("(a) release (record.json written)            %8.1f ms (median of %d edits)\n", median(releaseTimes),
                edits);
    std::printf("    release to the export on disk            %8.1f ms (median of %d edits)\n", save, edits);
    std::printf("    of which: record.json %.1f ms, flatten %.1f ms, PNG export %.1f ms\n", median(recordTimes),
                median(flattenTimes), median(exportTimes));
    std::printf("(b) repaint while dragging                   %8.2f ms (median of %d frames)\n", frame, frames);
    std::printf("    first frame of the drag (layers built)   %8.2f ms\n", firstFrame);
    std::printf("    dragging a 450x300 blur region           %8.2f ms (median of %d frames)\n", median(blurFrames),
                frames / 4);
    std::printf("    repaint with nothing lifted              %8.2f ms\n", idleFrame);
    std::printf("    one frame drawn without layers           %8.2f ms\n", uncachedFrame);
    std::printf("(b) 95th percentile while dragging           %8.2f ms\n", percentile95(frameTimes));
    std::printf("(c) dragging a 3400x1800 blur region         %8.2f ms median, %.2f ms 95th percentile (%d frames)\n",
                median(largeBlurFrames), percentile95(largeBlurFrames), frames);
    std::printf("(d) large blur drawn: canvas shows it        %8.1f ms, export current %.1f ms (release %.1f ms)\n",
                largeBlur.shown, largeBlur.exported, largeBlur.release);
    std::printf("    arrow drawn: canvas shows it             %8.1f ms, export current %.1f ms (median of 9)\n",
                median(arrowShown), median(arrowExported));
    std::printf("ratio %.2f\n", std::max(percentile95(frameTimes), percentile95(largeBlurFrames)) / frameBudget);
    return 0;
}
