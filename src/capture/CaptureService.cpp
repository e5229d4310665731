// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureService.h"

#include "capture/CaptureError.h"
#include "capture/CaptureRules.h"
#include "capture/RegionWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tessaloom {

namespace {

using Outcome = Result<std::optional<QImage>>;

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

CaptureService::CaptureService(ScreenBackend &backend, QObject *parent) : QObject(parent), backend_(backend) {}

CaptureService::~CaptureService() = default;

QList<QPointer<RegionWindow>> CaptureService::selecting() const
{
    return selector_ ? selector_->windows() : QList<QPointer<RegionWindow>>();
}

QCoro::Task<Outcome> CaptureService::capture(QString mode)
{
    // X11 has no consent step: screen capture is allowed when the display can be
    // reached and read, and when it cannot, the backend's error says why.
    if (auto allowed = backend_.preflight(); !allowed)
        co_return fail(allowed.error());
    co_return co_await modern(std::move(mode));
}

QCoro::Task<Outcome> CaptureService::modern(QString mode)
{
    if (mode == QLatin1String("region"))
        co_return co_await captureRegion();
    if (mode == QLatin1String("window"))
        co_return co_await captureWindow();
    co_return co_await captureDisplay();
}

QCoro::Task<Outcome> CaptureService::captureRegion()
{
    QPointer<CaptureService> self(this);
    auto displays = backend_.displays();
    if (!displays)
        co_return fail(displays.error());
    const std::optional<RegionChoice> choice = co_await selectRegion();
    // The screen may have gone while the user was dragging.
    if (!self || !choice || !choice->screen)
        co_return std::nullopt;
    const auto display = displayForScreen(*displays, choice->screen);
    if (!display)
        co_return std::nullopt;
    const QRect pixels =
        CaptureRules::pixelRect(choice->rect, choice->screen->geometry(), choice->screen->devicePixelRatio())
            .intersected(QRect(QPoint(0, 0), display->pixelGeometry.size()));
    if (pixels.isEmpty())
        co_return std::nullopt;
    const GrabTarget target{display->id, pixels, std::nullopt};
    co_return co_await grabAfterPause(target);
}

QCoro::Task<Outcome> CaptureService::captureWindow()
{
    QPointer<CaptureService> self(this);
    auto windows = backend_.windows();
    if (!windows)
        co_return fail(windows.error());
    // The backend lists bottom first; the chooser starts with the front-most window,
    // the one the user most likely means.
    std::reverse(windows->begin(), windows->end());
    const auto offered = CaptureRules::capturableWindows(*windows, QCoreApplication::applicationPid(), ownWindowIds());
    if (offered.empty())
        co_return fail(makeError(CaptureError::noWindows));
    QStringList items;
    for (const WindowInfo &window : offered)
        items << CaptureRules::windowItem(window);
    const auto chosen = choose(QStringLiteral("Capture Window"), items);
    // The chooser ran a nested event loop, in which anything may have happened.
    if (!self || !chosen)
        co_return std::nullopt;
    const GrabTarget target{0, QRect(), offered[size_t(*chosen)].id};
    co_return co_await grabAfterPause(target);
}

QCoro::Task<Outcome> CaptureService::captureDisplay()
{
    QPointer<CaptureService> self(this);
    auto displays = backend_.displays();
    if (!displays)
        co_return fail(displays.error());
    if (displays->empty())
        co_return fail(makeError(CaptureError::noWindows));
    QStringList items;
    for (size_t i = 0; i < displays->size(); ++i)
        items << CaptureRules::displayItem(int(i), (*displays)[i]);
    const auto chosen = choose(QStringLiteral("Capture Display"), items);
    if (!self || !chosen)
        co_return std::nullopt;
    const DisplayInfo &display = (*displays)[size_t(*chosen)];
    const GrabTarget target{display.id, QRect(QPoint(0, 0), display.pixelGeometry.size()), std::nullopt};
    co_return co_await grabAfterPause(target);
}

QCoro::Task<Outcome> CaptureService::grabAfterPause(GrabTarget target)
{
    QPointer<CaptureService> self(this);
    // A root grab sees whatever is on screen, so no window of ours may be there. The
    // tray icon stays: it lives in the panel, and hiding it would undock it.
    QList<QPointer<QWidget>> hidden;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        const Qt::WindowType type = widget->windowType();
        const bool window =
            type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet || type == Qt::Drawer;
        if (window && widget->isVisible() && !widget->inherits("QSystemTrayIconSys")) {
            hidden.append(widget);
            widget->hide();
        }
    }
    // The pause lets the server and the other clients repaint what our windows covered.
    co_await QCoro::sleepFor(kSettlePause);
    Outcome outcome = std::nullopt;
    if (self) {
        Result<QImage> image = target.window ? backend_.grabWindow(*target.window, false)
                                             : backend_.grabDisplay(target.display, target.rect, false);
        if (!image)
            outcome = fail(image.error());
        else if (!image->isNull())
            outcome = std::move(*image);
    }
    for (const auto &widget : std::as_const(hidden))
        if (widget)
            widget->show();
    co_return outcome;
}

QCoro::Task<std::optional<RegionChoice>> CaptureService::selectRegion()
{
    QPointer<CaptureService> self(this);
    QList<RegionTarget> targets;
    const auto displays = backend_.displays();
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        RegionTarget target{screen, screen->geometry(), {}};
        if (displays)
            if (const auto display = displayForScreen(*displays, screen))
                if (auto image =
                        backend_.grabDisplay(display->id, QRect(QPoint(0, 0), display->pixelGeometry.size()), false))
                    target.backdrop = std::move(*image);
        targets.append(std::move(target));
    }
    // Without a screen there is nothing to select on, and nothing would ever complete.
    if (targets.isEmpty())
        co_return std::nullopt;
    auto *selector = new RegionSelector(std::move(targets), this);
    selector_ = selector;
    selector->start();
    co_await qCoro(selector, &RegionSelector::completed);
    if (!self)
        co_return std::nullopt;
    const auto result = selector->result();
    selector->deleteLater();
    co_return result;
}

std::optional<int> CaptureService::choose(const QString &title, const QStringList &items)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Tessaloom"));
    dialog.setObjectName(QStringLiteral("captureChooser"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *message = new QLabel(title, &dialog);
    message->setTextFormat(Qt::PlainText);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    auto *list = new QComboBox(&dialog);
    list->addItems(items);
    list->setMinimumWidth(460);
    list->setCurrentIndex(0);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *captureButton = buttons->addButton(QStringLiteral("Capture"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    captureButton->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted || list->currentIndex() < 0)
        return std::nullopt;
    return list->currentIndex();
}

} // namespace tessaloom
