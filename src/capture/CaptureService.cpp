// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureService.h"

#include "capture/CaptureError.h"
#include "capture/CaptureRules.h"
#include "capture/ChooserDialog.h"
#include "capture/HiddenWindows.h"
#include "capture/RegionWindow.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace tessaloom {

namespace {

// Window ids of this process's native top-level windows, whatever their process id
// property says (a window may carry none).
QSet<quint64> ownWindowIds()
{
    QSet<quint64> ids;
    const auto windows = QGuiApplication::allWindows();
    for (QWindow *window : windows)
        if (window->handle())
            ids.insert(window->winId());
    return ids;
}

} // namespace

std::optional<DisplayInfo> displayForScreen(const std::vector<DisplayInfo> &displays, const QScreen *screen)
{
    if (!screen)
        return std::nullopt;
    for (const DisplayInfo &display : displays)
        if (display.name == screen->name())
            return display;
    const double scale = screen->devicePixelRatio();
    const QRect geometry = screen->geometry();
    const QRect pixels(QPoint(qRound(geometry.x() * scale), qRound(geometry.y() * scale)),
                       QSize(qRound(geometry.width() * scale), qRound(geometry.height() * scale)));
    for (const DisplayInfo &display : displays)
        if (display.pixelGeometry == pixels)
            return display;
    return std::nullopt;
}

CaptureService::CaptureService(ScreenBackend &backend, QObject *parent)
    : QObject(parent), backend_(backend), chooser_(&ChooserDialog::ask)
{}

CaptureService::~CaptureService() = default;

void CaptureService::setChooser(Chooser chooser)
{
    chooser_ = chooser ? std::move(chooser) : Chooser(&ChooserDialog::ask);
}

QList<QPointer<RegionWindow>> CaptureService::selecting() const
{
    return selector_ ? selector_->windows() : QList<QPointer<RegionWindow>>();
}

QCoro::Task<CaptureService::Outcome> CaptureService::capture(CaptureMode mode, QList<QWidget *> ourWindows)
{
    QPointer<CaptureService> self(this);
    const ScreenCapabilities can = backend_.capabilities();
    // A backend with a picker of its own shows the desktop's dialog over our windows and
    // decides what the picture shows: nothing of ours is hidden for it. Otherwise none
    // of our windows may show in any picture of the screen, the overlay's backdrop
    // included.
    HiddenWindows hidden;
    if (!can.hasOwnPicker && hidden.hideOurs(ourWindows)) {
        co_await hidden.settle();
        if (!self)
            co_return std::nullopt;
    }
    // Where windows cannot be listed (Wayland), the desktop's own dialog picks one; that
    // dialog is the consent, so none is asked for beforehand.
    if (mode == CaptureMode::window && !can.listsWindows && can.picksWindows)
        co_return co_await captureThroughBackendPicker(mode);
    // (Awaited apart: GCC 12 cannot compile a co_await inside CO_TRY.)
    auto access = co_await ensureAccess();
    const bool allowed = CO_TRY(std::move(access));
    if (!self || !allowed)
        co_return std::nullopt;
    if (backend_.capabilities().hasOwnPicker)
        co_return co_await captureThroughBackendPicker(mode);
    co_return co_await captureWithOurChooser(mode);
}

QCoro::Task<Result<bool>> CaptureService::ensureAccess()
{
    // Where the desktop asks for consent, a refusal is the user's answer, not a failure.
    auto granted = co_await backend_.ensureAccess();
    if (!granted && backend_.capabilities().needsConsent
        && hasScreenCode(granted.error(), ScreenErrorCode::consentDenied))
        co_return false;
    CO_TRY(std::move(granted));
    co_return true;
}

QCoro::Task<CaptureService::Outcome> CaptureService::captureThroughBackendPicker(CaptureMode mode)
{
    // The backend asks the user what to capture and knows what the image may show, so
    // no chooser or overlay of ours is shown, and nothing more hidden.
    const CaptureRequest request = CaptureRequest::userChoice(mode);
    co_return co_await backend_.capture(request);
}

QCoro::Task<CaptureService::Outcome> CaptureService::captureWithOurChooser(CaptureMode mode)
{
    const ScreenCapabilities can = backend_.capabilities();
    switch (mode) {
    case CaptureMode::region:
        if (!can.listsDisplays)
            co_return fail(makeError(CaptureError::notSupported));
        co_return co_await captureRegion();
    case CaptureMode::window:
        if (!can.listsWindows)
            co_return fail(makeError(CaptureError::notSupported));
        co_return co_await captureWindow();
    case CaptureMode::display:
        break;
    }
    if (!can.listsDisplays)
        co_return fail(makeError(CaptureError::notSupported));
    co_return co_await captureDisplay();
}

QCoro::Task<CaptureService::Outcome> CaptureService::captureRegion()
{
    QPointer<CaptureService> self(this);
    const std::vector<DisplayInfo> displays = CO_TRY(backend_.displays());
    auto selected = co_await selectRegion();
    const std::optional<RegionChoice> choice = CO_TRY(std::move(selected));
    // The screen may have gone while the user was dragging.
    if (!self || !choice || !choice->screen)
        co_return std::nullopt;
    const auto display = displayForScreen(displays, choice->screen);
    if (!display)
        co_return std::nullopt;
    const QRect pixels =
        CaptureRules::pixelRect(choice->rect, choice->screen->geometry(), choice->screen->devicePixelRatio())
            .intersected(QRect(QPoint(0, 0), display->pixelGeometry.size()));
    if (pixels.isEmpty())
        co_return std::nullopt;
    const CaptureRequest request = CaptureRequest::displayArea(display->id, pixels);
    co_return co_await grabAfterPause(request);
}

QCoro::Task<CaptureService::Outcome> CaptureService::captureWindow()
{
    QPointer<CaptureService> self(this);
    std::vector<WindowInfo> windows = CO_TRY(backend_.windows());
    // The backend lists bottom first; the chooser starts with the front-most window,
    // the one the user most likely means.
    std::reverse(windows.begin(), windows.end());
    const auto offered = CaptureRules::capturableWindows(windows, QCoreApplication::applicationPid(), ownWindowIds());
    if (offered.empty())
        co_return fail(makeError(CaptureError::noWindows));
    QStringList items;
    for (const WindowInfo &window : offered)
        items << CaptureRules::windowItem(window);
    const auto chosen = chooser_(QStringLiteral("Capture Window"), items);
    // The chooser ran a nested event loop, in which anything may have happened.
    if (!self || !chosen || *chosen < 0 || size_t(*chosen) >= offered.size())
        co_return std::nullopt;
    const CaptureRequest request = CaptureRequest::window(offered[size_t(*chosen)].id);
    co_return co_await grabAfterPause(request);
}

QCoro::Task<CaptureService::Outcome> CaptureService::captureDisplay()
{
    QPointer<CaptureService> self(this);
    const std::vector<DisplayInfo> displays = CO_TRY(backend_.displays());
    if (displays.empty())
        co_return fail(makeError(CaptureError::noWindows));
    QStringList items;
    for (size_t i = 0; i < displays.size(); ++i)
        items << CaptureRules::displayItem(int(i), displays[i]);
    const auto chosen = chooser_(QStringLiteral("Capture Display"), items);
    if (!self || !chosen || *chosen < 0 || size_t(*chosen) >= displays.size())
        co_return std::nullopt;
    const DisplayInfo &display = displays[size_t(*chosen)];
    const CaptureRequest request =
        CaptureRequest::displayArea(display.id, QRect(QPoint(0, 0), display.pixelGeometry.size()));
    co_return co_await grabAfterPause(request);
}

QCoro::Task<CaptureService::Outcome> CaptureService::grabAfterPause(CaptureRequest request)
{
    QPointer<CaptureService> self(this);
    // The overlay or chooser that led here has just closed, and our other windows go
    // now: a picture of the screen kept from before is not what is on it.
    request.changedAt = std::chrono::steady_clock::now();
    // A root grab sees whatever is on screen, so no window of ours may be there; the
    // pause is kept even where nothing is left to hide, as the overlay or chooser that
    // led here has just closed.
    HiddenWindows hidden;
    hidden.hideOurs();
    co_await hidden.settle();
    if (!self)
        co_return std::nullopt;
    Outcome outcome = co_await backend_.capture(request);
    // A null image is no capture at all.
    if (outcome && *outcome && (*outcome)->isNull())
        outcome = std::nullopt;
    co_return outcome;
}

QCoro::Task<Result<std::optional<RegionChoice>>> CaptureService::selectRegion()
{
    QPointer<CaptureService> self(this);
    QList<RegionTarget> targets;
    const auto displays = backend_.displays();
    const auto screens = QGuiApplication::screens();
    std::optional<Error> unshared;
    // Each overlay shows its screen as it was, dimmed: a backdrop the user drags on.
    for (QScreen *screen : screens) {
        RegionTarget target{screen, screen->geometry(), {}};
        const auto display = displays ? displayForScreen(*displays, screen) : std::nullopt;
        // A screen the backend does not offer (one the user did not share) gets no
        // overlay: nothing dragged there could be captured.
        if (displays && !display)
            continue;
        if (display) {
            const CaptureRequest request =
                CaptureRequest::displayArea(display->id, QRect(QPoint(0, 0), display->pixelGeometry.size()));
            auto image = co_await backend_.capture(request);
            if (!self)
                co_return std::optional<RegionChoice>();
            // The user refused to share the screen: nothing to select on.
            if (image && !*image)
                co_return std::optional<RegionChoice>();
            // A display the user did not share (Wayland asks which ones) cannot be
            // captured, so it gets no overlay.
            if (!image && hasScreenCode(image.error(), ScreenErrorCode::noSuchDisplay)) {
                if (!unshared)
                    unshared = image.error();
                continue;
            }
            if (image)
                target.backdrop = std::move(**image);
        }
        targets.append(std::move(target));
    }
    // Without a screen there is nothing to select on, and nothing would ever complete.
    if (targets.isEmpty()) {
        if (unshared)
            co_return fail(std::move(*unshared));
        co_return std::optional<RegionChoice>();
    }
    auto *selector = new RegionSelector(std::move(targets), this);
    selector_ = selector;
    selector->start();
    co_await qCoro(selector, &RegionSelector::completed);
    if (!self)
        co_return std::optional<RegionChoice>();
    std::optional<RegionChoice> result = selector->result();
    selector->deleteLater();
    co_return result;
}

} // namespace tessaloom
