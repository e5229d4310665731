// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>

namespace tessaloom {

// What a movie file offers to a player: whether it opens, has a video stream and
// decodes a frame ("playable"), how many audio streams it has and how long it lasts.
// Synchronous file reading; callable from any thread.
struct MovieInspection {
    bool playable = false;
    int audioStreams = 0;
    double durationSeconds = 0;
    // When the movie was made, as its header says; invalid when it does not say.
    QDateTime created;

    static MovieInspection of(const QString &path);

    // Whether the file holds no picture at all: it is empty, or has nothing but the
    // header of an MP4 (its type, its index and padding, the last of them possibly
    // torn). That is what a recording killed before its first frame leaves. A file
    // with anything else in it, or that is no MP4, is not.
    static bool holdsNothing(const QString &path);
};

} // namespace tessaloom
