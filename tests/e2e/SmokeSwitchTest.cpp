// SPDX-License-Identifier: GPL-3.0-or-later
// The smoke switch as the real binary reads it, where no display can be opened: a
// smoke run reports that it is blocked, any other launch says that there is no display
// to show the application on.

#include "SmokeModeTest.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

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
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_TRUE(process.readAllStandardError().contains("Usage:"));
    }
}
