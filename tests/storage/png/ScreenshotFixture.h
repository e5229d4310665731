// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRect>
#include <QStringList>

#include <cstdint>

namespace tessaloom::test {

// A deterministic picture that compresses like a real desktop capture: a gradient
// wallpaper, a panel, and windows with flat title bars, side bars, buttons, a picture
// and lines of anti-aliased text (proportional prose in a light window, syntax-coloured
// monospace code in a dark one). Noise would say nothing about how screenshots
// compress, so there is none. Text is drawn with Qt, so a QGuiApplication must exist.
class ScreenshotFixture {
public:
    // An opaque RGB32 image, as screen grabs arrive.
    static QImage make(int width, int height)
    {
        // Everything is painted in the constructor, so the image is complete once f exists; the
        // painter lives in f and ends when f goes out of scope.
        ScreenshotFixture f(width, height);
        return f.image_;
    }

private:
    // The canvas every helper paints on. painter_ is bound to it in the constructor, so it must
    // stay declared before painter_ to be built first.
    QImage image_;
    QPainter painter_;
    // Pixels per unit of a layout 2160 rows high. Every size goes through px(), so px(44) gives a
    // 22-pixel panel at height 1080 and a 44-pixel panel at 2160.
    double scale_;
    // The only source of variety. Every word choice, highlight, blank line and token draws from it
    // in painting order, so one size always gives the same picture, and adding or reordering a
    // draw changes everything painted after it. It is nonzero because the xorshift in next() keeps
    // a zero state at zero.
    uint32_t state_ = 0x2545F491u;

    ScreenshotFixture(int width, int height)
        : image_(width, height, QImage::Format_RGB32), painter_(&image_), scale_(height / 2160.0)
    {
        painter_.setRenderHint(QPainter::Antialiasing);
        painter_.setRenderHint(QPainter::TextAntialiasing);
        // The wallpaper blends from the top-left corner to the bottom-right one.
        QLinearGradient wallpaper(0, 0, width, height);
        wallpaper.setColorAt(0, QColor(28, 64, 120));
        wallpaper.setColorAt(0.6, QColor(90, 46, 120));
        wallpaper.setColorAt(1, QColor(200, 120, 70));
        painter_.fillRect(image_.rect(), wallpaper);

        const int panel = px(44);
        painter_.fillRect(0, 0, width, panel, QColor(24, 24, 28));
        text(QRect(px(16), 0, px(600), panel), QStringLiteral("Activities    Files    Editor    Terminal"),
             QColor(230, 230, 230), sans(18));
        text(QRect(width - px(260), 0, px(240), panel), QStringLiteral("Wed 14:07"), QColor(230, 230, 230), sans(18));

        // Windows are painted in this order and overlap, so later ones cover earlier ones. The
        // code window starts at 55% of the width, inside the first window's 2%–57% span. The lower
        // prose window, from x 50% and y 66%, covers parts of both.
        prose(frame(QRect(int(width * 0.02), int(height * 0.06), int(width * 0.55), int(height * 0.90)), false));
        code(frame(QRect(int(width * 0.55), int(height * 0.09), int(width * 0.43), int(height * 0.60)), true));
        prose(frame(QRect(int(width * 0.50), int(height * 0.66), int(width * 0.40), int(height * 0.31)), false));
    }

    // Rounds down but never below 1, so a tiny image still gets one-pixel borders, margins and
    // fonts rather than zero sizes.
    int px(double size) const { return qMax(1, int(size * scale_)); }
    // Sizes are layout units set as pixel sizes, so text scales with the image and not with the
    // screen's DPI.
    QFont sans(double size, int weight = QFont::Normal) const
    {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(px(size));
        font.setWeight(QFont::Weight(weight));
        return font;
    }
    QFont mono(double size) const
    {
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(px(size));
        return font;
    }

    // A 32-bit xorshift step with shifts 13, 17 and 5: each call advances the shared state and
    // returns it.
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

    // Picks count words with replacement, each by next() modulo the list size, and joins them with
    // single spaces. The vocabulary must not be empty.
    QString words(int count, const QStringList &vocabulary)
    {
        QStringList chosen;
        for (int i = 0; i < count; ++i)
            chosen << vocabulary[int(next() % uint32_t(vocabulary.size()))];
        return chosen.join(u' ');
    }

    void text(const QRect &box, const QString &line, const QColor &colour, const QFont &font)
    {
        painter_.setFont(font);
        painter_.setPen(colour);
        painter_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, line);
    }

    // Draws a window's frame, title bar and side bar; returns its content area.
    QRect frame(const QRect &r, bool dark)
    {
        // A one-pixel grey border: the rectangle grown by a pixel on each side, then the window
        // background painted over all of it but that ring.
        painter_.fillRect(r.adjusted(-1, -1, 1, 1), QColor(70, 70, 74));
        painter_.fillRect(r, dark ? QColor(30, 31, 36) : QColor(252, 252, 252));
        const int title = px(56);
        painter_.fillRect(QRect(r.left(), r.top(), r.width(), title),
                          dark ? QColor(48, 50, 56) : QColor(226, 228, 232));
        const QColor ink = dark ? QColor(210, 214, 220) : QColor(32, 33, 36);
        text(QRect(r.left() + px(24), r.top(), r.width() / 2, title),
             words(4, {QStringLiteral("notes"), QStringLiteral("draft"), QStringLiteral("report.txt"),
                       QStringLiteral("main.cpp"), QStringLiteral("~/work"), QStringLiteral("Review")}),
             ink, sans(20, QFont::DemiBold));
        painter_.setPen(Qt::NoPen);
        // Three round buttons centred vertically in the title bar, spaced px(36) apart leftwards
        // from the right edge. The first one, at the far right, is red.
        for (int b = 0; b < 3; ++b) {
            painter_.setBrush(b == 0 ? QColor(230, 80, 70) : QColor(150, 150, 156));
            painter_.drawEllipse(QPoint(r.right() - px(36) * (b + 1), r.top() + title / 2), px(10), px(10));
        }
        // A sixth of the window's width, so a 600-pixel window gets a 100-pixel side bar.
        const int side = r.width() / 6;
        const QRect bar(r.left(), r.top() + title, side, r.height() - title);
        painter_.fillRect(bar, dark ? QColor(38, 40, 46) : QColor(238, 240, 244));
        // Rows px(40) high start px(16) below the title bar and stop before one would reach the
        // bar's bottom. About one row in five, where next() % 5 is 0, gets a selection highlight.
        for (int y = bar.top() + px(16); y + px(40) < bar.bottom(); y += px(40)) {
            if (next() % 5 == 0)
                painter_.fillRect(QRect(bar.left(), y, bar.width(), px(40)),
                                  dark ? QColor(60, 64, 80) : QColor(210, 222, 244));
            text(QRect(bar.left() + px(20), y, bar.width() - px(24), px(40)),
                 words(2, {QStringLiteral("Documents"), QStringLiteral("Pictures"), QStringLiteral("src"),
                           QStringLiteral("tests"), QStringLiteral("Inbox"), QStringLiteral("Archive")}),
                 ink, sans(17));
        }
        // The part right of the side bar and below the title. For r at x 0 with width 600,
        // bar.right() is 99, so the area starts at 100 with width 599 − 99 = 500.
        return QRect(bar.right() + 1, bar.top(), r.right() - bar.right(), bar.height());
    }

    void prose(const QRect &area)
    {
        static const QStringList vocabulary = {
            QStringLiteral("the"),        QStringLiteral("capture"), QStringLiteral("of"),
            QStringLiteral("a"),          QStringLiteral("window"),  QStringLiteral("shows"),
            QStringLiteral("what"),       QStringLiteral("was"),     QStringLiteral("on"),
            QStringLiteral("screen"),     QStringLiteral("and"),     QStringLiteral("every"),
            QStringLiteral("edit"),       QStringLiteral("is"),      QStringLiteral("saved"),
            QStringLiteral("at"),         QStringLiteral("once"),    QStringLiteral("to"),
            QStringLiteral("plain"),      QStringLiteral("files"),   QStringLiteral("in"),
            QStringLiteral("Downloads,"), QStringLiteral("with"),    QStringLiteral("arrows"),
            QStringLiteral("text"),       QStringLiteral("boxes."),  QStringLiteral("Meeting"),
            QStringLiteral("notes:")};
        const int margin = px(40);
        int y = area.top() + margin;
        // A bold heading of five words, then px(80) down to the picture.
        text(QRect(area.left() + margin, y, area.width() - 2 * margin, px(48)), words(5, vocabulary),
             QColor(20, 20, 24), sans(34, QFont::Bold));
        y += px(80);
        // A picture in the page, the kind of smooth area a photo or chart brings.
        const QRect picture(area.left() + margin, y, qMin(px(720), area.width() - 2 * margin), px(300));
        QRadialGradient glow(picture.center(), picture.width() / 2.0);
        glow.setColorAt(0, QColor(250, 210, 120));
        glow.setColorAt(1, QColor(40, 110, 160));
        painter_.fillRect(picture, glow);
        y += picture.height() + px(40);
        const int lineHeight = px(30);
        // Lines are laid out until the next one would cross the bottom margin. About one in six,
        // where next() % 6 is 0, is left empty as a paragraph break. The rest hold 6 to 17 words
        // and can be wider than their box.
        while (y + lineHeight < area.bottom() - margin) {
            if (next() % 6 == 0) {
                y += lineHeight;
                continue;
            }
            text(QRect(area.left() + margin, y, area.width() - 2 * margin, lineHeight),
                 words(6 + int(next() % 12), vocabulary), QColor(36, 36, 40), sans(19));
            y += lineHeight;
        }
    }

    void code(const QRect &area)
    {
        static const QStringList keywords = {QStringLiteral("const"), QStringLiteral("auto"), QStringLiteral("return"),
                                             QStringLiteral("if"),    QStringLiteral("for"),  QStringLiteral("void")};
        static const QStringList names = {QStringLiteral("image"),  QStringLiteral("row"),    QStringLiteral("width"),
                                          QStringLiteral("size_t"), QStringLiteral("record"), QStringLiteral("marks"),
                                          QStringLiteral("= 0;"),   QStringLiteral("(y)"),    QStringLiteral("{"),
                                          QStringLiteral("}"),      QStringLiteral("->"),     QStringLiteral("&&")};
        const int lineHeight = px(28);
        const int gutter = px(70);
        // A strip of its own shade down the left edge for line numbers, which are drawn
        // left-aligned px(10) in.
        painter_.fillRect(QRect(area.left(), area.top(), gutter, area.height()), QColor(36, 37, 43));
        int number = 1;
        // One numbered line per step, counting from 1, until the next line would pass the area's
        // bottom.
        for (int y = area.top() + px(12); y + lineHeight < area.bottom(); y += lineHeight, ++number) {
            text(QRect(area.left() + px(10), y, gutter, lineHeight), QString::number(number), QColor(110, 114, 124),
                 mono(17));
            // Indent of 0 to 3 levels of px(40) each, then 0 to 6 tokens, so some lines show only
            // their number.
            const int indent = int(next() % 4) * px(40);
            int x = area.left() + gutter + px(16) + indent;
            const int tokens = int(next() % 7);
            for (int t = 0; t < tokens; ++t) {
                // One token in three is a purple keyword. Of the others, one in four, where next()
                // % 4 is 0, is green and the rest light grey, so the number of next() calls per
                // token varies.
                const bool keyword = next() % 3 == 0;
                const QString token = keyword ? keywords[int(next() % uint32_t(keywords.size()))]
                                              : names[int(next() % uint32_t(names.size()))];
                const QColor colour =
                    keyword ? QColor(198, 120, 221) : (next() % 4 ? QColor(220, 223, 228) : QColor(152, 195, 121));
                text(QRect(x, y, area.right() - x, lineHeight), token, colour, mono(17));
                // The advance is estimated, not measured: characters plus one space, times px(10).
                // A token such as "return" moves x by 7 × px(10).
                x += (int(token.size()) + 1) * px(10);
            }
        }
    }
};

} // namespace tessaloom::test
