// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorStyle.h"

#include "annotation/MarkKinds.h"
#include "annotation/TextLayout.h"

#include <cmath>
#include <limits>

namespace tessaloom {
namespace {

// Four sRGB components; anything missing comes from the default mark colour.
std::vector<double> fourComponents(std::vector<double> components)
{
    const std::vector<double> fallback = Mark::defaultColor();
    components.resize(4, std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < 4; ++i)
        if (!std::isfinite(components[i]))
            components[i] = fallback[i];
    return components;
}

} // namespace

EditorStyle::EditorStyle(QObject *parent) : QObject(parent), color_(Mark::defaultColor()) {}

void EditorStyle::setTool(Tool tool)
{
    if (tool == tool_)
        return;
    tool_ = tool;
    emit toolChanged();
}

QColor EditorStyle::color() const
{
    return QColor::fromRgbF(float(color_[0]), float(color_[1]), float(color_[2]), float(color_[3]));
}

void EditorStyle::setColor(const QColor &color)
{
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::red);
    setColorComponents({rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()});
}

void EditorStyle::setColorComponents(std::vector<double> components)
{
    components = fourComponents(std::move(components));
    if (components == color_)
        return;
    color_ = std::move(components);
    emit styleChanged();
}

void EditorStyle::setWidth(double width)
{
    if (width == width_ || !std::isfinite(width))
        return;
    width_ = width;
    emit styleChanged();
}

void EditorStyle::setFontSize(double size)
{
    if (!std::isfinite(size) || size == fontSize_)
        return;
    fontSize_ = size;
    emit styleChanged();
}

void EditorStyle::resetFontSize(double size)
{
    if (std::isfinite(size))
        fontSize_ = size;
    emit styleChanged();
}

Mark EditorStyle::mark(std::vector<QPointF> points) const
{
    Mark mark;
    mark.kind = markKind(tool_);
    mark.points = std::move(points);
    mark.color = color_;
    mark.width = width_;
    mark.text = QStringLiteral("Text");
    if (tool_.kind() && tool_.kind()->usesTextStyle)
        mark.fontSize = fontSize_;
    return mark;
}

void EditorStyle::load(const Mark &mark)
{
    color_ = fourComponents(mark.color);
    width_ = mark.width;
    // Only a text has a size of its own: a selected stroke leaves the text size as the
    // last text set it, so the next text is not sized after an arrow's width.
    if (MarkKinds::of(mark).usesTextStyle)
        fontSize_ = TextLayout::effectiveFontSize(mark);
    emit styleChanged();
}

} // namespace tessaloom
