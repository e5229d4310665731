// SPDX-License-Identifier: GPL-3.0-or-later
// Times display captures through the portal backend in the headless Wayland session of
// scripts/wayland (run inside wl-stack.sh, 1920x1080): the first capture of a session (the
// screen cast session restored from its token, PipeWire connected, the first picture
// received; each one in order, since the first silent cast teaches the backend not to
// wait for the next) and the captures that follow it while the session stays open, against
// `grim` writing the same screen to a file. Prints the medians and, last,
// "ratio N.NN": our first capture's time over grim's.

#include "BenchSupport.h"

#include "platform/portal/PortalBackend.h"

#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

using namespace tessaloom;
using bench::median;
using bench::milliseconds;

namespace {

constexpr int coldRuns = 7;
constexpr int warmRuns = 21;
constexpr int grimRuns = 7;

bool captureOnce(portal::PortalBackend &backend)
{
    const DisplayInfo display = backend.displays()->front();
    const auto image = QCoro::waitFor(
        backend.capture(CaptureRequest::displayArea(display.id, QRect(QPoint(), display.pixelGeometry.size()))));
    if (!image || !*image) {
        std::fprintf(stderr, "capture failed: %s\n", image ? "cancelled" : qPrintable(image.error().description));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    auto settings = std::make_shared<QSettings>(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    {
        // The one consent of the run; every backend after it restores the session.
        auto first = portal::PortalBackend::create(settings);
        if (!first || !QCoro::waitFor((*first)->ensureAccess())) {
            std::fprintf(stderr, "no screen cast in this session\n");
            return 1;
        }
    }
    std::vector<double> cold;
    std::vector<double> warm;
    for (int run = 0; run < coldRuns; ++run) {
        auto backend = portal::PortalBackend::create(settings);
        if (!backend)
            return 1;
        bool ok = true;
        cold.push_back(milliseconds([&] { ok = captureOnce(**backend); }));
        if (!ok)
            return 1;
        for (int i = 0; i < warmRuns / coldRuns; ++i)
            warm.push_back(milliseconds([&] { ok = captureOnce(**backend); }));
        if (!ok)
            return 1;
    }
    std::vector<double> grim;
    const QString file = folder.filePath(QStringLiteral("grim.png"));
    for (int run = 0; run < grimRuns; ++run) {
        int status = -1;
        grim.push_back(milliseconds([&] { status = QProcess::execute(QStringLiteral("grim"), {file}); }));
        if (status != 0) {
            std::fprintf(stderr, "grim failed\n");
            return 1;
        }
    }
    const double coldMs = median(cold);
    const double warmMs = median(warm);
    const double grimMs = median(grim);
    QStringList each;
    for (const double ms : cold)
        each << QString::number(ms, 'f', 0);
    std::printf("wayland 1920x1080: first capture of a session %.1f ms (median of %d: %s), following captures %.3f ms "
                "(median of %zu), grim to PNG %.1f ms (median of %d)\n",
                coldMs, coldRuns, qPrintable(each.join(QLatin1Char(' '))), warmMs, warm.size(), grimMs, grimRuns);
    std::printf("ratio %.2f\n", coldMs / grimMs);
    return 0;
}
