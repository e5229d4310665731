// SPDX-License-Identifier: GPL-3.0-or-later
// The smoke switch as the real binary reads it, where no display can be opened: a
// smoke run reports that it is blocked, any other launch says that there is no display
// to show the application on; "quit" with nothing running only exits.

#include "SmokeModeTest.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaloom;

TEST(SmokeSwitch, ChoosesSmokeModeOnlyForTenOrSixty)
{
    const struct {
        QStringList arguments;
        bool smoke;
    } cases[] = {
        {{"--recording-smoke", "10"}, true},
        {{"--recording-smoke", "60"}, true},
        {{"--recording-smoke", "+10"}, true},
        {{"--recording-smoke", "0060"}, true},
        {{"other", "--recording-smoke", "10", "more"}, true},
        {{"--recording-smoke", "30"}, false},
        {{"--recording-smoke", "5"}, false},
        {{"--recording-smoke", "-10"}, false},
        {{"--recording-smoke", "ten"}, false},
        {{"--recording-smoke", "10s"}, false},
        {{"--recording-smoke", " 10"}, false},
        {{"--recording-smoke", "+-10"}, false},
        {{"--recording-smoke", "99999999999999999999"}, false},
        {{"--recording-smoke", ""}, false},
        {{"--recording-smoke"}, false},
        {{"--recording-smoke", "5", "--recording-smoke", "10"}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const test::Run run = test::runTessaloom(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        if (c.smoke) {
            ASSERT_EQ(run.lines.size(), 1) << run.lines.join('\n').toStdString();
            EXPECT_TRUE(run.lines[0].startsWith(QStringLiteral("SMOKE BLOCKED/FAILED: Tessaloom.Permission 1: ")))
                << run.lines[0].toStdString();
        } else {
            EXPECT_TRUE(run.lines.isEmpty()) << run.lines.join('\n').toStdString();
            EXPECT_TRUE(run.errors.contains(QStringLiteral("no display"))) << run.errors.toStdString();
        }
    }
    // A blocked run creates no movie.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDirIterator movies(downloads, {QStringLiteral("*.mp4")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(movies.hasNext()) << movies.next().toStdString();
}

TEST(SmokeSwitch, ABadCommandLinePrintsTheUsageAndExitsTwo)
{
    for (const QStringList &arguments :
         {QStringList{"10", "--recording-smoke"}, QStringList{"--frobnicate"}, QStringList{"region", "now"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess process;
        process.start(QStringLiteral(TESSALOOM_BINARY), arguments);
        ASSERT_TRUE(process.waitForFinished(60000 * test::timeScale()));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(process.readAllStandardError().contains("Usage:"));
    }
}

// "quit" ends the instance running on this display. With none running there is nothing
// to end, and no instance is started only to be ended (its window and tray icon would
// flash): the command exits at once, quietly and successfully.
TEST(LauncherQuit, WithNothingRunningExitsWithoutStartingTheApplication)
{
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "offscreen display" : "no display");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (display)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            environment.remove(QString::fromLatin1(name));
        // A private folder of this user, as a login session's runtime folder is.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());

        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TESSALOOM_BINARY), {QStringLiteral("quit")});
        ASSERT_TRUE(process.waitForFinished(60000 * test::timeScale()));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray());
        EXPECT_EQ(process.readAllStandardError(), QByteArray());
        // A started application makes its history folder and settings before anything else.
        EXPECT_FALSE(QDir(home.path() + QStringLiteral("/Downloads/Tessaloom")).exists()) << "an instance started";
        EXPECT_FALSE(QDir(home.path() + QStringLiteral("/.config/Tessaloom")).exists()) << "an instance started";
    }
}
