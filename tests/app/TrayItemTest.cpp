// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayItem.h"

#include "Printers.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

#include <gtest/gtest.h>

using namespace tessaloom;

TEST(TrayItem, MenuItemsInOrderAndTheirCommands)
{
    TrayItem tray;
    std::vector<AppCommand> chosen;
    QObject::connect(&tray, &TrayItem::triggered, [&](AppCommand c) { chosen.push_back(c); });
    QStringList titles;
    for (QAction *action : tray.menu()->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
        if (!action->isSeparator())
            action->trigger();
    }
    EXPECT_EQ(titles, (QStringList{"Capture Region", "Capture Window", "Capture Display", "Capture History",
                                   "Settings…", "Record Screen…", "—", "Quit Tessaloom"}));
    EXPECT_EQ(chosen, (std::vector{AppCommand::region, AppCommand::window, AppCommand::display, AppCommand::history,
                                   AppCommand::settings, AppCommand::record, AppCommand::quit}));
    EXPECT_EQ(tray.menu()->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST(TrayItem, FollowsTheRecording)
{
    TrayItem tray;
    const struct {
        RecordingState state;
        const char *item;
        const char *icon;
        const char *toolTip;
    } cases[] = {
        {RecordingState::preparing, "Cancel Recording", "viewfinder", "Tessaloom"},
        {RecordingState::countdown, "Cancel Recording", "viewfinder", "Tessaloom"},
        {RecordingState::starting, "Cancel Recording", "viewfinder", "Tessaloom"},
        {RecordingState::recording, "Stop Recording — 01:05", "record.circle", "Tessaloom recording 01:05"},
        {RecordingState::finalizing, "Finalizing Recording…", "viewfinder", "Tessaloom"},
        {RecordingState::awaitingSave, "Save Recording…", "viewfinder", "Tessaloom"},
        {RecordingState::idle, "Record Screen…", "viewfinder", "Tessaloom"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.item);
        tray.showRecording(c.state, QStringLiteral("01:05"));
        EXPECT_EQ(tray.recordingAction()->text(), QString::fromUtf8(c.item));
        EXPECT_EQ(tray.iconName(), QString::fromUtf8(c.icon));
        EXPECT_EQ(tray.toolTip(), QString::fromUtf8(c.toolTip));
    }
    tray.showRecording(RecordingState::recording, QStringLiteral("125:07"));
    EXPECT_EQ(tray.recordingAction()->text(), QStringLiteral("Stop Recording — 125:07"));
}

TEST(TrayItem, GlyphsComeFromTheResourcesInTheTextColour)
{
    for (const char *name : {"viewfinder", "record.circle"}) {
        const QIcon icon = TrayItem::glyph(QString::fromLatin1(name));
        ASSERT_FALSE(icon.isNull()) << name;
        const QImage image = icon.pixmap(22, 22).toImage();
        const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x)
                inked = qAlpha(image.pixel(x, y)) == 255 && QColor(image.pixel(x, y)).rgb() == ink.rgb();
        EXPECT_TRUE(inked) << name;
    }
}
