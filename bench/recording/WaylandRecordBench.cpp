// SPDX-License-Identifier: GPL-3.0-or-later
// Recording benchmark in the headless Wayland session of scripts/wayland (run inside
// wl-stack.sh at 1920x1080): a child process of this program keeps the whole screen
// moving at 30 frames a second; then SECONDS (default 10) are recorded through the
// portal backend and the recording session, and the same with wf-recorder (libx264,
// ultrafast). Prints for each: CPU seconds per recorded second (ours: all threads of
// this process from the start of the recording to the finished file; wf-recorder: its
// process) and frames written per second; last, "ratio N.NN": our CPU over
// wf-recorder's.
//
//   tessaloom-wayland-record-bench [--motion]

#include "platform/portal/PortalBackend.h"
#include "recording/RecordingRun.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <signal.h>
#include <sys/resource.h>

using namespace tessaloom;

namespace {

// Paints a full-screen window anew every frame: bands that move and change colour.
class Motion final : public QRasterWindow {
public:
    Motion()
    {
        tick_.setInterval(33);
        QObject::connect(&tick_, &QTimer::timeout, this, [this] {
            ++frame_;
            update();
        });
        tick_.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const int band = 64;
        for (int x = -band; x < width(); x += band)
            painter.fillRect(QRect(x + (frame_ * 8) % band, 0, band, height()),
                             QColor::fromHsv((x / band * 23 + frame_ * 5) % 360, 200, 220));
    }

private:
    QTimer tick_;
    int frame_ = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int framesOf(const QString &path)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    probe.waitForFinished(60000);
    return probe.readAllStandardOutput().trimmed().toInt();
}

struct Row {
    double cpuPerSecond = -1;
    double framesPerSecond = -1;
};

Row recordOurs(int seconds, const QString &folder)
{
    auto backend = portal::PortalBackend::create(
        std::make_shared<QSettings>(folder + QStringLiteral("/settings.ini"), QSettings::IniFormat));
    if (!backend) {
        std::fprintf(stderr, "%s\n", qPrintable(backend.error().description));
        return {};
    }
    const QString path = folder + QStringLiteral("/ours.mp4");
    const double cpuAtStart = cpuSeconds();
    RecordingRun::Settings settings;
    settings.display = (*backend)->displays()->front();
    settings.path = path;
    RecordingRun run(**backend, settings);
    QObject::connect(&run, &RecordingRun::failed, [](const RecordingFailure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.details()));
    });
    const std::optional<std::chrono::milliseconds> duration = std::chrono::seconds(seconds);
    const auto finished = QCoro::waitFor(run.record(duration));
    if (!finished) {
        std::fprintf(stderr, "our recording failed\n");
        return {};
    }
    return {(cpuSeconds() - cpuAtStart) / seconds, double(framesOf(path)) / seconds};
}

Row recordWfRecorder(int seconds, const QString &folder)
{
    const QString path = folder + QStringLiteral("/wf.mp4");
    const QString times = folder + QStringLiteral("/wf.time");
    QProcess recorder;
    recorder.start(QStringLiteral("/usr/bin/time"),
                   {QStringLiteral("-f"), QStringLiteral("%U %S"), QStringLiteral("-o"), times,
                    QStringLiteral("wf-recorder"), QStringLiteral("-y"), QStringLiteral("-c"),
                    QStringLiteral("libx264"), QStringLiteral("-p"), QStringLiteral("preset=ultrafast"),
                    QStringLiteral("-f"), path});
    if (!recorder.waitForStarted())
        return {};
    QThread::sleep(seconds);
    // wf-recorder finishes its file on SIGINT; time passes it on.
    const QByteArray pidText = [&] {
        QProcess children;
        children.start(QStringLiteral("pgrep"), {QStringLiteral("-P"), QString::number(recorder.processId())});
        children.waitForFinished();
        return children.readAllStandardOutput().trimmed();
    }();
    const qint64 pid = pidText.toLongLong();
    if (pid <= 0) {
        std::fprintf(stderr, "wf-recorder did not run: %s\n", recorder.readAllStandardError().constData());
        recorder.kill();
        recorder.waitForFinished();
        return {};
    }
    ::kill(pid_t(pid), SIGINT);
    recorder.waitForFinished(30000);
    QFile file(times);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> parts = file.readAll().simplified().split(' ');
    if (parts.size() < 2)
        return {};
    return {(parts[0].toDouble() + parts[1].toDouble()) / seconds, double(framesOf(path)) / seconds};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (app.arguments().contains(QStringLiteral("--motion"))) {
        Motion motion;
        motion.showFullScreen();
        return app.exec();
    }
    const int seconds =
        qEnvironmentVariableIntValue("SECONDS_PER_RUN") > 0 ? qEnvironmentVariableIntValue("SECONDS_PER_RUN") : 10;
    QTemporaryDir folder;
    QProcess motion;
    motion.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--motion")});
    QThread::sleep(2);
    const Row ours = recordOurs(seconds, folder.path());
    const Row theirs = recordWfRecorder(seconds, folder.path());
    motion.terminate();
    motion.waitForFinished();
    if (ours.cpuPerSecond < 0 || theirs.cpuPerSecond <= 0) {
        std::fprintf(stderr, "a recording failed\n");
        return 1;
    }
    std::printf("wayland 1920x1080 motion, %d s: ours %.3f CPU s/s at %.1f fps, wf-recorder %.3f CPU s/s at %.1f fps\n",
                seconds, ours.cpuPerSecond, ours.framesPerSecond, theirs.cpuPerSecond, theirs.framesPerSecond);
    std::printf("ratio %.2f\n", ours.cpuPerSecond / theirs.cpuPerSecond);
    return 0;
}
