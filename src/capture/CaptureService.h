// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/RegionSelector.h"
#include "platform/ScreenBackend.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QScreen;

namespace tessaloom {

// Takes one screenshot on request: a region the user drags, a window or a display
// chosen from a list. One instance per process, created by the application delegate and
// used on the GUI thread only; the delegate runs one capture at a time.
//
// The flow follows the backend's capabilities. A backend with a picker of its own (the
// Wayland portal) is simply asked for the user's choice: it shows its own dialog and
// decides what the image holds, so our chooser and overlay are not shown and our
// windows stay where they are. Otherwise we choose: the region overlay, or our chooser
// over the backend's list of windows or displays. The application's own windows are
// kept out (HiddenWindows): they are left out of the window list (by process id and by
// window id); every visible window of this process is hidden from the start of the
// capture, before any picture of the screen is taken, and what shows meanwhile (the
// overlays, the chooser) before the grab; each time the screen is given the pause to
// show what they covered. Hidden windows come back when the capture ends, on every
// path.
class CaptureService : public QObject {
    Q_OBJECT
public:
    // Asks the user to pick one of `items` under `title`: the chosen index, or nothing
    // when the user cancelled. Called on the GUI thread, in the middle of a capture.
    using Chooser = std::function<std::optional<int>(const QString &title, const QStringList &items)>;

    // `backend` must outlive the service. The chooser is the modal ChooserDialog.
    explicit CaptureService(ScreenBackend &backend, QObject *parent = nullptr);
    ~CaptureService() override;

    // Replaces the chooser (tests answer it directly); an empty one restores the dialog.
    void setChooser(Chooser chooser);

    // The image is in device pixels; nothing (without error) means the user cancelled
    // or refused the backend's consent. `ourWindows` are the caller's windows in the
    // order they are to come back (the last on top); other windows of ours come back
    // beneath them.
    QCoro::Task<Result<std::optional<QImage>>> capture(CaptureMode mode, QList<QWidget *> ourWindows = {});

    // Covers every screen and waits for a dragged rectangle (global points).
    // The user's choice on the overlays; nothing when cancelled or refused. Fails
    // only when no screen could be offered because none of them may be captured.
    QCoro::Task<Result<std::optional<RegionChoice>>> selectRegion();

    // The overlays of the selection in progress; empty otherwise.
    QList<QPointer<RegionWindow>> selecting() const;

private:
    using Outcome = Result<std::optional<QImage>>;

    // Makes sure capture is allowed, asking for consent where the backend needs it.
    // Nothing when the user refused.
    QCoro::Task<Result<bool>> ensureAccess();
    QCoro::Task<Outcome> captureThroughBackendPicker(CaptureMode mode);
    QCoro::Task<Outcome> captureWithOurChooser(CaptureMode mode);
    QCoro::Task<Outcome> captureRegion();
    QCoro::Task<Outcome> captureWindow();
    QCoro::Task<Outcome> captureDisplay();
    // Hides what of this process shows now, waits, captures, and shows it again. (A
    // plain value rather than a callable: GCC 12 destroys callable temporaries passed
    // into coroutines twice.)
    QCoro::Task<Outcome> grabAfterPause(CaptureRequest request);

    ScreenBackend &backend_;
    Chooser chooser_;
    QPointer<RegionSelector> selector_;
};

// The backend display that shows `screen`: same name, else same geometry.
std::optional<DisplayInfo> displayForScreen(const std::vector<DisplayInfo> &displays, const QScreen *screen);

} // namespace tessaloom
