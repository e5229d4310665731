// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/TextLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QSemaphore>
#include <QTextCursor>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tessaloom;

namespace {

// Builds a free-standing text mark anchored at the origin. No box width means free text that never
// wraps, and the default width of 2 gives a 16-pixel font when no font size is set, as the first
// EffectiveFontSize case expects.
Mark textMark(const QString &text, std::optional<double> boxWidth = std::nullopt, double width = 2)
{
    Mark mark;
    mark.kind = MarkKind::text;
    mark.points = {{0, 0}};
    mark.text = text;
    mark.textBoxWidth = boxWidth;
    mark.width = width;
    return mark;
}

// The smallest rectangle holding every pixel that is not fully transparent.
QRect inkedBounds(const QImage &image)
{
    // A default QRect is null, and uniting it with a one-pixel rectangle gives just that pixel.
    // The result therefore stays empty when every pixel is transparent, which the no-points check
    // below relies on.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

TEST(TextLayout, EffectiveFontSize)
{
    struct Case {
        double width;
        std::optional<double> fontSize;
        double expected;
    };
    // Each case is a stroke width, an optional explicit size and the expected pixel size. Width 2
    // gives 16 and width 4 gives 20. An explicit 12.5 wins over the width, and width 0 still falls
    // back to 16.
    const Case cases[] = {{2, std::nullopt, 16}, {4, std::nullopt, 20}, {4, 12.5, 12.5}, {0, std::nullopt, 16}};
    for (const Case &c : cases) {
        Mark mark = textMark(QStringLiteral("Text"), std::nullopt, c.width);
        mark.fontSize = c.fontSize;
        EXPECT_EQ(TextLayout::effectiveFontSize(mark), c.expected);
        // The laid-out text really is that many pixels tall, semibold.
        const QFont font = TextLayout::make(mark)->defaultFont();
        EXPECT_EQ(font.weight(), QFont::DemiBold);
        // A twin mark sized only by an explicit font size, with width 0. Equal measured sizes show
        // that the width-derived font lays out exactly like the same size given directly.
        const Mark sized = [&] {
            Mark m = mark;
            m.width = 0;
            m.fontSize = c.expected;
            return m;
        }();
        EXPECT_EQ(TextLayout::size(mark), TextLayout::size(sized));
    }
    // 20-pixel text measures taller than 16-pixel text.
    EXPECT_GT(TextLayout::size(textMark(QStringLiteral("Text"), 100, 4)).height(),
              TextLayout::size(textMark(QStringLiteral("Text"), 100, 2)).height());
}

TEST(TextLayout, BoxedTextMeasuresWholeLines)
{
    // The height of an empty 200-pixel box is the one-line unit for the cases below.
    const double oneLine = TextLayout::size(textMark(QString(), 200)).height();
    // Boxed heights are whole pixels, so the unit should equal the free text's height rounded up.
    EXPECT_EQ(oneLine, std::ceil(TextLayout::size(textMark(QStringLiteral("Text"))).height()))
        << "an empty box is one line high, rounded up to whole pixels";

    struct Case {
        const char *text;
        double boxWidth;
        double expectedWidth;
        int expectedLines;
    };
    const Case cases[] = {
        {"", 200, 200, 1},           {"Text", 200, 200, 1},
        {"Text\n", 200, 200, 2}, // a trailing line break adds a line
        {"Text\nMore", 200, 200, 2}, {"one two three four five six", 80, 80, 3}, // wraps at words inside the box
    };
    for (const Case &c : cases) {
        const QSizeF size = TextLayout::size(textMark(QString::fromUtf8(c.text), c.boxWidth));
        EXPECT_EQ(size.width(), c.expectedWidth) << c.text;
        // One and two lines are checked within a pixel. The wrapped case only gets a lower bound,
        // because the font's word widths decide whether it needs three lines or more.
        if (c.expectedLines < 3)
            EXPECT_NEAR(size.height(), c.expectedLines * oneLine, 1) << c.text;
        else
            EXPECT_GE(size.height(), c.expectedLines * oneLine - 1) << c.text;
    }

    // A box under one pixel lays out and measures as one pixel wide.
    const Mark tiny = textMark(QStringLiteral("Text"), 0.2);
    // The document's own text width is raised to 1, and measuring gives the same size as an
    // explicit 1-pixel box.
    EXPECT_EQ(TextLayout::make(tiny)->textWidth(), 1);
    EXPECT_EQ(TextLayout::size(tiny), TextLayout::size(textMark(QStringLiteral("Text"), 1)));
    EXPECT_EQ(TextLayout::size(tiny).width(), 1);
}

TEST(TextLayout, FreeTextNeverWraps)
{
    // Free text is measured without a box, so the longest line sets the width and each line break
    // adds a line of height.
    const QSizeF shortLine = TextLayout::size(textMark(QStringLiteral("short")));
    const QSizeF longLine = TextLayout::size(textMark(QStringLiteral("a much longer line of text")));
    const QSizeF both = TextLayout::size(textMark(QStringLiteral("short\na much longer line of text")));
    EXPECT_EQ(both.width(), longLine.width()) << "the longer line sets the width";
    EXPECT_GT(both.width(), shortLine.width());
    EXPECT_NEAR(both.height(), 2 * longLine.height(), 1);

    // 400 wide glyphs run far past any box width used here, yet stay on one line.
    const QSizeF veryLong = TextLayout::size(textMark(QString(400, QLatin1Char('w'))));
    EXPECT_GT(veryLong.width(), 2000);
    EXPECT_EQ(veryLong.height(), longLine.height());

    // Even empty free text keeps one pixel of width and a line of height, so the mark keeps a
    // visible extent.
    const QSizeF empty = TextLayout::size(textMark(QString()));
    EXPECT_EQ(empty.width(), 1) << "at least one pixel wide";
    EXPECT_GT(empty.height(), 1);
}

TEST(TextLayout, TextIsPlainAndKeepsItsFormatWhileEdited)
{
    // The markup must come back as literal characters, showing the text is set as plain text and
    // not parsed as rich text.
    const QString markup = QStringLiteral("<b>bold</b> &amp; <i>more</i>");
    // The empty text is run too, so the typed text has no earlier character whose format it could
    // take.
    for (const QString &text : {markup, QString()}) {
        Mark mark = textMark(text, 300);
        mark.color = {0.0, 0.5, 1.0, 0.75};
        mark.fontSize = 31;
        const std::unique_ptr<QTextDocument> document = TextLayout::make(mark);
        EXPECT_EQ(document->toPlainText(), text);
        // A zero margin puts the first glyph at the mark's point instead of inset from it.
        EXPECT_EQ(document->documentMargin(), 0);

        // What an inline editor types at the end carries the mark's font and colour.
        QTextCursor cursor(document.get());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QStringLiteral("typed"));
        // Moving to the end again after inserting makes charFormat report the format of the text
        // just typed.
        cursor.movePosition(QTextCursor::End);
        const QTextCharFormat typed = cursor.charFormat();
        EXPECT_EQ(typed.foreground().color(), TextLayout::color(mark));
        // The mark's font size of 31 is expected as the typed text's point size.
        EXPECT_EQ(typed.font().pointSizeF(), 31);
        EXPECT_EQ(typed.font().weight(), QFont::DemiBold);
    }
}

TEST(TextLayout, ColourComponents)
{
    struct Case {
        std::vector<double> components;
        QColor expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Components are red, green, blue and alpha in 0 to 1, with the default (1, 0.23, 0.18, 1). In
    // the last case 2 clamps to 1 and -1 to 0, NaN takes the default blue 0.18, and alpha 0.5 is
    // kept.
    const Case cases[] = {
        {{0, 1, 0, 0.5}, QColor::fromRgbF(0, 1, 0, 0.5)},
        {{0, 0, 1}, QColor::fromRgbF(0, 0, 1, 1)}, // missing alpha: opaque
        {{}, QColor::fromRgbF(1, 0.23f, 0.18f, 1)}, // nothing: the default red
        {{2, -1, nan, 0.5}, QColor::fromRgbF(1, 0, 0.18f, 0.5)}, // clamped; NaN from the default
    };
    for (const Case &c : cases) {
        Mark mark = textMark(QStringLiteral("Text"));
        mark.color = c.components;
        EXPECT_EQ(TextLayout::color(mark), c.expected) << c.components.size() << " components";
    }
}

TEST(TextLayout, DrawsInsideItsMeasuredBoxAtTheFirstPoint)
{
    // Runs once as free text and once in a 60-pixel box.
    for (const std::optional<double> boxWidth : {std::optional<double>(), std::optional<double>(60)}) {
        // The line breaks and the narrow box make the text several lines tall, so the containment
        // check covers more than one line.
        Mark mark = textMark(QStringLiteral("Wrapped words\nand a gap\n"), boxWidth);
        mark.points = {{30.5, 40}};
        // Pure green. Antialiasing only scales the green channel and alpha, so any red or blue in
        // a pixel means another colour was drawn.
        mark.color = {0, 1, 0, 1};
        QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            TextLayout::draw(painter, mark);
        }
        const QRect inked = inkedBounds(image);
        const QRectF box(mark.points.front(), TextLayout::size(mark));
        ASSERT_FALSE(inked.isEmpty());
        // One pixel of slack on each side allows for antialiased edges at the fractional x of
        // 30.5.
        EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(QRectF(inked))) << "ink outside the measured box";
        EXPECT_LT(inked.left() - box.left(), 4) << "text starts at the first point";
        EXPECT_LT(inked.top() - box.top(), 8);
        int offColour = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                offColour += qRed(image.pixel(x, y)) != 0 || qBlue(image.pixel(x, y)) != 0;
        EXPECT_EQ(offColour, 0) << "the text is drawn in the mark's colour only";

        // Without points nothing is drawn.
        mark.points.clear();
        QImage untouched(50, 50, QImage::Format_ARGB32_Premultiplied);
        untouched.fill(Qt::transparent);
        {
            QPainter painter(&untouched);
            TextLayout::draw(painter, mark);
        }
        EXPECT_TRUE(inkedBounds(untouched).isEmpty());
    }
}

// Exports flatten on their own threads and the history cards on a pool, so text must come
// out the same wherever it is drawn: scripts that need fallback fonts, boxed and free text,
// fractional sizes, several threads at once, and a pool thread first, before the GUI thread
// has laid out any of these strings.
TEST(TextLayout, DrawsTheSamePixelsOnAPoolThreadAsOnTheGuiThread)
{
    std::vector<Mark> marks;
    const QString texts[] = {
        QStringLiteral("Ship it — v2.1"),
        QStringLiteral("Ünïcödé and wrapped words in a narrow box"),
        QStringLiteral("漢字かな交じり文 · 한국어"),
        QStringLiteral("مرحبا بالعالم"),
        QStringLiteral("Emoji 🎉🚀 and symbols ∑∞"),
    };
    double y = 4;
    for (size_t i = 0; i < std::size(texts); ++i) {
        // Odd entries are boxed at 140 pixels and even ones are free text, so both layout paths
        // run on each thread.
        Mark mark = textMark(texts[i], i % 2 ? std::optional<double>(140) : std::nullopt);
        mark.points = {{6.5, y}};
        // Sizes run 13.5, 20.5, 27.5, 34.5 and 41.5, all fractional.
        mark.fontSize = 13.5 + 7 * double(i);
        // The fourth text is drawn at alpha 0.6 and the rest are opaque, and red grows with the
        // index.
        mark.color = {0.1 * double(i), 0.3, 0.9, i == 3 ? 0.6 : 1.0};
        // Each mark starts 4 pixels below the measured bottom of the previous one, so the lines do
        // not overlap.
        y += TextLayout::size(mark).height() + 4;
        marks.push_back(mark);
    }
    const auto render = [&marks] {
        QImage image(420, 420, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        for (const Mark &mark : marks)
            TextLayout::draw(painter, mark);
        // Ending the painter before returning finishes all drawing into the image before it is
        // copied out.
        painter.end();
        return image;
    };

    constexpr int threads = 4;
    std::vector<QImage> pooled(threads);
    QThreadPool pool;
    // The pool may run all four tasks at once, which the barrier below needs or it would never
    // open.
    pool.setMaxThreadCount(threads);
    QSemaphore started;
    for (QImage &image : pooled)
        pool.start([&] {
            // All of them start together, so they lay out and draw at the same time.
            started.release();
            started.acquire(threads);
            started.release(threads);
            image = render();
        });
    // A stuck barrier fails after 60 seconds instead of hanging the run.
    ASSERT_TRUE(pool.waitForDone(60'000));
    // The GUI thread renders only after the pool is done, so the pool threads lay out these
    // strings first.
    const QImage onGui = render();

    ASSERT_FALSE(onGui.isNull());
    for (const QImage &image : pooled)
        EXPECT_EQ(image, onGui) << "text drawn on a pool thread differs from the GUI thread's";
    // The check means something only if the text was drawn.
    QImage blank(onGui.size(), onGui.format());
    blank.fill(Qt::white);
    // An image that stayed white would also match on every thread, so the GUI render must differ
    // from a blank one.
    EXPECT_NE(onGui, blank);
}
