// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaloom {

// The kind texts of the marks the program creates and draws, for code that names a kind;
// what each kind is and does is its row in annotation/MarkKinds. A record may hold other
// kind texts (written elsewhere); those marks are kept and saved back unchanged.
namespace MarkKind {
inline const QString arrow = QStringLiteral("arrow");
inline const QString rectangle = QStringLiteral("rectangle");
inline const QString pen = QStringLiteral("pen");
inline const QString text = QStringLiteral("text");
inline const QString blur = QStringLiteral("blur");
} // namespace MarkKind

// Exact comparison of geometry: Qt's own operators on QPointF and QRectF are fuzzy,
// while marks and snapshots compare by value (a NaN equals nothing).
bool exactlyEqual(const QPointF &a, const QPointF &b);
bool exactlyEqual(const QRectF &a, const QRectF &b);
bool exactlyEqual(const std::optional<QRectF> &a, const std::optional<QRectF> &b);

// One annotation over a capture. Every coordinate, width and size is in the pixel
// space of the capture's original image, origin top-left, y downward.
struct Mark {
    QUuid id = QUuid::createUuid();
    QString kind;
    std::vector<QPointF> points;
    // Red, green, blue, alpha in sRGB, each 0...1.
    std::vector<double> color = defaultColor();
    double width = 0;
    QString text;
    std::optional<double> textBoxWidth;
    std::optional<double> fontSize;

    static std::vector<double> defaultColor() { return {1.0, 0.23, 0.18, 1.0}; }

    // The smallest rectangle holding every point; the zero rectangle at the origin
    // when there are none.
    QRectF bounds() const;

    bool operator==(const Mark &other) const;
};

} // namespace tessaloom
