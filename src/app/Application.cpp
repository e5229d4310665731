// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/EditorWindows.h"
#include "app/TrayItem.h"
#include "capture/CaptureService.h"
#include "history/HistoryWindow.h"
#include "platform/ScreenBackend.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/CaptureStore.h"
#include "ui/Alert.h"
#include "ui/Autostart.h"
#include "ui/SettingsWindow.h"

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QDesktopServices>
#include <QScreen>
#include <QUrl>

#include <cstdio>

namespace tessaloom {
namespace {

void centre(QWidget &window)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - QPoint(window.width() / 2, window.height() / 2));
}

void bringForward(QWidget &window)
{
    window.showNormal();
    window.raise();
    window.activateWindow();
}

} // namespace

Application::Application(QObject *parent)
    : QObject(parent), preferences_(AppPreferences::forUser()), backend_(ScreenBackend::create()),
      capture_(std::make_unique<CaptureService>(*backend_))
{}

Application::~Application()
{
    // Editors commit into the store, so they go before it.
    editors_.reset();
    delete history_.data();
    delete settings_.data();
}

CaptureStore &Application::store()
{
    if (!store_) {
        store_ = std::make_unique<CaptureStore>(std::nullopt, *preferences_);
        editors_ = std::make_unique<EditorWindows>(*store_);
    }
    return *store_;
}

void Application::launch()
{
    tray_ = std::make_unique<TrayItem>();
    connect(tray_.get(), &TrayItem::triggered, this, &Application::run);
    if (!TrayItem::available())
        std::fputs("tessaloom: this desktop shows no tray items; use the history window, the command line "
                   "(tessaloom --help) or the shortcuts.\n",
                   stderr);
    showHistory();
}

void Application::run(AppCommand command)
{
    switch (command) {
    case AppCommand::show:
    case AppCommand::history:
        showHistory();
        break;
    case AppCommand::region:
    case AppCommand::window:
    case AppCommand::display:
        take(command);
        break;
    case AppCommand::record:
        recordScreen();
        break;
    case AppCommand::settings:
        showSettings();
        break;
    case AppCommand::quit:
        quit();
        break;
    }
}

QList<QWidget *> Application::visibleWindows() const
{
    QList<QWidget *> visible;
    for (QWidget *window : {static_cast<QWidget *>(history_.data()), static_cast<QWidget *>(settings_.data())})
        if (window && window->isVisible())
            visible.append(window);
    if (editors_)
        visible.append(editors_->visibleWindows());
    return visible;
}

QCoro::Task<> Application::take(AppCommand mode)
{
    if (capturing_ || quitting_ || recordingState() != RecordingState::idle)
        co_return;
    capturing_ = true;
    QPointer<Application> self(this);
    QList<QPointer<QWidget>> hidden;
    for (QWidget *window : visibleWindows()) {
        hidden.append(window);
        window->hide();
    }
    if (!hidden.isEmpty()) {
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(hidePause);
        co_await pause;
        if (!self)
            co_return;
    }
    const QString modeText = mode == AppCommand::region   ? QStringLiteral("region")
                             : mode == AppCommand::window ? QStringLiteral("window")
                                                          : QStringLiteral("display");
    const Result<std::optional<QImage>> captured = co_await capture_->capture(modeText);
    if (!self)
        co_return;
    for (const QPointer<QWidget> &window : hidden)
        if (window)
            window->show();
    if (!captured) {
        showAlert(captured.error().description);
    } else if (captured->has_value()) {
        const Result<CaptureRecord> added = store().add(**captured);
        if (!added)
            showAlert(added.error().description);
        else
            open(*added);
    }
    if (self)
        capturing_ = false;
}

void Application::recordScreen()
{
    if (capturing_)
        return;
    showAlert(QStringLiteral("Screen recording from the tray comes with the next version; "
                             "\"tessaloom --recording-smoke 10\" proves recording works here."));
}

void Application::showHistory()
{
    if (recordingState() != RecordingState::idle && recordingState() != RecordingState::awaitingSave)
        return;
    if (!history_) {
        HistoryWindow::Actions actions;
        actions.record = [this] { recordScreen(); };
        actions.capture = [this] { take(AppCommand::region); };
        actions.open = [this](const CaptureRecord &record) { open(record); };
        history_ = new HistoryWindow(store(), actions);
        centre(*history_);
    }
    bringForward(*history_);
}

void Application::showSettings()
{
    if (recordingState() != RecordingState::idle && recordingState() != RecordingState::awaitingSave)
        return;
    settleEditors();
    if (!settings_) {
        SettingsWindow::Actions actions;
        actions.openDownloads = [] { QDesktopServices::openUrl(QUrl::fromLocalFile(CapturePaths::downloadsFolder())); };
        actions.configureShortcuts = [] {
            showAlert(QStringLiteral("Global shortcuts cannot be configured in this version yet."));
        };
        actions.startsAtLogin = [] { return Autostart::isEnabled(); };
        actions.setStartAtLogin = [](bool on) -> std::optional<QString> {
            const Result<void> done = Autostart::setEnabled(on, QCoreApplication::applicationFilePath());
            if (!done)
                return done.error().description;
            return std::nullopt;
        };
        settings_ = new SettingsWindow(*preferences_, actions);
        centre(*settings_);
    }
    bringForward(*settings_);
}

void Application::open(const CaptureRecord &record)
{
    store();
    if (const Result<void> opened = editors_->open(record); !opened)
        showAlert(opened.error().description);
}

void Application::settleEditors()
{
    if (editors_)
        editors_->settleAll();
}

QCoro::Task<> Application::quit()
{
    if (quitting_)
        co_return;
    quitting_ = true;
    settleEditors();
    // Closing the editors commits once more and lets each window go before the store.
    editors_.reset();
    QCoreApplication::exit(0);
    co_return;
}

} // namespace tessaloom
