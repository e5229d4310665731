// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/Tool.h"
#include "record/Mark.h"

#include <QColor>
#include <QObject>

#include <vector>

namespace tessaloom {

// What the toolbar shows: the current tool and the style new marks get (colour, stroke
// width, font size). Selecting a mark loads its style here; Apply Style takes it back.
// It knows nothing of the document.
//
// Owned by the EditorModel and used on the GUI thread only.
class EditorStyle : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessaloom::Tool tool READ tool NOTIFY toolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY styleChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY styleChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY styleChanged)

public:
    explicit EditorStyle(QObject *parent = nullptr);

    Tool tool() const { return tool_; }
    void setTool(Tool tool);
    // The current colour as four sRGB components, exactly as new marks store it.
    const std::vector<double> &colorComponents() const { return color_; }
    QColor color() const;
    void setColor(const QColor &color);
    void setColorComponents(std::vector<double> components);
    double width() const { return width_; }
    void setWidth(double width);
    double fontSize() const { return fontSize_; }
    // Ignores a size that is not a number.
    void setFontSize(double size);
    // Sets the size and tells the controls even when it did not change, so that a
    // control the user moved springs back to it.
    void resetFontSize(double size);

    // A new mark of the current tool and style through `points`.
    Mark mark(std::vector<QPointF> points) const;
    // Takes the style of `mark`, as selecting it shows.
    void load(const Mark &mark);

signals:
    void toolChanged();
    void styleChanged();

private:
    Tool tool_ = Tool::select;
    std::vector<double> color_;
    double width_ = 4.0;
    double fontSize_ = 24.0;
};

} // namespace tessaloom
