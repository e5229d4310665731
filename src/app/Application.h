// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"
#include "capture/HiddenWindows.h"
#include "recording/RecordingState.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QAction;
class QWidget;

namespace tessaloom {

class AppPreferences;
class CaptureService;
class CaptureStore;
class EditorWindows;
class RecordingAlerts;
class RecordingService;
class ShortcutBackend;
class Shortcuts;
class HistoryWindow;
class ScreenBackend;
class SettingsWindow;
class TrayItem;
struct CaptureRecord;

// The tray application: where every command arrives — from the tray menu, the history
// window, another process's command line — and is routed to capture, storage and the
// windows. A thin router: the tray item, the editor windows, the history and settings
// windows and the command channel are objects of their own.
//
// One instance, created by main() on the GUI thread after the command channel was
// claimed; everything here runs on that thread. Long commands are coroutines that
// re-check the state they depend on after every wait.
class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(QObject *parent = nullptr);
    ~Application() override;

    // Opens the store first (preparation, loading and reconciliation of the history
    // happen here; the legacy data moves in on the store's worker meanwhile), then
    // builds the tray item, opens the history window and binds the global shortcuts;
    // shortcuts that could not be bound are shown last, in one alert. Commands that
    // arrived before it are carried out once the store is open.
    QCoro::Task<> launch();

    // Carries out one command.
    void run(AppCommand command);

    // One screenshot: refused while another capture runs or a recording is not idle;
    // our visible windows are hidden for the grab and shown again on every path; an
    // error is shown in the alert; a new capture opens in its editor.
    QCoro::Task<> take(AppCommand mode);
    void recordScreen();
    // Offers the movies an interrupted recording left behind; once, after launch, and
    // after the recordings of an earlier version have moved in.
    void recoverRecordings();
    void showHistory();
    void showSettings();
    // Tells the settings window how this desktop binds global shortcuts, once known.
    void showShortcutKeys(SettingsWindow &settings) const;
    // The shortcut dialog; what could not be bound is shown in one alert.
    QCoro::Task<> configureShortcuts();
    void open(const CaptureRecord &record);
    // Deletes a record from the history: its editor commits first, and closes once the
    // record is gone; a failure is shown and changes nothing.
    void remove(const CaptureRecord &record);
    // Commits what every open editor has in progress.
    void settleEditors();
    // Settles every editor, ends a recording, and leaves the event loop with status 0.
    // Repeated requests while quitting are ignored.
    QCoro::Task<> quit();

    // The history; open from the start of launch() on.
    CaptureStore &store() { return *store_; }
    EditorWindows &editors() { return *editors_; }
    TrayItem &tray() { return *tray_; }
    bool isCapturing() const { return capturing_; }
    RecordingState recordingState() const;
    RecordingService &recording() { return *recording_; }

private:
    // Creates the capture store, which starts moving the legacy data in, and the
    // editor windows that commit into it.
    void openStore();
    QAction *quitAction();
    // Our windows hidden for a recording, and showing them again.
    void hideForRecording();
    void restoreAfterRecording();
    // Ends the event loop once nothing is left to finish.
    void finishQuitting();

    // Our top-level windows that are visible now, in the order they are hidden and
    // shown again: history, settings, then the editors.
    QList<QWidget *> visibleWindows() const;

    std::unique_ptr<AppPreferences> preferences_;
    std::unique_ptr<ScreenBackend> backend_;
    std::unique_ptr<CaptureService> capture_;
    std::unique_ptr<CaptureStore> store_;
    std::unique_ptr<EditorWindows> editors_;
    std::unique_ptr<TrayItem> tray_;
    QPointer<HistoryWindow> history_;
    QAction *quitAction_ = nullptr;
    QPointer<SettingsWindow> settings_;
    std::unique_ptr<ShortcutBackend> shortcutBackend_;
    std::unique_ptr<Shortcuts> shortcuts_;
    std::unique_ptr<RecordingAlerts> recordingAlerts_;
    std::unique_ptr<RecordingService> recording_;
    // Our windows hidden for a recording.
    HiddenWindows hiddenForRecording_;
    QList<AppCommand> commandsBeforeLaunch_;
    bool capturing_ = false;
    bool quitting_ = false;
};

} // namespace tessaloom
