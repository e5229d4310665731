// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace tessaloom::test {

// Kills storage_crash_child with SIGKILL at random moments and checks that what it
// leaves on disk is always whole. The crash test executables are built with
// STORAGE_CRASH_CHILD, the child's path; each runs as a test of its own, so that the
// slow process starts of a sanitizer build stay within each one's time limit.
class CrashConsistencyTest : public ::testing::Test {
protected:
    static constexpr int requiredKills = 100;

    QTemporaryDir dir;
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random{seed};

    enum class Outcome { killed, finished };
    // How long the last child worked between saying it was ready and its end.
    qint64 lastWorkMs = 0;

    // Starts the child, waits until it says it is ready, lets it work for up to
    // `delayMs` milliseconds and kills it, unless it ended by itself before that (a
    // successful exit counts as finished; anything else fails the test).
    Outcome runAndKill(const QStringList &arguments, int delayMs)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(STORAGE_CRASH_CHILD), arguments);
        while (!child.canReadLine()) {
            if (!child.waitForReadyRead(20000)) {
                ADD_FAILURE() << "the child never became ready: exit code " << child.exitCode();
                child.kill();
                child.waitForFinished();
                return Outcome::finished;
            }
        }
        EXPECT_EQ(child.readLine(), "ready\n");
        QElapsedTimer working;
        working.start();
        const auto stopWatch = qScopeGuard([&] { lastWorkMs = working.elapsed(); });
        if (!child.waitForFinished(delayMs) && child.state() == QProcess::Running) {
            ::kill(pid_t(child.processId()), SIGKILL);
            child.waitForFinished(20000);
        }
        if (child.exitStatus() == QProcess::CrashExit)
            return Outcome::killed;
        EXPECT_EQ(child.exitCode(), 0);
        return Outcome::finished;
    }

    // Runs the child to its end; a minute is far more than any of its runs needs.
    void runToEnd(const QStringList &arguments) { ASSERT_EQ(runAndKill(arguments, 60000), Outcome::finished); }
};

} // namespace tessaloom::test
