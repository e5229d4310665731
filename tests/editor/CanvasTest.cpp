// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"

#include "annotation/RegionBlur.h"
#include "annotation/Renderer.h"
#include "editor/ExportName.h"

#include <QClipboard>
#include <QFile>
#include <QTest>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using CanvasTest = EditorFixture;

// The fit leaves a 20-pixel margin on each side and centres the scaled image. For 2000×1000 in
// 1040×540, the room is 1000×500, so the scale is 0.5 and the offset is (20,20). For 100×100 in
// 240×140, the room is 200×100, so the scale is min(2,1)=1 and x is (240−100)/2=70.
TEST_F(CanvasTest, FitsTheImageWithMarginsAndMagnifies)
{
    struct Case {
        QSize image, view;
        double scale;
        QPointF offset;
    };
    // The last case has a view narrower than its margins, which gives scale 0.01. The 1×0.5 image
    // is then centred at ((30−1)/2, (540−0.5)/2) = (14.5, 269.75).
    const Case cases[] = {
        {{2000, 1000}, {1040, 540}, 0.5, {20, 20}},
        {{100, 50}, {1040, 540}, 10, {20, 20}},
        {{100, 100}, {240, 140}, 1, {70, 20}},
        {{100, 50}, {30, 540}, 0.01, {14.5, 269.75}},
    };
    for (const Case &c : cases) {
        open(c.image);
        // Each resize after open recomputes the scale and offset for the new view size.
        canvas->resize(c.view);
        EXPECT_DOUBLE_EQ(canvas->scale(), c.scale) << c.image.width() << "x" << c.image.height();
        EXPECT_DOUBLE_EQ(canvas->offset().x(), c.offset.x());
        EXPECT_DOUBLE_EQ(canvas->offset().y(), c.offset.y());
    }
}

TEST_F(CanvasTest, DrawingToolsKeepOnlyMarksAboveTheirThresholds)
{
    struct Case {
        Tool tool;
        QPointF from, to;
        bool kept;
    };
    // A rectangle needs at least 2 pixels in both directions: 1×30 is dropped and 2×2 is kept. A
    // blur 100×1 is dropped. An arrow of length √2 is dropped. A pen stroke moved 3 pixels is
    // kept.
    const Case cases[] = {
        {Tool::rectangle, {50, 50}, {50, 50}, false}, {Tool::rectangle, {50, 50}, {51, 80}, false},
        {Tool::rectangle, {50, 50}, {52, 52}, true},  {Tool::blur, {50, 50}, {150, 51}, false},
        {Tool::blur, {50, 50}, {150, 120}, true},     {Tool::arrow, {50, 50}, {50, 50}, false},
        {Tool::arrow, {50, 50}, {51, 51}, false},     {Tool::arrow, {50, 50}, {120, 90}, true},
        {Tool::pen, {50, 50}, {50, 50}, false},       {Tool::pen, {50, 50}, {53, 50}, true},
    };
    showCanvas();
    for (const Case &c : cases) {
        SCOPED_TRACE(toolName(c.tool).toStdString() + " to " + std::to_string(c.to.x()) + ","
                     + std::to_string(c.to.y()));
        const size_t before = model->document().record().marks.size();
        const size_t steps = model->document().history().undo.size();
        model->chooseTool(c.tool);
        // The third argument is the number of move events. The pen gets 3 of them, which gives the
        // five points checked below.
        dragMouse(c.from, c.to, c.tool == Tool::pen ? 3 : 1);
        if (!c.kept) {
            // A dropped mark adds no undo step and leaves the drawing tool chosen, so the next
            // drag draws again.
            EXPECT_EQ(model->document().record().marks.size(), before);
            EXPECT_EQ(model->document().history().undo.size(), steps);
            EXPECT_EQ(model->style().tool(), c.tool);
            continue;
        }
        // A kept mark adds exactly one undo step. It switches the tool to select and selects the
        // new mark. Its first and last points are the press and release points exactly.
        ASSERT_EQ(model->document().record().marks.size(), before + 1);
        EXPECT_EQ(model->document().history().undo.size(), steps + 1);
        const Mark &mark = model->document().record().marks.back();
        EXPECT_EQ(mark.kind, markKind(c.tool));
        EXPECT_EQ(model->style().tool(), Tool::select);
        EXPECT_EQ(model->document().selected(), mark.id);
        EXPECT_TRUE(exactlyEqual(mark.points.front(), c.from));
        EXPECT_TRUE(exactlyEqual(mark.points.back(), c.to));
        if (c.tool == Tool::pen) {
            EXPECT_EQ(mark.points.size(), 5u) << "the press point twice, then one point per drag event";
        }
        // After each kept mark, what is stored on disk must agree with the model.
        expectDiskMatchesModel();
    }
}

TEST_F(CanvasTest, DrawingClampsToTheImageAndStartsOnlyInsideIt)
{
    showCanvas();
    model->chooseTool(Tool::arrow);
    // The press at x −10 lies left of the image, so the whole drag is ignored even though it ends
    // inside.
    dragMouse({-10, 50}, {200, 100});
    EXPECT_TRUE(model->document().record().marks.empty()) << "a press outside the image draws nothing";

    // The end (415,310) lies past the 400×300 image and is clamped to its far corner (400,300).
    dragMouse({300, 200}, {415, 310});
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_TRUE(exactlyEqual(model->document().record().marks[0].points.back(), QPointF(400, 300)));
}

TEST_F(CanvasTest, CropIsClippedRoundedAndKeepsItsTool)
{
    showCanvas();
    model->chooseTool(Tool::crop);
    // This drag is 1×100, too thin in one direction to make a crop.
    dragMouse({100, 100}, {101, 200});
    EXPECT_FALSE(model->document().record().crop.has_value()) << "a crop thinner than 2 pixels is ignored";

    // The drag to x 450 is clipped to the image edge at 400, which gives 100×200. The crop tool
    // stays chosen, and the crop is stored as a crop, not as a mark.
    dragMouse({300, 50}, {450, 250});
    ASSERT_TRUE(model->document().record().crop.has_value());
    EXPECT_TRUE(exactlyEqual(*model->document().record().crop, QRectF(300, 50, 100, 200)));
    EXPECT_EQ(model->style().tool(), Tool::crop);
    EXPECT_TRUE(model->document().record().marks.empty());
    expectDiskMatchesModel();
    // The export uses the crop's size.
    EXPECT_EQ(exported().size(), QSize(100, 200));
}

TEST_F(CanvasTest, MovingAndResizingClampAndRecordOneStepPerGesture)
{
    showCanvas();
    // The rectangle spans (10,10) to (50,50), which is 40×40.
    const Mark rect = addMark(MarkKind::rectangle, {{10, 10}, {50, 50}});
    const size_t steps = model->document().history().undo.size();

    // Pressed on the outline and dragged far up-left: stops at the image edge.
    dragMouse({50, 30}, {0, -100});
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_TRUE(model->document().record().marks[0].bounds() == QRectF(0, 0, 40, 40));
    EXPECT_EQ(model->document().selected(), rect.id);
    EXPECT_EQ(model->document().history().undo.size(), steps + 1);
    expectDiskMatchesModel();

    // Press and release on the spot records nothing.
    dragMouse({40, 20}, {40, 20}, 1);
    EXPECT_EQ(model->document().history().undo.size(), steps + 1);

    // The right handle dragged past the left edge stops two pixels from it.
    dragMouse({40, 20}, {-30, 20});
    EXPECT_TRUE(model->document().record().marks[0].bounds() == QRectF(0, 0, 2, 40));
    EXPECT_EQ(model->document().history().undo.size(), steps + 2);
    expectDiskMatchesModel();
}

TEST_F(CanvasTest, EscapeMidDragLeavesTheMarkAndRecordsNothing)
{
    showCanvas();
    const Mark rect = addMark(MarkKind::rectangle, {{100, 100}, {200, 200}});
    const size_t steps = model->document().history().undo.size();
    // The press is on the left outline at x 100, so the drag moves the mark.
    QTest::mousePress(canvas, Qt::LeftButton, {}, at({100, 150}));
    QTest::mouseMove(canvas, at({150, 180}));
    // The canvas is in its moving state before the Escape.
    EXPECT_TRUE(std::holds_alternative<AnnotationCanvas::Moving>(canvas->interaction()));
    QTest::keyClick(canvas, Qt::Key_Escape);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at({150, 180}));
    // The release after Escape leaves the mark equal to its state before the drag.
    EXPECT_TRUE(model->document().record().marks[0] == rect);
    EXPECT_EQ(model->document().history().undo.size(), steps);

    // An Escape while drawing a new rectangle discards it, in the same way.
    model->chooseTool(Tool::rectangle);
    QTest::mousePress(canvas, Qt::LeftButton, {}, at({10, 10}));
    QTest::mouseMove(canvas, at({60, 60}));
    QTest::keyClick(canvas, Qt::Key_Escape);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at({60, 60}));
    EXPECT_EQ(model->document().record().marks.size(), 1u) << "a mark being drawn is dropped";
}

TEST_F(CanvasTest, ClickSelectsTheTopmostMarkAndEmptySpaceClearsTheSelection)
{
    showCanvas();
    addMark(MarkKind::blur, {{50, 50}, {150, 150}});
    // The second blur overlaps the first and was added later, so it is on top. It carries width 7.
    const Mark top = addMark(MarkKind::blur, {{100, 100}, {200, 200}}, 7);
    // (120,120) lies inside both blurs.
    click({120, 120});
    EXPECT_EQ(model->document().selected(), top.id);
    EXPECT_DOUBLE_EQ(model->style().width(), 7) << "selecting loads the mark's style";
    // (300,20) lies outside both marks.
    click({300, 20});
    EXPECT_FALSE(model->document().selected().has_value());
}

TEST_F(CanvasTest, KeysDeleteUndoAndRedo)
{
    showCanvas();
    const Mark rect = addMark(MarkKind::rectangle, {{10, 10}, {50, 50}});
    // (10,30) is on the rectangle's left outline, so the click selects it.
    click({10, 30});
    ASSERT_EQ(model->document().selected(), rect.id);
    QTest::keyClick(canvas, Qt::Key_Delete);
    EXPECT_TRUE(model->document().record().marks.empty());
    expectDiskMatchesModel();

    // Ctrl+Z brings the deleted mark back. Ctrl+Shift+Z deletes it again.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model->document().record().marks.size(), 1u);
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(model->document().record().marks.empty());
    expectDiskMatchesModel();
}

TEST_F(CanvasTest, CursorFollowsToolAndWhatIsUnderThePointer)
{
    showCanvas();
    const Mark rect = addMark(MarkKind::rectangle, {{100, 100}, {200, 200}});
    const Mark text = addText({250, 20}, QStringLiteral("Label"), 100);
    struct Case {
        Tool tool;
        std::optional<Mark> selected;
        QPointF point;
        Qt::CursorShape shape;
    };
    // With the select tool, the middle of a selected mark's side gives a horizontal or vertical
    // resize cursor, and the rectangle's corner (200,200) gives the cross. The unselected
    // rectangle's outline (150,100) gives the open hand, and its inside (150,150) gives the plain
    // arrow. The text box's left edge gives a horizontal resize.
    const Case cases[] = {
        {Tool::text, std::nullopt, {10, 10}, Qt::IBeamCursor},
        {Tool::pen, std::nullopt, {10, 10}, Qt::CrossCursor},
        {Tool::select, rect, {100, 150}, Qt::SizeHorCursor},
        {Tool::select, rect, {150, 200}, Qt::SizeVerCursor},
        {Tool::select, rect, {200, 200}, Qt::CrossCursor},
        {Tool::select, text, {250, 20}, Qt::SizeHorCursor},
        {Tool::select, std::nullopt, {150, 100}, Qt::OpenHandCursor},
        {Tool::select, std::nullopt, {150, 150}, Qt::ArrowCursor},
    };
    for (const Case &c : cases) {
        model->chooseTool(c.tool);
        model->select(c.selected);
        hover(c.point);
        EXPECT_EQ(canvas->cursor().shape(), c.shape)
            << toolName(c.tool).toStdString() << " at " << c.point.x() << "," << c.point.y();
    }
}

// While a mark is dragged it shows only at its draft position and keeps its place in the
// stacking order: a blur above it still covers it.
TEST_F(CanvasTest, DraggedMarkKeepsItsPlaceInTheStack)
{
    showCanvas();
    // The rectangle, drawn 6 pixels wide, is added first. The blur added next lies above it and
    // overlaps its right part.
    const Mark dragged = addMark(MarkKind::rectangle, {{50, 50}, {150, 150}}, 6);
    addMark(MarkKind::blur, {{120, 40}, {260, 200}});
    // The blur's tiles are ready once its export is (a frame never waits for them).
    ASSERT_TRUE(store->waitForExport(model->document().record().id).has_value());
    // The press on the left edge followed by moves of 30 and then 60 pixels puts the draft at x
    // 110, as checked below.
    QTest::mousePress(canvas, Qt::LeftButton, {}, at({50, 100}));
    QTest::mouseMove(canvas, at({80, 100}));
    QTest::mouseMove(canvas, at({110, 100}));
    canvas->repaint();
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);

    std::vector<Mark> expectedMarks = model->document().record().marks;
    // The expected image renders the draft in the dragged mark's own slot, so the blur is still
    // drawn over it.
    expectedMarks[0] = *canvas->preview();
    ASSERT_TRUE(expectedMarks[0].bounds() == QRectF(110, 50, 100, 100));
    const QImage expected = Renderer::image(model->document().original(), expectedMarks, std::nullopt)
                                ->convertToFormat(QImage::Format_RGB32);
    // Points on the stroke two pixels inside the frame, clear of the selection outline
    // and its handles: the old place, the draft's edge beside the blur, its edge under it.
    for (const QPoint point : {QPoint(52, 120), QPoint(112, 120), QPoint(180, 148)}) {
        const QRgb got = shown.pixel(at(point));
        const QRgb want = expected.pixel(point);
        // The colour channels may differ by 6 in total, since the canvas and the renderer paint on
        // different surfaces.
        EXPECT_LE(std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want))
                      + std::abs(qBlue(got) - qBlue(want)),
                  6)
            << point.x() << "," << point.y();
    }
    // The draft point must differ from the capture itself, so that the pixel comparison cannot
    // pass on an undrawn mark.
    EXPECT_NE(shown.pixel(at({112, 120})), model->document().original().pixel(112, 120)) << "the draft is drawn";
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at({110, 100}));
    // The release commits the draft's position, and the mark keeps its id.
    EXPECT_TRUE(model->document().record().marks[0].bounds() == QRectF(110, 50, 100, 100));
    EXPECT_EQ(model->document().record().marks[0].id, dragged.id);
}

// What the canvas shows at scale 1 is, pixel for pixel, what the renderer exports.
TEST_F(CanvasTest, ShowsExactlyWhatIsExported)
{
    showCanvas();
    addMark(MarkKind::rectangle, {{20, 20}, {140, 90}}, 5);
    addMark(MarkKind::arrow, {{30, 250}, {200, 140}}, 6);
    addMark(MarkKind::pen, {{220, 40}, {260, 80}, {300, 60}, {380, 120}}, 3);
    addMark(MarkKind::blur, {{150, 150}, {390, 290}});
    addText({160, 170}, QStringLiteral("Boxed text that wraps"), 150, 22);
    const Mark free = addText({20, 120}, QStringLiteral("Free\ntext"), std::nullopt, 18);
    // The last mark, the free text, gets a translucent green with alpha 0.6.
    model->document().change([&](CaptureRecord &record) { record.marks.back().color = {0.2, 0.9, 0.3, 0.6}; });
    // Nothing is selected, so no selection outline or handles appear in the grab.
    model->select(std::nullopt);
    // The blur's tiles are ready once the export is (a frame never waits for them).
    ASSERT_TRUE(store->waitForExport(model->document().record().id).has_value());
    canvas->repaint();

    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto expected = Renderer::image(model->document().original(), model->document().record().marks, std::nullopt);
    ASSERT_TRUE(expected.has_value());
    // At scale 1 the image sits at the 20-pixel margin, so the grab is cut from (20,20) at the
    // capture's size.
    EXPECT_EQ(shown.copy(QRect(QPoint(20, 20), model->document().original().size())),
              expected->convertToFormat(QImage::Format_RGB32));
    // Both sides really show the text, so the comparison covers it.
    const QRect label = AnnotationGeometry::frame(free).toAlignedRect();
    EXPECT_NE(expected->copy(label).convertToFormat(QImage::Format_RGB32), model->document().original().copy(label))
        << "the text is not drawn";
}

// A freshly drawn small rectangle is selected; dragging it from its middle moves it
// instead of squashing it through the handles that cover it.
TEST_F(CanvasTest, FreshSmallMarkMovesWhenDraggedFromItsMiddle)
{
    showCanvas();
    model->chooseTool(Tool::rectangle);
    // The result is a 10×10 rectangle at (100,100), selected as soon as it is drawn.
    dragMouse({100, 100}, {110, 110});
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    ASSERT_EQ(model->document().selected(), model->document().record().marks[0].id);
    hover({105, 105});
    // The open hand means a press here moves the mark rather than grabbing a handle.
    EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);

    // The drag by (50,30) moves the rectangle to (150,130) and keeps its 10×10 size.
    dragMouse({105, 105}, {155, 135});
    EXPECT_TRUE(exactlyEqual(model->document().record().marks[0].bounds(), QRectF(150, 130, 10, 10)));
    // From just outside its corner, the handle still resizes it.
    dragMouse({148, 128}, {140, 120});
    EXPECT_TRUE(exactlyEqual(model->document().record().marks[0].bounds(), QRectF(140, 120, 20, 20)));
    expectDiskMatchesModel();
}

// Above 100 % the capture's pixels show as crisp squares, as the export has them.
TEST_F(CanvasTest, MagnifiedCaptureShowsCrispPixels)
{
    open(QSize(10, 10));
    // The room is 400×300 after the margins, so the scale is min(40,30)=30.
    canvas->resize(440, 340);
    canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas));
    ASSERT_DOUBLE_EQ(canvas->scale(), 30);
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPointF offset = canvas->offset();
    int differing = 0;
    // Each capture pixel must fill a 30×30 block on screen: screen pixel (x,y) shows capture pixel
    // (x/30,y/30), with no smoothing at the borders.
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            if (shown.pixel(int(offset.x()) + x, int(offset.y()) + y)
                != model->document().original().pixel(x / 30, y / 30))
                ++differing;
    EXPECT_EQ(differing, 0);
}
} // namespace

// A frame never waits for a blur's tiles: a blur being drawn over a fresh capture shows
// once they are computed, without any further input.
TEST_F(CanvasTest, BlurShowsOnceItsTilesArriveWithoutFurtherInput)
{
    showCanvas();
    model->chooseTool(Tool::blur);
    const QRect region(40, 40, 320, 220);
    QTest::mousePress(canvas, Qt::LeftButton, {}, at(region.topLeft()));
    QTest::mouseMove(canvas, at(region.center()));
    // QRect's bottomRight is (359,259). One more pixel makes the drag end at (360,260), so the
    // blur covers exactly 320×220.
    QTest::mouseMove(canvas, at(region.bottomRight() + QPoint(1, 1)));
    // Paints that nothing here asks for: grabbing the canvas would paint it anew.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // The first frame starts the tiles; the next one comes when they are ready.
    canvas->repaint();
    canvas->installEventFilter(&counter);
    // The wait ends when the tiles for the region are ready and at least one paint has followed.
    // The limit is 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return RegionBlur::prepare(model->document().original(), region, {}) && counter.paints > 0; }, 10000))
        << "no repaint when the tiles came";
    canvas->removeEventFilter(&counter);

    // The reference blur is computed straight from the capture. Each sampled point may differ from
    // it by 3 in total over the channels.
    const QImage blurred = RegionBlur::blurredDirectly(model->document().original(), region);
    const auto shows = [&](QPoint point) {
        const QRgb got = canvas->grab().toImage().pixel(at(point));
        const QRgb want = blurred.pixel(point - region.topLeft());
        return std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want))
                   + std::abs(qBlue(got) - qBlue(want))
               <= 3;
    };
    EXPECT_TRUE(shows({60, 60}) && shows({300, 250}));
    // The release after the wait still makes the blur a mark.
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, at(region.bottomRight() + QPoint(1, 1)));
    ASSERT_EQ(model->document().record().marks.size(), 1u);
}
