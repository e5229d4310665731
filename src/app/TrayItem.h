// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"
#include "recording/RecordingState.h"

#include <QAbstractNativeEventFilter>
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
// The item is always shown: where the desktop has no tray yet (a panel that starts after
// us, or restarts), Qt embeds the icon as soon as one appears; until then the menu still
// exists (and is what tests read) but nothing shows it, and available() tells.
//
// The menu opens also while one of our modal prompts is up (the recording's chooser, its
// countdown, the "saved" alert), so "Cancel Recording" and "Save Recording…" can be
// reached from it: an embedded tray icon is an ordinary window that the prompt blocks,
// so its clicks are taken from the X connection before Qt drops them. Ctrl+Q quits while
// the menu is open.
//
// Created once by the application on the GUI thread and kept until it quits.
class TrayItem : public QObject, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TrayItem(QObject *parent = nullptr);
    ~TrayItem() override;

    // Whether the desktop runs a tray host that shows the item.
    static bool available();
    // What the user is told while there is no tray: on X11 the icon still comes once a
    // tray starts; elsewhere only a tray found at start shows it.
    static QString noTrayMessage();

    QMenu *menu() const { return menu_; }
    QAction *recordingAction() const { return recording_; }
    QString toolTip() const;
    // The icon's symbol: "viewfinder", or "record.circle" while recording.
    const QString &iconName() const { return iconName_; }
    // The icon as the tray shows it; its name() is the themed name a StatusNotifier host
    // looks up ("tessaloom-symbolic", or "tessaloom-recording").
    QIcon icon() const;
    // Whether the item asked to be shown (it always does; the tray may come later).
    bool isShown() const;

    // Follows the recording: icon, tooltip and the recording item's title.
    void showRecording(RecordingState state, const QString &elapsed);

    // The title of the recording item in `state`.
    static QString recordingItemTitle(RecordingState state, const QString &elapsed);

    // The icon of the symbol `name`: named after its icon in the desktop's theme, where
    // it is installed, and drawn from the application's resources wherever the host
    // takes pixels instead. Monochrome glyphs are drawn light with a dark outline and
    // the recording state red, so each reads on light and dark panels alike.
    static QIcon glyph(const QString &name);
    // The icon-theme name of the symbol `name`.
    static QString themeName(const QString &name);

signals:
    // A menu item was chosen; `quit` included.
    void triggered(tessaloom::AppCommand command);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void popUpMenu();
    QAction *addCommand(const QString &title, AppCommand command);
    void setIcon(const QString &name);

    QMenu *menu_;
    QAction *recording_ = nullptr;
    QAction *quit_ = nullptr;
    QSystemTrayIcon *icon_ = nullptr;
    QString iconName_;
};

} // namespace tessaloom
