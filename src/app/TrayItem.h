// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"
#include "recording/RecordingState.h"

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tessaloom {

// The item in the desktop's tray and its menu: the three captures, the history, the
// settings, the recording item whose title follows the recording, and Quit (Ctrl+Q).
// A tray icon has no title beside it, so while recording the elapsed time goes into the
// tooltip and into the recording item's title.
//
// Created once by the application on the GUI thread and kept until it quits. Where the
// desktop has no tray, the menu still exists (and is what tests read) but nothing shows
// it; available() tells.
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(QObject *parent = nullptr);
    ~TrayItem() override;

    // Whether the desktop runs a tray host that shows the item.
    static bool available();

    QMenu *menu() const { return menu_; }
    QAction *recordingAction() const { return recording_; }
    QString toolTip() const;
    // The icon's name: "viewfinder", or "record.circle" while recording.
    const QString &iconName() const { return iconName_; }

    // Follows the recording: icon, tooltip and the recording item's title.
    void showRecording(RecordingState state, const QString &elapsed);

    // The title of the recording item in `state`.
    static QString recordingItemTitle(RecordingState state, const QString &elapsed);

    // A monochrome glyph of the application's resources painted in the desktop
    // palette's text colour, so it reads on light and dark panels alike.
    static QIcon glyph(const QString &name);

signals:
    // A menu item was chosen; `quit` included.
    void triggered(tessaloom::AppCommand command);

private:
    QAction *addCommand(const QString &title, AppCommand command);
    void setIcon(const QString &name);

    QMenu *menu_;
    QAction *recording_ = nullptr;
    QSystemTrayIcon *icon_ = nullptr;
    QString iconName_;
};

} // namespace tessaloom
