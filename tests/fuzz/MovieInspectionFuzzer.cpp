// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the look at a movie file that recovery takes of every file in the
// recordings folder (whether it plays, its audio streams, its length). Any file, however
// broken, must be answered within the per-input time and memory the test run gives,
// with figures that make sense.

#include "recording/MovieInspection.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

using namespace tessaloom;

namespace {

QTemporaryDir *folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    // The MP4 reader takes a box's stated size at its word and allocates it (one input
    // asked for 2 GB): FFmpeg's own allocations are bounded here, so that a finding is
    // about what our code does with the file, not about the size a header claims.
    av_max_alloc(256 * 1024 * 1024);
    folder = new QTemporaryDir();
    if (!folder->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = folder->filePath(QStringLiteral("Recording.mp4"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    const MovieInspection movie = MovieInspection::of(path);
    if (movie.audioStreams < 0 || !std::isfinite(movie.durationSeconds) || movie.durationSeconds < 0) {
        std::fprintf(stderr, "nonsense figures: %d audio streams, %g s\n", movie.audioStreams, movie.durationSeconds);
        std::abort();
    }
    return 0;
}
