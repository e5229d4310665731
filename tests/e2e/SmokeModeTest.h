// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Running the real tessaloom binary and the screen-motion helper from the end-to-end
// tests.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace tessaloom::test {

// The factor for time bounds that the build gives its tests (TESSALOOM_TIME_SCALE, larger
// in an instrumented build): bounds are for a hang, not for speed.
inline int timeScale()
{
    bool ok = false;
    const int scale = qEnvironmentVariableIntValue("TESSALOOM_TIME_SCALE", &ok);
    return ok && scale > 0 ? scale : 1;
}

struct Run {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

inline Run runTessaloom(const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    // The program runs as a user starts it: on the display in DISPLAY, if any, not on the
    // offscreen platform the test itself may use.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSALOOM_BINARY), arguments);
    process.waitForFinished(timeoutMs * timeScale());
    Run run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Full-screen motion on the test's X server while the object lives.
class ScreenMotion {
public:
    ScreenMotion()
    {
        process_.start(QStringLiteral(SCREEN_MOTION_BINARY), {});
        ready_ = process_.waitForReadyRead(60000 * timeScale()) && process_.readLine().trimmed() == "ready";
    }
    ~ScreenMotion()
    {
        process_.kill();
        process_.waitForFinished();
    }
    bool ready() const { return ready_; }

private:
    QProcess process_;
    bool ready_ = false;
};

} // namespace tessaloom::test
