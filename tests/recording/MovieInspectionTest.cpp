// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/MovieInspection.h"

#include "MovieProbe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaloom;

// Every fixture lives in one temporary folder, so all of them are removed when dir goes out of
// scope. Of the four paths checked, only the ffmpeg-made movie should be judged playable.
TEST(MovieInspection, TellsPlayableMoviesFromBrokenFiles)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("with-sound.mp4"));
    // A plain MP4 has its index at the end, so cutting it in half leaves no index.
    test::runTool(QStringLiteral("ffmpeg"),
                  {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30:duration=2", "-f", "lavfi", "-i",
                   "sine=duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", movie});
    QFile source(movie);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString truncated = dir.filePath(QStringLiteral("truncated.mp4"));
    const QString text = dir.filePath(QStringLiteral("text.mp4"));
    {
        // Each QFile sits in its own block so that it is closed and flushed before MovieInspection
        // reads the file.
        QFile out(truncated);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // bytes.size() / 2 keeps the first half of the encoded movie, whatever its length.
        out.write(bytes.left(bytes.size() / 2));
    }
    {
        QFile out(text);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("not a movie\n");
    }

    // The duration should match the duration=2 given to both lavfi sources, within 0.1 s. There is
    // one audio stream because only the sine source supplies audio.
    const MovieInspection good = MovieInspection::of(movie);
    EXPECT_TRUE(good.playable);
    EXPECT_EQ(good.audioStreams, 1);
    EXPECT_NEAR(good.durationSeconds, 2.0, 0.1);
    // missing.mp4 is never created, so this path checks that a file that is not there is reported
    // as unplayable.
    for (const QString &path : {truncated, text, dir.filePath(QStringLiteral("missing.mp4"))}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(MovieInspection::of(path).playable);
    }
}
