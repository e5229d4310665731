// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tessaloom {

class AppPreferences;

// The settings window: where captures go (with a button that opens Downloads), the two
// recording switches, whether Tessaloom starts at login, and the button that opens the
// shortcut dialog with the keys Tessaloom takes from other applications, or, where the
// desktop sets the shortcuts, where to set them and the command lines to bind. The
// switches write through at once; the window keeps no state of its own and follows the
// preferences when they change elsewhere.
//
// Created on first use by the application on the GUI thread, 540 × 420, and hidden
// rather than destroyed when closed. The preferences must outlive the window.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        // Opens the user's Downloads folder in the file manager.
        std::function<void()> openDownloads;
        // Runs the shortcut dialog and shows what it reports.
        std::function<void()> configureShortcuts;
        // Starts Tessaloom at login, or stops doing so; the text of a failure, if any.
        std::function<std::optional<QString>(bool)> setStartAtLogin;
        std::function<bool()> startsAtLogin;
        // Forgets which screens the user shared with Tessaloom and asks the desktop anew;
        // where the desktop does not ask, none, and the window has no such button.
        std::function<void()> chooseScreensAgain;
    };

    SettingsWindow(AppPreferences &preferences, Actions actions, QWidget *parent = nullptr);

    QCheckBox *countdownSwitch() const { return countdown_; }
    QCheckBox *cursorSwitch() const { return cursor_; }
    QCheckBox *loginSwitch() const { return login_; }
    QPushButton *openDownloadsButton() const { return openDownloads_; }
    QPushButton *shortcutsButton() const { return shortcuts_; }
    // "Choose Screens Again…"; null where the desktop does not ask which screens to share.
    QPushButton *chooseScreensButton() const { return chooseScreens_; }
    QLabel *folderLabel() const { return folder_; }
    // Where shortcuts are set, and the command lines to bind, when the desktop sets them.
    QLabel *desktopShortcutsLabel() const { return desktopShortcuts_; }
    QLabel *commandLinesLabel() const { return commandLines_; }
    // The line under the shortcut button: the default recording key and, once the keys
    // are bound, which ones Tessaloom takes from every other application.
    QLabel *shortcutsHintLabel() const { return shortcutsHint_; }

    // The keys Tessaloom holds now ("Ctrl+Shift+1" …), which no other application receives
    // for as long as it runs; an empty list says that it takes none.
    void showTakenKeys(const QStringList &keys);

    // The desktop, not Tessaloom, sets the shortcuts: the dialog's button gives way to
    // where they are set and `commandLines`, the commands to bind there. `listed` says
    // that the desktop already lists Tessaloom's shortcuts in its settings (a portal
    // bound them) rather than leaving the user to add the commands.
    void showDesktopShortcuts(bool listed, const QStringList &commandLines);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // A switch that stores through `store` at once and follows `changed`.
    QCheckBox *bindSwitch(const QString &title, bool on, void (AppPreferences::*store)(bool),
                          void (AppPreferences::*changed)(bool));

    AppPreferences &preferences_;
    Actions actions_;
    QLabel *folder_;
    QPushButton *openDownloads_;
    QCheckBox *countdown_;
    QCheckBox *cursor_;
    QCheckBox *login_;
    QPushButton *shortcuts_;
    QPushButton *chooseScreens_ = nullptr;
    QLabel *shortcutsHint_;
    QLabel *desktopShortcuts_;
    QLabel *commandLines_;
};

} // namespace tessaloom
