// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Application.h"

#include "app/EditorWindows.h"
#include "app/TrayItem.h"
#include "app/WindowPlacement.h"
#include "capture/CaptureService.h"
#include "history/HistoryWindow.h"
#include "history/ThumbnailCache.h"
#include "platform/ScreenBackend.h"
#include "platform/ShortcutBackend.h"
#include "record/CaptureRecord.h"
#include "shortcuts/Shortcuts.h"
#include "storage/JsonSettings.h"
#include "recording/RecordingService.h"
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/CaptureStore.h"
#include "ui/Alert.h"
#include "ui/AlertDialog.h"
#include "ui/Autostart.h"
#include "ui/RecordingAlerts.h"
#include "ui/SettingsWindow.h"

#include <QAction>
#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDesktopServices>
#include <QUrl>

#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace tessaloom {
namespace {

// Forgets which screens were shared and asks the desktop anew; a refusal is the user's
// answer, any other failure is shown.
QCoro::Task<> askScreensAgain(ScreenBackend &backend)
{
    const Result<void> asked = co_await backend.chooseScreensAgain();
    if (!asked && !hasScreenCode(asked.error(), ScreenErrorCode::consentDenied))
        showAlert(asked.error().description);
}

// A capture of a display the user did not share: the alert offers to ask again.
QCoro::Task<> alertNotShared(ScreenBackend &backend, QString text)
{
    AlertDialog alert(QStringLiteral("Tessaloom"), text,
                      {QStringLiteral("OK"), QStringLiteral("Choose Screens Again…")});
    if (co_await alert.run() == 1)
        co_await askScreensAgain(backend);
}

} // namespace

Application::Application(QObject *parent)
    : QObject(parent), preferences_(AppPreferences::forUser()), backend_(ScreenBackend::create(JsonSettings::user())),
      capture_(std::make_unique<CaptureService>(*backend_)), recordingAlerts_(std::make_unique<RecordingAlerts>()),
      recording_(std::make_unique<RecordingService>(*backend_, *preferences_, *recordingAlerts_))
{
    connect(recording_.get(), &RecordingService::changed, this, [this, last = RecordingState::idle]() mutable {
        // The moment frames begin to reach the movie, for whoever watches the terminal:
        // until then a second "record" cancels rather than stops.
        const RecordingState state = recording_->state();
        if (state == RecordingState::recording && last != RecordingState::recording)
            std::fputs("tessaloom: recording started\n", stderr);
        last = state;
        if (tray_)
            tray_->showRecording(recording_->state(), recording_->elapsed());
    });
    connect(recording_.get(), &RecordingService::windowsMayReturn, this, [this] { restoreAfterRecording(); });
    connect(recording_.get(), &RecordingService::captureRefused, this, [](const QString &text) { showAlert(text); });
}

Application::~Application()
{
    // Editors commit into the store, so they go before it.
    editors_.reset();
    delete history_.data();
    delete settings_.data();
}

void Application::openStore()
{
    CaptureStore::LegacyMigration migration{CapturePaths::legacyFolder(), CapturePaths::downloadsFolder(), {}};
    // For the end-to-end tests: the move of earlier captures waits before each entry
    // while the file this names exists, so a test can look at the application while
    // the move is under way, however fast the disk.
    if (const QString hold = qEnvironmentVariable("TESSALOOM_TEST_HOLD_MIGRATION"); !hold.isEmpty()) {
        migration.beforeEntry = [hold](const QString &, const std::stop_token &stop) {
            while (!stop.stop_requested() && QFileInfo::exists(hold))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
    }
    store_ = std::make_unique<CaptureStore>(std::move(migration), *preferences_);
    editors_ = std::make_unique<EditorWindows>(*store_);
    editors_->addWindowAction(quitAction());
}

QCoro::Task<> Application::launch()
{
    QPointer<Application> self(this);
    // Everything below works on the history: it is loaded now, and the legacy data
    // moves in on the store's worker meanwhile.
    openStore();
    tray_ = std::make_unique<TrayItem>();
    connect(tray_.get(), &TrayItem::triggered, this, &Application::run);
    if (!TrayItem::available())
        std::fprintf(stderr, "tessaloom: %s\n", qPrintable(TrayItem::noTrayMessage()));

    // The window and any leftover recording come first: finding the shortcut service
    // may start it, and binding may wait for the desktop to ask the user.
    showHistory();
    recoverRecordings();
    for (const AppCommand command : std::exchange(commandsBeforeLaunch_, {}))
        run(command);

    auto shortcutBackend = co_await ShortcutBackend::create();
    if (!self || quitting_)
        co_return;
    shortcutBackend_ = std::move(shortcutBackend);
    shortcuts_ = std::make_unique<Shortcuts>(JsonSettings::user(), *shortcutBackend_);
    connect(shortcuts_.get(), &Shortcuts::activated, this, [this](int index) {
        static constexpr AppCommand commands[] = {AppCommand::region, AppCommand::window, AppCommand::display,
                                                  AppCommand::record};
        if (index >= 0 && index < int(std::size(commands)))
            run(commands[index]);
    });
    connect(shortcuts_.get(), &Shortcuts::takenChanged, this, [this] {
        if (settings_)
            showShortcutKeys(*settings_);
    });
    if (settings_)
        showShortcutKeys(*settings_);
    QStringList shortcutProblems = co_await shortcuts_->registerAll();
    if (!self || quitting_)
        co_return;
    // Where nothing binds keys for us, an alert at every start would only repeat what
    // the settings window says: the user binds the command lines in the desktop.
    if (shortcuts_->keyChoice() == ShortcutBackend::KeyChoice::desktopCommands) {
        for (const QString &problem : std::exchange(shortcutProblems, {}))
            std::fprintf(stderr, "tessaloom: %s\n", qPrintable(problem));
    }
    if (!shortcutProblems.isEmpty())
        showAlert(shortcutProblems.join(QLatin1Char('\n')));
}

void Application::showShortcutKeys(SettingsWindow &settings) const
{
    if (shortcuts_ && shortcuts_->keyChoice() != ShortcutBackend::KeyChoice::application)
        settings.showDesktopShortcuts(shortcuts_->keyChoice() == ShortcutBackend::KeyChoice::desktop,
                                      Shortcuts::commandLines());
    else if (const std::optional<QStringList> taken = shortcuts_ ? shortcuts_->takenKeys() : std::nullopt)
        settings.showTakenKeys(*taken);
}

void Application::recoverRecordings()
{
    // Recordings of an earlier version are moved in first: so they are offered too, and
    // so a movie is never taken out of the folder while it is still being copied in.
    // A connection, not a suspended coroutine: a quit during the move drops it with us.
    if (store().migrating()) {
        connect(
            &store(), &CaptureStore::migrationFinished, this,
            [this] {
                if (!quitting_)
                    recording_->recover();
            },
            Qt::SingleShotConnection);
        return;
    }
    recording_->recover();
}

QAction *Application::quitAction()
{
    // Ctrl+Q quits from any of our windows, not only from the tray menu, which holds the
    // keys only while it is open.
    if (!quitAction_) {
        quitAction_ = new QAction(QStringLiteral("Quit Tessaloom"), this);
        quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        quitAction_->setShortcutContext(Qt::WindowShortcut);
        connect(quitAction_, &QAction::triggered, this, [this] { run(AppCommand::quit); });
    }
    return quitAction_;
}

void Application::run(AppCommand command)
{
    // A command that arrives before the history is open waits for launch().
    if (!store_) {
        commandsBeforeLaunch_.append(command);
        return;
    }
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
    const CaptureMode captureMode = mode == AppCommand::region   ? CaptureMode::region
                                    : mode == AppCommand::window ? CaptureMode::window
                                                                 : CaptureMode::display;
    // The capture keeps our windows out of its pictures and shows them again, ours in
    // this order.
    const Result<std::optional<QImage>> captured = co_await capture_->capture(captureMode, visibleWindows());
    if (!self)
        co_return;
    if (!captured && hasScreenCode(captured.error(), ScreenErrorCode::noSuchDisplay)
        && backend_->capabilities().choosesScreensAgain) {
        capturing_ = false;
        co_await alertNotShared(*backend_, captured.error().description);
        co_return;
    }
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

RecordingState Application::recordingState() const { return recording_->state(); }

void Application::recordScreen()
{
    if (capturing_)
        return;
    switch (recording_->state()) {
    case RecordingState::idle:
        if (quitting_)
            return;
        settleEditors();
        recording_->start([this] { hideForRecording(); });
        break;
    case RecordingState::awaitingSave:
        recording_->save();
        break;
    default:
        recording_->stop();
        break;
    }
}

void Application::hideForRecording() { hiddenForRecording_.hide(visibleWindows()); }

void Application::restoreAfterRecording() { hiddenForRecording_.showAgain(); }

void Application::showHistory()
{
    if (recordingState() != RecordingState::idle && recordingState() != RecordingState::awaitingSave)
        return;
    if (!history_) {
        HistoryWindow::Actions actions;
        actions.record = [this] { recordScreen(); };
        actions.capture = [this] { take(AppCommand::region); };
        actions.open = [this](const CaptureRecord &record) { open(record); };
        actions.remove = [this](const CaptureRecord &record) { remove(record); };
        history_ = new HistoryWindow(store(), actions);
        // Where there is no tray, or nothing binds keys for us, the hint says what works.
        history_->showStartHint(TrayItem::available(),
                                shortcuts_ && shortcuts_->keyChoice() != ShortcutBackend::KeyChoice::desktopCommands);
        history_->addAction(quitAction());
        centreOnScreen(*history_);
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
        actions.configureShortcuts = [this] { configureShortcuts(); };
        actions.startsAtLogin = [] { return Autostart::isEnabled(); };
        actions.setStartAtLogin = [](bool on) -> std::optional<QString> {
            const Result<void> done = Autostart::setEnabled(on);
            if (!done)
                return done.error().description;
            return std::nullopt;
        };
        if (backend_->capabilities().choosesScreensAgain)
            actions.chooseScreensAgain = [this] { askScreensAgain(*backend_); };
        settings_ = new SettingsWindow(*preferences_, actions);
        showShortcutKeys(*settings_);
        settings_->addAction(quitAction());
        centreOnScreen(*settings_);
    }
    bringForward(*settings_);
}

QCoro::Task<> Application::configureShortcuts()
{
    if (!shortcuts_) {
        showAlert(QStringLiteral("The global shortcuts are not ready yet."));
        co_return;
    }
    QPointer<Application> self(this);
    const std::optional<QStringList> problems = co_await shortcuts_->configure(settings_);
    if (self && problems && !problems->isEmpty())
        showAlert(problems->join(QLatin1Char('\n')));
}

void Application::open(const CaptureRecord &record)
{
    if (quitting_)
        return;
    if (const Result<void> opened = editors_->open(record); !opened) {
        showAlert(opened.error().description);
        return;
    }
    // The card of a record being edited is redrawn after every save; a small copy of its
    // original, made now, spares the history decoding the full picture each time.
    if (history_)
        history_->thumbnails().prepare(record);
}

void Application::remove(const CaptureRecord &record)
{
    editors_->settle(record.id);
    if (const Result<void> removed = store().remove(record.id); !removed) {
        showAlert(removed.error().description);
        return;
    }
    editors_->close(record.id);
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
    // A running recording is stopped and its movie saved first.
    QPointer<Application> self(this);
    co_await recording_->finishForQuit();
    if (self)
        finishQuitting();
}

void Application::finishQuitting()
{
    // Closing the editors commits once more and lets each window go before the store;
    // the exports still being written land before the process ends. The start-up
    // repairs not yet begun are left to the next start.
    editors_.reset();
    if (store_) {
        store_->stopReconciling();
        store_->waitForExports();
    }
    QCoreApplication::exit(0);
}

} // namespace tessaloom
