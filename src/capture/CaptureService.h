// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/RegionSelector.h"
#include "platform/ScreenBackend.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace tessaloom {

// Takes one screenshot on request: a region the user drags, a window or a display
// chosen from a list. One instance per process, created by the application delegate and
// used on the GUI thread only; the delegate runs one capture at a time.
//
// The application's own windows never appear: they are left out of the window list (by
// process id and by window id) and, for display and region captures, every visible
// window of this process, the overlays included, is hidden before the grab and the
// server given the pause to repaint what they covered; hidden windows come back after.
class CaptureService : public QObject {
    Q_OBJECT
public:
    // `backend` must outlive the service.
    explicit CaptureService(ScreenBackend &backend, QObject *parent = nullptr);
    ~CaptureService() override;

    // "region", "window" or anything else for a display. The image is in device
    // pixels; nothing (without error) means the user cancelled.
    QCoro::Task<Result<std::optional<QImage>>> capture(QString mode);

    // A modal chooser with the buttons "Capture" and "Cancel"; the chosen index, or
    // nothing on "Cancel".
    std::optional<int> choose(const QString &title, const QStringList &items);

    // Covers every screen and waits for a dragged rectangle (global points).
    QCoro::Task<std::optional<RegionChoice>> selectRegion();

    // The overlays of the selection in progress; empty otherwise.
    QList<QPointer<RegionWindow>> selecting() const;

    // The pause before the grab, for the screen to settle once the chooser or the
    // overlays are gone.
    static constexpr std::chrono::milliseconds kSettlePause{180};

private:
    QCoro::Task<Result<std::optional<QImage>>> modern(QString mode);
    QCoro::Task<Result<std::optional<QImage>>> captureRegion();
    QCoro::Task<Result<std::optional<QImage>>> captureWindow();
    QCoro::Task<Result<std::optional<QImage>>> captureDisplay();
    // What to grab: a window, or a rectangle of a display in its pixels.
    struct GrabTarget {
        quint32 display = 0;
        QRect rect;
        std::optional<quint64> window;
    };
    // Hides this process's windows, waits, grabs, and shows them again. (A plain value
    // rather than a callable: GCC 12 destroys callable temporaries passed into
    // coroutines twice.)
    QCoro::Task<Result<std::optional<QImage>>> grabAfterPause(GrabTarget target);

    ScreenBackend &backend_;
    QPointer<RegionSelector> selector_;
};

// The backend display that shows `screen`: same name, else same geometry.
std::optional<DisplayInfo> displayForScreen(const std::vector<DisplayInfo> &displays, const QScreen *screen);

} // namespace tessaloom
