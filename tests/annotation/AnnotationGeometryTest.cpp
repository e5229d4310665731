// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/AnnotationGeometry.h"
#include "annotation/MarkKinds.h"
#include "annotation/TextLayout.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaloom;
using namespace tessaloom::AnnotationGeometry;

namespace {

// NaN stands for input that is not a number. In moved() such an axis does not move, and a NaN
// topLeft resize lands on the image's corner.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// The 100 × 100 bounds that most of the moves and resizes below are clamped against.
const QSizeF image100(100, 100);

// The default width of 2 is the one the hit tolerances and the 14-pixel arrow head below are
// worked out for.
Mark makeMark(const QString &kind, std::vector<QPointF> points, double width = 2)
{
    Mark mark;
    mark.kind = kind;
    mark.points = std::move(points);
    mark.width = width;
    return mark;
}

// Without `boxWidth` the frame's size comes from laying out the text, so the tests read it back
// through frame() rather than hard-coding it.
Mark textMark(QPointF at, const QString &text, std::optional<double> boxWidth = std::nullopt)
{
    Mark mark = makeMark(MarkKind::text, {at});
    mark.text = text;
    mark.textBoxWidth = boxWidth;
    return mark;
}

// Compares with exactlyEqual rather than QPointF's fuzzy ==, so off-by-a-little results fail. The
// size check comes first so the loop never indexes past either vector. ASSERT_EQ only returns from
// this helper, not from the calling test.
void expectPoints(const Mark &mark, const std::vector<QPointF> &expected)
{
    ASSERT_EQ(mark.points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(exactlyEqual(mark.points[i], expected[i]))
            << "point " << i << ": " << mark.points[i].x() << "," << mark.points[i].y();
}

} // namespace

TEST(AnnotationGeometry, HandleNamesFollowTheDeclaredOrder)
{
    const char *names[] = {"topLeft", "top",        "topRight", "right", "bottomRight",
                           "bottom",  "bottomLeft", "left",     "start", "end"};
    // There are ten names, one per enumerator, read in declared order from 0.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(resizeHandleName(ResizeHandle(i)), QString::fromLatin1(names[i]));
}

TEST(AnnotationGeometry, MoveClampsPerAxis)
{
    struct Case {
        double left, right; // the frame's horizontal extent; vertically it spans 10...20
        QPointF delta;
        QPointF expectedShift;
    };
    // For example, with a frame spanning 10...50 and a delta of -30, the left edge can only reach
    // 0, so the shift is -10. With a frame spanning 10...150, the right edge is already 50 past
    // the image. A shift of +20 is refused and gives 0, while -5 is free. Vertically the bottom
    // edge is at 20, so a delta of 200 stops at 80.
    const Case cases[] = {
        {-10, 50, {-5, 0}, {0, 0}}, // already out on the left: may not go further
        {-10, 50, {5, 0}, {5, 0}}, // but may come back in
        {-10, 50, {70, 0}, {50, 0}}, // and stops at the right edge
        {10, 50, {-30, 0}, {-10, 0}}, // inside: stops at the left edge
        {10, 50, {30, 0}, {30, 0}},   {10, 50, {0, -15}, {0, -10}}, // the vertical axis on its own
        {10, 50, {0, 200}, {0, 80}},  {10, 50, {notANumber, 5}, {0, 5}}, // not a number: no movement on that axis
        {10, 150, {-5, 0}, {-5, 0}}, // sticks out right: moves left freely up to x = 0
        {10, 150, {20, 0}, {0, 0}},
    };
    for (const Case &c : cases) {
        // Both corners receive the same shift, so a move never changes the mark's size.
        const Mark mark = makeMark(MarkKind::rectangle, {{c.left, 10}, {c.right, 20}});
        expectPoints(moved(mark, c.delta, image100),
                     {QPointF(c.left, 10) + c.expectedShift, QPointF(c.right, 20) + c.expectedShift});
    }
}

TEST(AnnotationGeometry, MoveUsesTheTextFrameAndKeepsMarksWithoutPoints)
{
    const Mark text = textMark({10, 10}, QStringLiteral("Text"));
    // The frame is measured because the text's size depends on its layout.
    const QRectF f = frame(text);
    const Mark movedText = moved(text, {1000, 1000}, image100);
    // A shift of 1000 clamps the frame's right and bottom edges to 100. The anchor point, the
    // frame's top-left, therefore ends at 100 minus the frame's size.
    EXPECT_DOUBLE_EQ(movedText.points.front().x(), 100 - f.width());
    EXPECT_DOUBLE_EQ(movedText.points.front().y(), 100 - f.height());

    const Mark empty = makeMark(MarkKind::pen, {});
    // A mark without points has no frame to clamp and comes back equal.
    EXPECT_EQ(moved(empty, {5, 5}, image100), empty);
}

TEST(AnnotationGeometry, ResizeBoxKindsClampAndNeverFlip)
{
    struct Case {
        ResizeHandle handle;
        QPointF to;
        std::vector<QPointF> expected;
    };
    // The frame is (10, 10)-(50, 40), given with its corners swapped, in a 100 × 100 image.
    const Case cases[] = {
        {ResizeHandle::right, {5, 70}, {{10, 10}, {12, 40}}},
        {ResizeHandle::left, {80, 0}, {{48, 10}, {50, 40}}},
        {ResizeHandle::top, {0, 90}, {{10, 38}, {50, 40}}},
        {ResizeHandle::bottom, {30, -20}, {{10, 10}, {50, 12}}},
        {ResizeHandle::bottomRight, {200, 300}, {{10, 10}, {100, 100}}},
        {ResizeHandle::topLeft, {notANumber, notANumber}, {{0, 0}, {50, 40}}},
        {ResizeHandle::topRight, {70, 5}, {{10, 5}, {70, 40}}},
        {ResizeHandle::bottomLeft, {-3, 60}, {{0, 10}, {50, 60}}},
        // Handles no edge follows: the corners only come back in order.
        {ResizeHandle::start, {70, 70}, {{10, 10}, {50, 40}}},
    };
    // The same expectations hold for rectangle, blur and the unknown "crop" kind, all of which
    // resize as plain boxes.
    for (const QString &kind : {MarkKind::rectangle, MarkKind::blur, QStringLiteral("crop")}) {
        // The corners are given swapped, so every result also shows the box normalised. For
        // example, dragging the right handle to x = 5 would cross the left edge at 10, so the edge
        // stops 2 pixels past it, at 12. Dragging bottomRight to (200, 300) clamps it to the image
        // corner (100, 100).
        const Mark mark = makeMark(kind, {{50, 40}, {10, 10}});
        for (const Case &c : cases) {
            SCOPED_TRACE(qPrintable(kind + QLatin1Char(' ') + resizeHandleName(c.handle)));
            const Mark result = resized(mark, c.handle, c.to, image100);
            expectPoints(result, c.expected);
            // The mark's identity survives the resize.
            EXPECT_EQ(result.id, mark.id);
        }
    }
}

TEST(AnnotationGeometry, ResizeArrowMovesOneEndAtLeastTwoPixelsFromTheOther)
{
    struct Case {
        ResizeHandle handle;
        QPointF to;
        std::vector<QPointF> expected;
    };
    const QPointF tail(10, 10), middle(30, 30), tip(50, 10);
    // The end {11.9, 10} lies 1.9 pixels from the tail, which is under the 2-pixel minimum, so the
    // whole arrow comes back unchanged. {12, 10} lies exactly 2 away and is accepted. {-5, 120} is
    // clamped into the image as {0, 100}. The middle point never moves.
    const Case cases[] = {
        {ResizeHandle::end, {11.9, 10}, {tail, middle, tip}},
        {ResizeHandle::end, {12, 10}, {tail, middle, {12, 10}}},
        {ResizeHandle::start, {48.1, 10}, {tail, middle, tip}},
        {ResizeHandle::start, {48, 10}, {{48, 10}, middle, tip}},
        {ResizeHandle::topLeft, {70, 80}, {tail, middle, {70, 80}}}, // any other handle moves the tip
        {ResizeHandle::end, {-5, 120}, {tail, middle, {0, 100}}},
    };
    const Mark arrow = makeMark(MarkKind::arrow, {tail, middle, tip});
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(resizeHandleName(c.handle)));
        expectPoints(resized(arrow, c.handle, c.to, image100), c.expected);
    }
    // A one-point arrow has no second end to move and is returned unchanged.
    const Mark single = makeMark(MarkKind::arrow, {tail});
    EXPECT_EQ(resized(single, ResizeHandle::end, {80, 80}, image100), single);
}

TEST(AnnotationGeometry, ResizePenMapsPointsIntoTheNewBox)
{
    const Mark zigzag = makeMark(MarkKind::pen, {{0, 0}, {10, 10}, {20, 0}});
    // The zigzag's box is 0...20 by 0...10. Dragging bottomRight to (40, 20) makes it 0...40 by
    // 0...20, so each coordinate doubles: (10, 10) becomes (20, 20).
    expectPoints(resized(zigzag, ResizeHandle::bottomRight, {40, 20}, image100), {{0, 0}, {20, 20}, {40, 0}});

    // A vertical line has no width to scale: its points land on the new box's centre.
    const Mark vertical = makeMark(MarkKind::pen, {{20, 10}, {20, 30}, {20, 50}});
    // The box at x = 20 has no width. The right handle widens it to 20...60, whose centre is 40.
    // The right handle changes only x, so the pointer's y of 0 does not affect the y values.
    expectPoints(resized(vertical, ResizeHandle::right, {60, 0}, image100), {{40, 10}, {40, 30}, {40, 50}});

    const Mark empty = makeMark(MarkKind::pen, {});
    // An empty pen has no box and stays empty rather than gaining points.
    EXPECT_TRUE(resized(empty, ResizeHandle::right, {60, 0}, image100).points.empty());
}

TEST(AnnotationGeometry, ResizeTextSetsItsBoxAndFontSize)
{
    struct Case {
        QSizeF image;
        ResizeHandle handle;
        double toX;
        double expectedLeft, expectedBoxWidth;
    };
    // The text starts at (10, 20); its free width is measured at run time.
    const Mark text = textMark({10, 20}, QStringLiteral("Text"));
    // The text's unwrapped right edge, used to place the left-handle cases.
    const double right = 10 + frame(text).width();
    // Dragging right to 15 would give a width of 5, which is below the minimum, so the width is
    // 24. Dragging right to 150 gives 150 - 10 = 140. Dragging left past the right edge stops 24
    // short of it. topLeft to 0 keeps the right edge and moves the left edge to 0. In a 20-pixel
    // image the 24 minimum is capped at 20.
    const Case cases[] = {
        {{200, 200}, ResizeHandle::right, 15, 10, 24}, // minimum width 24
        {{200, 200}, ResizeHandle::right, 150, 10, 140},
        {{200, 200}, ResizeHandle::left, right + 50, right - 24, 24}, // left edge stops short
        {{200, 200}, ResizeHandle::topLeft, 0, 0, right},
        {{20, 200}, ResizeHandle::right, 0, 10, 20}, // narrow image: its width
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(resizeHandleName(c.handle)));
        // The pointer's y of 500 is far outside the image to show that text resizes ignore height.
        const Mark result = resized(text, c.handle, {c.toX, 500}, c.image);
        ASSERT_EQ(result.points.size(), 1u);
        EXPECT_DOUBLE_EQ(result.points.front().x(), c.expectedLeft);
        EXPECT_DOUBLE_EQ(result.points.front().y(), 20) << "the pointer's height is ignored";
        ASSERT_TRUE(result.textBoxWidth);
        EXPECT_DOUBLE_EQ(*result.textBoxWidth, c.expectedBoxWidth);
        // The text mark is created without a font size. After a resize it carries 16 explicitly.
        EXPECT_EQ(result.fontSize, 16.0) << "the default size is now stored";
    }
}

TEST(AnnotationGeometry, ResizeTextKeepsTheBoxInsideOrRefuses)
{
    const QString words = QStringLiteral("several short words that wrap onto many lines");
    // A box 1000 wide keeps the words on one line, so `oneLine` is a single line's height.
    Mark text = textMark({0, 0}, words, 1000);
    const double oneLine = frame(text).height();

    // Near the bottom edge, a box that grows taller moves up to stay inside.
    const double imageHeight = 6 * oneLine;
    // The text sits on the last of six line heights, so any extra line would cross the bottom
    // edge.
    text.points = {{0, imageHeight - oneLine}};
    // Narrowing to 250 wraps the words onto more lines. Instead of growing past the bottom, the
    // box is moved up so that its bottom lies at the image's edge.
    const Mark narrower = resized(text, ResizeHandle::right, {250, 0}, {1000, imageHeight});
    const double grown = frame(narrower).height();
    ASSERT_GT(grown, oneLine);
    ASSERT_LE(grown, imageHeight);
    EXPECT_DOUBLE_EQ(narrower.points.front().y(), imageHeight - grown);

    // Narrower still, the text would be taller than the image and than the box was.
    const Mark refused = resized(text, ResizeHandle::right, {0, 0}, {1000, imageHeight});
    EXPECT_EQ(refused, text);
}

TEST(AnnotationGeometry, Handles)
{
    const Mark arrow = makeMark(MarkKind::arrow, {{10, 10}, {30, 30}, {50, 20}});
    // Only the first and last points get handles, and the middle point has none.
    EXPECT_EQ(handles(arrow),
              (std::vector<HandlePoint>{{ResizeHandle::start, {10, 10}}, {ResizeHandle::end, {50, 20}}}));

    const Mark rectangle = makeMark(MarkKind::rectangle, {{40, 30}, {0, 10}});
    // The corners are given swapped, so the handles come from the normalised frame in declared
    // order. Edge handles sit at the midpoints, such as x = 20 and y = 20.
    EXPECT_EQ(handles(rectangle), (std::vector<HandlePoint>{
                                      {ResizeHandle::topLeft, {0, 10}},
                                      {ResizeHandle::top, {20, 10}},
                                      {ResizeHandle::topRight, {40, 10}},
                                      {ResizeHandle::right, {40, 20}},
                                      {ResizeHandle::bottomRight, {40, 30}},
                                      {ResizeHandle::bottom, {20, 30}},
                                      {ResizeHandle::bottomLeft, {0, 30}},
                                      {ResizeHandle::left, {0, 20}},
                                  }));

    const Mark text = textMark({5, 5}, QStringLiteral("Text"), 100);
    std::vector<ResizeHandle> textHandles;
    for (const HandlePoint &hp : handles(text))
        textHandles.push_back(hp.handle);
    // A text box has no top or bottom handles, since its height follows from wrapping.
    EXPECT_EQ(textHandles,
              (std::vector<ResizeHandle>{ResizeHandle::topLeft, ResizeHandle::topRight, ResizeHandle::right,
                                         ResizeHandle::bottomRight, ResizeHandle::bottomLeft, ResizeHandle::left}));

    // An arrow without points has no ends, only the frame handles of the zero rectangle.
    EXPECT_EQ(handles(makeMark(MarkKind::arrow, {})).size(), 8u);
}

TEST(AnnotationGeometry, HitHandleTolerancesAndTies)
{
    struct Case {
        QPointF point;
        double scale;
        std::optional<ResizeHandle> expected;
    };
    const Mark rectangle = makeMark(MarkKind::rectangle, {{0, 0}, {20, 20}});
    // The reach is 7 view pixels divided by the scale. At scale 2 that is 3.5 image pixels, so
    // 23.5 hits and 24 misses. The scale is floored at 0.01, giving 700 pixels, and a scale of 0
    // gets the same floor. At (5, 0) topLeft and top are equally near, and the one declared first
    // wins.
    const Case cases[] = {
        {{5, 0}, 1, ResizeHandle::topLeft}, // as near to top: the earlier handle wins
        {{15, 20}, 1, ResizeHandle::bottomRight}, // bottomRight comes before bottom
        {{27, 20}, 1, ResizeHandle::bottomRight}, // seven view points
        {{27.01, 20}, 1, std::nullopt},
        {{23.5, 20}, 2, ResizeHandle::bottomRight},
        {{24, 20}, 2, std::nullopt},
        {{720, 20}, 0.001, ResizeHandle::bottomRight}, // the scale floor of 0.01: 700 pixels
        {{721, 20}, 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hitHandle(c.point, rectangle, c.scale), c.expected)
            << c.point.x() << "," << c.point.y() << " at scale " << c.scale;
}

TEST(AnnotationGeometry, HitTestByKind)
{
    struct Case {
        const char *what;
        Mark mark;
        QPointF point;
        double scale;
        bool expected;
    };
    const Mark pen = makeMark(MarkKind::pen, {{10, 10}, {50, 10}, {50, 50}});
    const Mark widePen = makeMark(MarkKind::pen, {{10, 10}, {50, 10}}, 20);
    const Mark rectangle = makeMark(MarkKind::rectangle, {{10, 10}, {60, 60}});
    const Mark thin = makeMark(MarkKind::rectangle, {{10, 10}, {60, 16}});
    const Mark arrow = makeMark(MarkKind::arrow, {{10, 50}, {60, 50}});
    const Mark blur = makeMark(MarkKind::blur, {{10, 10}, {60, 60}});
    const Mark other = makeMark(QStringLiteral("crop"), {{10, 10}, {60, 60}});
    const Mark text = textMark({10, 10}, QStringLiteral("Text"));
    const QRectF textFrame = frame(text);
    // At width 2 the reach is 4 pixels: 14 hits and 14.1 misses. A width of 20 widens it, so a
    // distance of 10 hits. Rectangles hit only near their outline, but the 6-pixel-tall rectangle
    // has every inside point within 3 of an edge. Blur and unknown kinds hit anywhere inside,
    // except at the far edge.
    const Case cases[] = {
        {"pen on a segment", pen, {30, 14}, 1, true},
        {"pen beyond tolerance", pen, {30, 14.1}, 1, false},
        {"pen second segment", pen, {53, 30}, 1, true},
        {"pen at a tiny scale", pen, {30, 400}, 0.001, true},
        {"pen wider than the tolerance", widePen, {30, 20}, 1, true},
        {"pen of one point", makeMark(MarkKind::pen, {{10, 10}}), {10, 10}, 1, false},
        {"rectangle outline", rectangle, {10, 30}, 1, true},
        {"rectangle just outside", rectangle, {7, 30}, 1, true},
        {"rectangle middle", rectangle, {35, 35}, 1, false},
        {"rectangle outside tolerance", rectangle, {5.9, 30}, 1, false},
        {"thin rectangle inside", thin, {35, 13}, 1, true},
        {"arrow shaft", arrow, {35, 53}, 1, true},
        {"arrow barb", arrow, {50, 44}, 1, true},
        {"arrow off", arrow, {35, 56}, 1, false},
        {"arrow without points", makeMark(MarkKind::arrow, {}), {0, 0}, 1, false},
        {"blur inside", blur, {35, 35}, 1, true},
        {"blur at its far edge", blur, {60, 35}, 1, false},
        {"other kinds like blur", other, {35, 35}, 1, true},
        {"text inside its frame", text, textFrame.center(), 1, true},
        {"text below its frame", text, {textFrame.center().x(), textFrame.bottom() + 1}, 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hitTest(c.point, c.mark, c.scale), c.expected) << c.what;
}

TEST(AnnotationGeometry, SegmentDistance)
{
    struct Case {
        QPointF p, a, b;
        double expected;
    };
    const Case cases[] = {
        {{5, 3}, {0, 0}, {10, 0}, 3}, // beside the segment
        {{-3, 4}, {0, 0}, {10, 0}, 5}, // before its start
        {{13, 4}, {0, 0}, {10, 0}, 5}, // past its end
        {{3, 4}, {0, 0}, {0.005, 0}, 5}, // too short to have a direction
    };
    for (const Case &c : cases)
        EXPECT_NEAR(segmentDistance(c.p, c.a, c.b), c.expected, 1e-9);
}

TEST(AnnotationGeometry, ArrowHead)
{
    EXPECT_TRUE(arrowHead(makeMark(MarkKind::arrow, {})).empty());

    // A one-point arrow has angle 0: both barbs point left of the tip, 14 pixels long.
    const std::vector<QPointF> single = arrowHead(makeMark(MarkKind::arrow, {{100, 50}}, 2));
    ASSERT_EQ(single.size(), 2u);
    EXPECT_NEAR(single[0].x(), 100 - 14 * std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(single[0].y(), 50 + 7, 1e-9);
    EXPECT_NEAR(single[1].x(), 100 - 14 * std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(single[1].y(), 50 - 7, 1e-9);

    // Pointing down with width 5: length 20, barbs above the tip.
    const std::vector<QPointF> down = arrowHead(makeMark(MarkKind::arrow, {{0, 0}, {0, 100}}, 5));
    EXPECT_NEAR(down[0].x(), -10, 1e-9);
    EXPECT_NEAR(down[0].y(), 100 - 20 * std::cos(M_PI / 6), 1e-9);
    EXPECT_NEAR(down[1].x(), 10, 1e-9);
}

// Records store a mark's kind as text; the rows are found by the texts records have always
// held, and a kind of no row (written elsewhere, or the crop's rectangle) is kept as a
// plain box that draws nothing.
TEST(MarkKinds, RowsAreFoundByTheStoredKindTextsAndUnknownKindsArePlainBoxes)
{
    // This order must match MarkKinds::all(), which the loop checks as the toolbar order.
    const QString stored[] = {MarkKind::arrow, MarkKind::rectangle, MarkKind::text, MarkKind::pen, MarkKind::blur};
    ASSERT_EQ(MarkKinds::all().size(), std::size(stored));
    for (size_t i = 0; i < std::size(stored); ++i) {
        const MarkKindTraits &row = MarkKinds::of(stored[i]);
        EXPECT_TRUE(MarkKinds::isKnown(row)) << stored[i].toStdString();
        // Comparing addresses shows that of() returns the table's own row, not a copy.
        EXPECT_EQ(&row, &MarkKinds::all()[i]) << "toolbar order";
    }
    EXPECT_TRUE(MarkKinds::of(MarkKind::text).usesTextStyle);
    EXPECT_EQ(MarkKinds::of(MarkKind::text).cursor, Qt::IBeamCursor);

    // "Arrow" differs from the stored text only in case, so the lookup is case-sensitive. An empty
    // kind also falls to the unknown row.
    for (const QString &kind :
         {QStringLiteral("crop"), QStringLiteral("callout"), QStringLiteral("Arrow"), QString()}) {
        SCOPED_TRACE(kind.toStdString());
        const MarkKindTraits &row = MarkKinds::of(kind);
        EXPECT_FALSE(MarkKinds::isKnown(row));
        const Mark mark = makeMark(kind, {{10, 10}, {40, 30}});
        // The two points still give a normalised frame: (10, 10) with size 30 × 20.
        EXPECT_EQ(frame(mark), QRectF(10, 10, 30, 20));
        EXPECT_EQ(handles(mark).size(), 8u);
        EXPECT_TRUE(hitTest({20, 20}, mark, 1));
        QImage image(50, 50, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        const QImage before = image;
        QPainter painter(&image);
        // Drawing reports success yet leaves every pixel as it was.
        EXPECT_TRUE(row.draw(painter, mark, MarkBackdrop::of(before)));
        painter.end();
        EXPECT_EQ(image, before);
    }
}
