// SPDX-License-Identifier: GPL-3.0-or-later
// What memory the capture history keeps: RSS at the start, after N 4K captures with
// edits and after an idle moment, for the allocator as the system sets it up and for the
// program's own memory policy, each in a child process of its own so the two never share
// a heap. MALLOC_ARENA_MAX and glibc tunables are cleared for both.
//   memory_bench [captures]
// Last line: "ratio N.NN" = idle RSS with the policy / idle RSS without it.

#include "MemorySoak.h"
#include "base/MemoryPolicy.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace tessaloom;

namespace {

int child(const QString &mode, int captures)
{
    if (mode == QStringLiteral("policy"))
        MemoryPolicy::applyForLargeImages();
    QTemporaryDir folder;
    const soak::Figures figures = soak::run(captures, folder.path() + QStringLiteral("/History"),
                                            folder.path() + QStringLiteral("/Downloads"), std::chrono::seconds(3));
    std::printf("%.1f %.1f %.1f\n", figures.start, figures.afterCaptures, figures.idle);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--child") {
        QGuiApplication app(argc, argv);
        return child(QString::fromLatin1(argv[2]), std::atoi(argv[3]));
    }
    QCoreApplication app(argc, argv);
    const int captures = argc > 1 ? std::atoi(argv[1]) : 300;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MALLOC_ARENA_MAX"));
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    std::printf("%d captures of 3840x2160 with two marks each; RSS in MiB\n", captures);
    std::printf("%-22s %8s %8s %8s\n", "", "start", "after", "idle");
    double idle[2] = {0, 0};
    int column = 0;
    for (const char *mode : {"system", "policy"}) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--child"), QString::fromLatin1(mode), QString::number(captures)});
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "the %s run failed\n", mode);
            return 1;
        }
        double start = 0, after = 0;
        if (std::sscanf(process.readAllStandardOutput().constData(), "%lf %lf %lf", &start, &after, &idle[column]) != 3)
            return 1;
        std::printf("%-22s %8.1f %8.1f %8.1f\n", column == 0 ? "allocator as set up" : "memory policy", start, after,
                    idle[column]);
        ++column;
    }
    std::printf("ratio %.2f\n", idle[1] / idle[0]);
    return 0;
}
