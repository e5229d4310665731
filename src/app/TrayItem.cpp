// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayItem.h"

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QSystemTrayIcon>

// The glyphs are compiled into this static library, whose resource initialiser the
// linker drops unless something names it.
static void loadIcons() { Q_INIT_RESOURCE(icons); }

namespace tessaloom {

TrayItem::TrayItem(QObject *parent) : QObject(parent), menu_(new QMenu)
{
    addCommand(QStringLiteral("Capture Region"), AppCommand::region);
    addCommand(QStringLiteral("Capture Window"), AppCommand::window);
    addCommand(QStringLiteral("Capture Display"), AppCommand::display);
    addCommand(QStringLiteral("Capture History"), AppCommand::history);
    addCommand(QStringLiteral("Settings…"), AppCommand::settings);
    recording_ = addCommand(recordingItemTitle(RecordingState::idle, {}), AppCommand::record);
    menu_->addSeparator();
    QAction *quit = addCommand(QStringLiteral("Quit Tessaloom"), AppCommand::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);

    icon_ = new QSystemTrayIcon(this);
    icon_->setContextMenu(menu_);
    setIcon(QStringLiteral("viewfinder"));
    icon_->setToolTip(QStringLiteral("Tessaloom"));
    // A left click opens the menu too, as the only thing the item offers.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            menu_->popup(QCursor::pos());
    });
    if (available())
        icon_->show();
}

TrayItem::~TrayItem() { delete menu_; }

bool TrayItem::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString TrayItem::toolTip() const { return icon_->toolTip(); }

QAction *TrayItem::addCommand(const QString &title, AppCommand command)
{
    QAction *action = menu_->addAction(title);
    connect(action, &QAction::triggered, this, [this, command] { emit triggered(command); });
    return action;
}

QString TrayItem::recordingItemTitle(RecordingState state, const QString &elapsed)
{
    switch (state) {
    case RecordingState::idle:
        return QStringLiteral("Record Screen…");
    case RecordingState::preparing:
    case RecordingState::countdown:
    case RecordingState::starting:
        return QStringLiteral("Cancel Recording");
    case RecordingState::recording:
        return QStringLiteral("Stop Recording — ") + elapsed;
    case RecordingState::finalizing:
        return QStringLiteral("Finalizing Recording…");
    case RecordingState::awaitingSave:
        return QStringLiteral("Save Recording…");
    }
    return {};
}

void TrayItem::showRecording(RecordingState state, const QString &elapsed)
{
    const bool recording = state == RecordingState::recording;
    setIcon(recording ? QStringLiteral("record.circle") : QStringLiteral("viewfinder"));
    icon_->setToolTip(recording ? QStringLiteral("Tessaloom recording ") + elapsed : QStringLiteral("Tessaloom"));
    recording_->setText(recordingItemTitle(state, elapsed));
}

void TrayItem::setIcon(const QString &name)
{
    if (name == iconName_)
        return;
    iconName_ = name;
    icon_->setIcon(glyph(name));
}

QIcon TrayItem::glyph(const QString &name)
{
    loadIcons();
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    QByteArray svg = file.readAll();
    svg.replace("#000000", ink.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tessaloom
