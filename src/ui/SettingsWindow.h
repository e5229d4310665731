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
// shortcut dialog. The switches write through at once; the window keeps no state of
// its own and follows the preferences when they change elsewhere.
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
    };

    SettingsWindow(AppPreferences &preferences, Actions actions, QWidget *parent = nullptr);

    QCheckBox *countdownSwitch() const { return countdown_; }
    QCheckBox *cursorSwitch() const { return cursor_; }
    QCheckBox *loginSwitch() const { return login_; }
    QPushButton *openDownloadsButton() const { return openDownloads_; }
    QPushButton *shortcutsButton() const { return shortcuts_; }
    QLabel *folderLabel() const { return folder_; }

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
};

} // namespace tessaloom
