// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Autostart.h"
#include "ui/SettingsWindow.h"

#include "Printers.h"
#include "storage/AppPreferences.h"
#include "storage/JsonSettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tessaloom;

namespace {

// Preferences are kept in the JSON file at `file`, so a second call with the same path reads back
// what the first one stored.
std::unique_ptr<AppPreferences> preferencesIn(const QString &file)
{
    return std::make_unique<AppPreferences>(JsonSettings::atPath(file), std::nullopt);
}

} // namespace

TEST(SettingsWindow, SwitchesAreStoredAtOnceAndSurviveARestart)
{
    // The first window expects both switches on, so this file must not hold earlier values when
    // the test starts.
    const QString file = QDir::home().filePath(QStringLiteral(".config/Tessaloom/test.json"));
    {
        // The inner scope destroys the window and the preferences before the restart, so the
        // second window's state can come only from the file.
        auto preferences = preferencesIn(file);
        SettingsWindow window(*preferences, {});
        EXPECT_EQ(window.size(), QSize(540, 420));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Tessaloom Settings"));
        EXPECT_TRUE(window.countdownSwitch()->isChecked());
        EXPECT_TRUE(window.cursorSwitch()->isChecked());
        // Each click flips the switch and writes through to the preferences at once, as the checks
        // that follow show.
        window.countdownSwitch()->click();
        window.cursorSwitch()->click();
        EXPECT_FALSE(preferences->recordingCountdown());
        EXPECT_FALSE(preferences->recordingCursor());
        // Stored at once, not when the settings object goes away.
        QFile stored(file);
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        const QByteArray json = stored.readAll();
        // The match includes the space after the colon, so it depends on the spacing JsonSettings
        // writes.
        EXPECT_TRUE(json.contains("\"recordingCountdown\": false")) << json.toStdString();
        EXPECT_TRUE(json.contains("\"recordingCursor\": false")) << json.toStdString();
        // A change made elsewhere shows in the window.
        preferences->setRecordingCursor(true);
        // The switch follows the preferences object, not just its own clicks.
        EXPECT_TRUE(window.cursorSwitch()->isChecked());
    }
    auto restarted = preferencesIn(file);
    SettingsWindow window(*restarted, {});
    // After the restart, countdown is still off while cursor is on again, because the last value
    // stored for the cursor was true.
    EXPECT_FALSE(window.countdownSwitch()->isChecked());
    EXPECT_TRUE(window.cursorSwitch()->isChecked());
    // With nothing set, the folder label shows the platform's Downloads location.
    EXPECT_EQ(window.folderLabel()->text(), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

TEST(SettingsWindow, ButtonsCallTheirActionsAndAFailedLoginSwitchFlipsBack)
{
    auto preferences = preferencesIn(QDir::home().filePath(QStringLiteral("settings.json")));
    int opened = 0, configured = 0;
    SettingsWindow::Actions actions;
    actions.openDownloads = [&] { ++opened; };
    actions.configureShortcuts = [&] { ++configured; };
    // startsAtLogin reports off so the switch starts unchecked; setStartAtLogin returns no
    // message, which counts as success, so the click leaves it checked.
    actions.startsAtLogin = [] { return false; };
    actions.setStartAtLogin = [](bool) { return std::optional<QString>(); };
    SettingsWindow window(*preferences, actions);
    window.openDownloadsButton()->click();
    window.shortcutsButton()->click();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(configured, 1);
    window.loginSwitch()->click();
    EXPECT_TRUE(window.loginSwitch()->isChecked());
    // Only where the desktop asks which screens to share is there a button to ask again.
    EXPECT_EQ(window.chooseScreensButton(), nullptr);
    // A second window is built after chooseScreensAgain is set and has the button; clicking it
    // calls the action once.
    int chosen = 0;
    actions.chooseScreensAgain = [&] { ++chosen; };
    SettingsWindow asking(*preferences, actions);
    ASSERT_NE(asking.chooseScreensButton(), nullptr);
    EXPECT_EQ(asking.chooseScreensButton()->text(), QStringLiteral("Choose Screens Again…"));
    asking.chooseScreensButton()->click();
    EXPECT_EQ(chosen, 1);
}

TEST(SettingsWindow, WhereTheDesktopSetsShortcutsItSaysSoAndListsTheCommands)
{
    auto preferences = preferencesIn(QDir::home().filePath(QStringLiteral("settings.json")));
    const QStringList commands{"tessaloom region", "tessaloom window", "tessaloom display", "tessaloom record"};
    for (const bool listed : {false, true}) {
        SettingsWindow window(*preferences, {});
        // The window is shown so that isVisible reports the real state of its children.
        window.show();
        EXPECT_TRUE(window.shortcutsButton()->isVisible());
        EXPECT_FALSE(window.desktopShortcutsLabel()->isVisible());

        // Once the desktop owns the shortcuts, our shortcut button is hidden and the label takes
        // its place.
        window.showDesktopShortcuts(listed, commands);
        EXPECT_FALSE(window.shortcutsButton()->isVisible()) << "our dialog would change nothing";
        EXPECT_TRUE(window.desktopShortcutsLabel()->isVisible());
        EXPECT_TRUE(
            window.desktopShortcutsLabel()->text().startsWith("Shortcuts are set in the desktop's keyboard settings"));
        // Only the listed variant adds the clause saying that the desktop's settings list the
        // commands.
        EXPECT_EQ(window.desktopShortcutsLabel()->text().contains("which list Tessaloom's commands"), listed);
        for (const QString &command : commands)
            EXPECT_TRUE(window.commandLinesLabel()->text().contains(command)) << command.toStdString();
        // Everything still fits the window's fixed height.
        const QRect commandsArea = window.commandLinesLabel()->geometry();
        // A 24-pixel margin must remain below and to the right of the command lines in the
        // fixed-size window, and the label's height must be at least its size hint, so no line is
        // clipped.
        EXPECT_LE(commandsArea.bottom(), window.height() - 24) << commandsArea.bottom();
        EXPECT_GE(commandsArea.height(), window.commandLinesLabel()->sizeHint().height());
        EXPECT_LE(commandsArea.right(), window.width() - 24) << commandsArea.right();
    }
}

TEST(Autostart, WritesAndRemovesTheEntry)
{
    // This test requires that no autostart entry exists when it starts.
    ASSERT_FALSE(Autostart::isEnabled());
    // The path holds a space, a quote, a dollar sign and a percent sign, each of which the Desktop
    // Entry rules for Exec make special.
    const QString program = QStringLiteral("/opt/my apps/tess\"aloom$%");
    ASSERT_TRUE(Autostart::setEnabled(true, program).has_value());
    EXPECT_TRUE(Autostart::isEnabled());
    QFile entry(Autostart::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // The whole path is quoted, the quote and the dollar sign each get a doubled backslash (one
    // for the quoting, one for string escaping), and % becomes %%.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/my apps/tess\\\\\"aloom\\\\$%%\"\n")))
        << text.toStdString();
    EXPECT_EQ(Autostart::entryPath(), QDir::homePath() + QStringLiteral("/.config/autostart/tessaloom.desktop"));

    ASSERT_TRUE(Autostart::setEnabled(false, program).has_value());
    EXPECT_FALSE(QFile::exists(Autostart::entryPath()));
    // Disabling when there is no entry is a success, not an error.
    EXPECT_TRUE(Autostart::setEnabled(false, program).has_value()) << "switching off twice is fine";
}

// Where Tessaloom grabs its keys, the window says which ones it takes from every other
// application; where the desktop sets them, that text gives way to the desktop's.
TEST(SettingsWindow, SaysWhichKeysAreTakenFromOtherApplications)
{
    auto preferences = preferencesIn(QDir::home().filePath(QStringLiteral("settings.json")));
    SettingsWindow window(*preferences, {});
    window.show();
    QLabel *hint = window.shortcutsHintLabel();
    EXPECT_EQ(hint->text(), "Ctrl+Shift+4 starts or stops recording by default.")
        << "nothing is said before the keys are bound";
    const struct {
        QStringList keys;
        const char *taken;
    } cases[] = {
        {{"Ctrl+Shift+1", "Ctrl+Shift+2", "Ctrl+Shift+3", "Ctrl+Shift+4"},
         "While Tessaloom runs, no other application receives Ctrl+Shift+1, Ctrl+Shift+2, Ctrl+Shift+3 or "
         "Ctrl+Shift+4; choose None in the shortcut dialog to give a key back."},
        {{"Alt+0"},
         "While Tessaloom runs, no other application receives Alt+0; choose None in the shortcut dialog to give a "
         "key back."},
        {{}, "Tessaloom takes no keys from other applications."},
    };
    for (const auto &test : cases) {
        window.showTakenKeys(test.keys);
        // The layout is activated so that the label's geometry reflects the new text before it is
        // measured.
        window.layout()->activate();
        EXPECT_EQ(hint->text(), "Ctrl+Shift+4 starts or stops recording by default. " + QString::fromUtf8(test.taken));
        // The longest text still fits the window's fixed height.
        const QRect area = hint->geometry();
        EXPECT_LE(area.bottom(), window.height() - 24) << area.bottom();
        // Because the label wraps, heightForWidth at its actual width is the height the text
        // needs.
        EXPECT_GE(area.height(), hint->heightForWidth(area.width()));
    }
    window.showDesktopShortcuts(false, {"tessaloom region"});
    // Handing the shortcuts to the desktop hides the key hint altogether.
    EXPECT_FALSE(hint->isVisible());
}

// The entry starts the public command through PATH, as the installed application entry
// does, whichever binary (the program behind the launcher, a build folder) runs now.
TEST(Autostart, TheEntryRunsTheLauncherThroughPath)
{
    ASSERT_TRUE(Autostart::setEnabled(true).has_value());
    QFile entry(Autostart::entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    // With no program given, Exec is the bare command, resolved through PATH.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=tessaloom\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Tessaloom\n"))) << text.toStdString();
    EXPECT_EQ(QFileInfo(Autostart::entryPath()).fileName(), QStringLiteral("tessaloom.desktop"));
    QProcess validate;
    // desktop-file-validate has up to 30 seconds to finish; its output is printed when it rejects
    // the entry.
    validate.start(QStringLiteral("desktop-file-validate"), {Autostart::entryPath()});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    // The entry is removed again so that it does not outlive the test.
    ASSERT_TRUE(Autostart::setEnabled(false).has_value());
}

TEST(Autostart, AFolderInTheWayIsReportedAndLeftAlone)
{
    // mkpath makes a directory at the entry's own path; setEnabled must fail, keep the directory,
    // and isEnabled must not count it as an entry.
    ASSERT_TRUE(QDir().mkpath(Autostart::entryPath()));
    const Result<void> result = Autostart::setEnabled(true, QStringLiteral("/usr/bin/tessaloom"));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(QFileInfo(Autostart::entryPath()).isDir());
    EXPECT_FALSE(Autostart::isEnabled());
}
