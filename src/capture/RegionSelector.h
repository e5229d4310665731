// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QScreen>

#include <optional>

namespace tessaloom {

class RegionWindow;

// One screen to cover during a selection.
struct RegionTarget {
    QScreen *screen = nullptr;
    // The area the overlay covers, in global points (normally the screen's geometry).
    QRect geometry;
    // The screen's pixels before the overlay appeared, dimmed as its background.
    QImage backdrop;
};

// The result of a selection: where the user dragged, in global points.
struct RegionChoice {
    QPointer<QScreen> screen;
    QRectF rect;
};

// One region selection across all screens: shows an overlay per target, and completes
// once, with the first overlay that reports (a drag of at least 2 × 2 points, or a
// cancel by Escape, click or thin drag on any screen). All overlays are closed before
// `completed` is emitted. Lives on the GUI thread; the capture service owns it for
// the duration of one selection.
class RegionSelector : public QObject {
    Q_OBJECT
public:
    explicit RegionSelector(QList<RegionTarget> targets, QObject *parent = nullptr);
    ~RegionSelector() override;

    // Shows the overlays and gives the one under the pointer the keyboard.
    void start();

    bool isDone() const { return done_; }
    const std::optional<RegionChoice> &result() const { return result_; }
    // The overlays while the selection runs; empty before start() and after completion.
    QList<QPointer<RegionWindow>> windows() const { return windows_; }

signals:
    void completed();

private:
    void complete(std::optional<RegionChoice> choice);

    QList<RegionTarget> targets_;
    QList<QPointer<RegionWindow>> windows_;
    std::optional<RegionChoice> result_;
    bool done_ = false;
};

} // namespace tessaloom
