// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayItem.h"

#include "Printers.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <cmath>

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

namespace {

// WCAG's relative luminance of an sRGB colour, and the contrast ratio of two.
double luminance(QRgb rgb)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct OnPanel {
    // Pixels the glyph covers, and those of them that stand out from the panel by at
    // least WCAG's 3:1 for graphics.
    int covered = 0;
    int standingOut = 0;
    int red = 0;
};

OnPanel drawnOn(const QIcon &icon, QRgb panel)
{
    const QImage glyph = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage shown(glyph.size(), QImage::Format_RGB32);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, glyph);
    painter.end();
    OnPanel result;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            if (qAlpha(glyph.pixel(x, y)) == 0)
                continue;
            const QRgb pixel = shown.pixel(x, y);
            ++result.covered;
            result.standingOut += contrast(pixel, panel) >= 3.0;
            result.red += qRed(pixel) >= 180 && qGreen(pixel) <= 80 && qBlue(pixel) <= 80;
        }
    return result;
}

} // namespace

// The item sits on panels of any colour: a light one (GNOME's classic, many docks) and a
// dark one (GNOME's top bar is black). Enough of what the glyph draws to form its shape
// must stand out on each, and the recording state is red.
TEST(TrayItem, GlyphsReadOnLightAndDarkPanelsAndRecordingIsRed)
{
    const struct {
        const char *name;
        QRgb panel;
    } panels[] = {{"white", 0xffffffff}, {"light grey", 0xfff6f5f4}, {"black", 0xff000000}, {"dark grey", 0xff2e3436}};
    for (const char *symbol : {"viewfinder", "record.circle"}) {
        const QIcon icon = TrayItem::glyph(QString::fromLatin1(symbol));
        ASSERT_FALSE(icon.isNull()) << symbol;
        for (const auto &panel : panels) {
            SCOPED_TRACE(std::string(symbol) + " on " + panel.name);
            const OnPanel drawn = drawnOn(icon, panel.panel);
            ASSERT_GT(drawn.covered, 40);
            // The light body forms the whole shape on a dark panel, the dark outline on a
            // light one; each is about a third of what the glyph covers.
            EXPECT_GE(drawn.standingOut, std::max(100, drawn.covered / 4))
                << drawn.standingOut << " of " << drawn.covered;
            if (std::string_view(symbol) == "record.circle")
                EXPECT_GE(drawn.red, 30);
            else
                EXPECT_EQ(drawn.red, 0);
        }
    }
}

// A StatusNotifier host gets a themed name to look up (and the pixels besides), so the
// panel can draw the icon in its own style.
TEST(TrayItem, TheIconNamesItsThemedIcon)
{
    TrayItem tray;
    EXPECT_EQ(tray.icon().name(), QStringLiteral("tessaloom-symbolic"));
    EXPECT_FALSE(tray.icon().pixmap(22, 22).isNull());
    tray.showRecording(RecordingState::recording, QStringLiteral("00:01"));
    EXPECT_EQ(tray.icon().name(), QStringLiteral("tessaloom-recording"));
    tray.showRecording(RecordingState::idle, {});
    EXPECT_EQ(tray.icon().name(), QStringLiteral("tessaloom-symbolic"));
}

TEST(TrayItem, CtrlQInTheOpenMenuQuits)
{
    TrayItem tray;
    std::vector<AppCommand> chosen;
    QObject::connect(&tray, &TrayItem::triggered, [&](AppCommand c) { chosen.push_back(c); });
    tray.menu()->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.menu()));
    QTest::keyClick(tray.menu(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(chosen, std::vector{AppCommand::quit});
    EXPECT_FALSE(tray.menu()->isVisible());
}
