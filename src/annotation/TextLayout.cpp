// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/TextLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>

namespace tessaloom::TextLayout {
namespace {

// QFont only takes whole pixel sizes, while marks may have fractional font sizes. A
// layout device of exactly 72 dots per inch makes one point one pixel, so fonts are sized
// in points on it and every document measures in image pixels whatever it is drawn on.
QPaintDevice *pixelSizedDevice()
{
    // Only its metrics are ever read, so sharing it between documents and threads is safe.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        const int dotsPerMeter = qRound(72 / 0.0254);
        image.setDotsPerMeterX(dotsPerMeter);
        image.setDotsPerMeterY(dotsPerMeter);
        return image;
    }();
    return &device;
}

bool isBoxed(const Mark &mark) { return mark.textBoxWidth.has_value(); }

double boxWidth(const Mark &mark)
{
    const double w = mark.textBoxWidth.value_or(1);
    return std::isnan(w) ? 1.0 : std::max(w, 1.0);
}

// One line of the font: the height of an empty box.
double lineHeight(const QFont &font) { return QFontMetricsF(font, pixelSizedDevice()).lineSpacing(); }

QSizeF measured(const Mark &mark)
{
    const std::unique_ptr<QTextDocument> document = make(mark);
    const QSizeF laidOut = document->documentLayout()->documentSize();
    if (!isBoxed(mark))
        return QSizeF(std::max(laidOut.width(), 1.0), std::max(laidOut.height(), 1.0));
    const double height = std::max(lineHeight(document->defaultFont()), laidOut.height());
    return QSizeF(boxWidth(mark), std::ceil(height));
}

// Geometry measures the same text many times during a drag, and building a document
// for each call is the costly part, so recent measures are kept. The key holds
// everything the size depends on, the system font included.
class SizeCache {
public:
    QSizeF size(const Mark &mark)
    {
        Key key{mark.text, effectiveFontSize(mark), mark.textBoxWidth,
                QFontDatabase::systemFont(QFontDatabase::GeneralFont).key()};
        {
            const std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->first == key) {
                    entries_.splice(entries_.begin(), entries_, it);
                    return it->second;
                }
            }
        }
        const QSizeF result = measured(mark);
        const std::lock_guard lock(mutex_);
        entries_.emplace_front(std::move(key), result);
        if (entries_.size() > capacity)
            entries_.pop_back();
        return result;
    }

private:
    struct Key {
        QString text;
        double fontSize;
        std::optional<double> boxWidth;
        QString fontKey;
        bool operator==(const Key &) const = default;
    };
    static constexpr size_t capacity = 64;
    std::mutex mutex_;
    std::list<std::pair<Key, QSizeF>> entries_;
};

} // namespace

double effectiveFontSize(const Mark &mark) { return mark.fontSize.value_or(std::max(5 * mark.width, 16.0)); }

QFont font(const Mark &mark)
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    result.setWeight(QFont::DemiBold);
    const double size = effectiveFontSize(mark);
    // QFont refuses sizes that are not positive; such a record keeps the default size.
    result.setPointSizeF(size > 0 && std::isfinite(size) ? size : 16.0);
    return result;
}

QColor color(const Mark &mark)
{
    const std::vector<double> fallback = Mark::defaultColor();
    double components[4];
    for (size_t i = 0; i < 4; ++i) {
        const double c = i < mark.color.size() ? mark.color[i] : fallback[i];
        components[i] = std::isnan(c) ? fallback[i] : std::clamp(c, 0.0, 1.0);
    }
    return QColor::fromRgbF(float(components[0]), float(components[1]), float(components[2]), float(components[3]));
}

QTextCharFormat attributes(const Mark &mark)
{
    QTextCharFormat format;
    format.setFont(font(mark));
    format.setForeground(color(mark));
    return format;
}

std::unique_ptr<QTextDocument> make(const Mark &mark)
{
    auto document = std::make_unique<QTextDocument>();
    document->documentLayout()->setPaintDevice(pixelSizedDevice());
    document->setDocumentMargin(0);
    document->setUndoRedoEnabled(false);
    document->setDefaultFont(font(mark));

    QTextOption option = document->defaultTextOption();
    option.setWrapMode(isBoxed(mark) ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    document->setDefaultTextOption(option);
    document->setTextWidth(isBoxed(mark) ? boxWidth(mark) : -1);

    document->setPlainText(mark.text);
    // The format goes on the characters and on every block, so that text typed into the
    // document later, even into an emptied one, carries the same font and colour.
    const QTextCharFormat format = attributes(mark);
    QTextCursor cursor(document.get());
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(format);
    cursor.setBlockCharFormat(format);
    document->setUndoRedoEnabled(true);

    // Setting the block format on a layout with its own paint device leaves the layout
    // measured but not paintable (it draws nothing until something re-lays it out), so
    // the whole document is laid out afresh here.
    document->markContentsDirty(0, document->characterCount());
    document->documentLayout()->documentSize(); // lays the document out now
    return document;
}

QSizeF size(const Mark &mark)
{
    static SizeCache cache;
    return cache.size(mark);
}

void draw(QPainter &painter, const Mark &mark)
{
    if (mark.points.empty())
        return;
    const std::unique_ptr<QTextDocument> document = make(mark);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, color(mark));
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.translate(mark.points.front());
    document->documentLayout()->draw(&painter, context);
    painter.restore();
}

} // namespace tessaloom::TextLayout
