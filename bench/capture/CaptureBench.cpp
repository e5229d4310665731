// SPDX-License-Identifier: GPL-3.0-or-later
// Times a whole-display grab through the screen backend (the grab call of a display
// capture up to the QImage in memory) on private Xvfb screens of 1920×1080 and
// 3840×2160, against `import -window root` and `xwd -root` writing the same screen to a
// file. Prints the medians per size and, last, "ratio N.NN": our time over the faster
// tool's, the larger of the two sizes' ratios.

#include "BenchSupport.h"

#include "XPattern.h"

#include "platform/ScreenBackend.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <optional>
#include <cstdio>
#include <vector>

using namespace tessaloom;
using bench::median;
using bench::milliseconds;

namespace {

constexpr int ourRuns = 21;
constexpr int toolRuns = 7;

// A private Xvfb for one screen size, stopped when dropped.
struct Server {
    QProcess process;
    QByteArray display;

    explicit Server(const QString &size)
    {
        process.setProgram(QStringLiteral("Xvfb"));
        process.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), size, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("+extension"), QStringLiteral("MIT-SHM")});
        process.start();
        if (!process.waitForStarted())
            return;
        QElapsedTimer waited;
        waited.start();
        while (!process.canReadLine() && waited.elapsed() < 20000)
            process.waitForReadyRead(1000);
        const QByteArray number = process.readLine().trimmed();
        if (!number.isEmpty())
            display = ":" + number;
    }
    ~Server()
    {
        // A clean exit removes the display's lock and socket, so the next server may
        // take the number at once.
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Milliseconds per run of a command, median of `runs`; negative when it fails.
double timeTool(const QString &program, const QStringList &arguments, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QProcess tool;
        bool finished = false;
        times.push_back(milliseconds([&] {
            tool.start(program, arguments);
            finished = tool.waitForFinished(60000);
        }));
        if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return -1;
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    double worstRatio = 0;
    for (const QString &size : {QStringLiteral("1920x1080x24"), QStringLiteral("3840x2160x24")}) {
        Server server(size);
        if (server.display.isEmpty()) {
            std::fprintf(stderr, "Xvfb did not start for %s\n", qPrintable(size));
            return 1;
        }
        qputenv("DISPLAY", server.display);
        {
            xcb_connection_t *painter = xcb_connect(nullptr, nullptr);
            test::paintRootPattern(painter);
            xcb_disconnect(painter);
        }

        qputenv("TESSALOOM_SCREEN_BACKEND", "x11");
        auto backend = ScreenBackend::create();
        auto displays = backend->displays();
        if (!displays || displays->empty()) {
            std::fprintf(stderr, "no display to grab on %s: %s\n", server.display.constData(),
                         displays ? "none listed" : qPrintable(displays.error().description));
            return 1;
        }
        const DisplayInfo display = displays->front();
        const QRect whole(QPoint(0, 0), display.pixelGeometry.size());
        std::vector<double> ours;
        for (int i = 0; i < ourRuns; ++i) {
            // The task starts at once and, for a display area, completes before it
            // returns: the timing covers the grab, and the wait only collects it.
            std::optional<QCoro::Task<Result<std::optional<QImage>>>> task;
            const double ms =
                milliseconds([&] { task.emplace(backend->capture(CaptureRequest::displayArea(display.id, whole))); });
            const auto image = QCoro::waitFor(std::move(*task));
            if (!image || !*image || (*image)->size() != whole.size()) {
                std::fprintf(stderr, "grab failed\n");
                return 1;
            }
            ours.push_back(ms);
        }
        const double ourMs = median(ours);
        const QString out = folder.filePath(QStringLiteral("screen"));
        const double importMs = timeTool(QStringLiteral("import"),
                                         {QStringLiteral("-silent"), QStringLiteral("-window"), QStringLiteral("root"),
                                          out + QStringLiteral(".ppm")},
                                         toolRuns);
        const double xwdMs = timeTool(
            QStringLiteral("xwd"),
            {QStringLiteral("-root"), QStringLiteral("-silent"), QStringLiteral("-out"), out + QStringLiteral(".xwd")},
            toolRuns);
        const std::vector<double> tools = {importMs, xwdMs};
        double fastest = -1;
        for (double t : tools)
            if (t > 0 && (fastest < 0 || t < fastest))
                fastest = t;
        if (fastest < 0) {
            std::fprintf(stderr, "neither import nor xwd ran\n");
            return 1;
        }
        const double ratio = ourMs / fastest;
        worstRatio = std::max(worstRatio, ratio);
        std::printf("%dx%d: grab to QImage %.2f ms (median of %d), import -window root %.1f ms, xwd -root %.1f ms "
                    "(median of %d), ratio %.3f\n",
                    whole.width(), whole.height(), ourMs, ourRuns, importMs, xwdMs, toolRuns, ratio);
        std::fflush(stdout);
    }
    std::printf("ratio %.2f\n", worstRatio);
    return 0;
}
