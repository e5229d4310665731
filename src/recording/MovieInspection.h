// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tessaloom {

// What a movie file offers to a player: whether it opens, has a video stream and
// decodes a frame ("playable"), how many audio streams it has and how long it lasts.
// Synchronous file reading; callable from any thread.
struct MovieInspection {
    bool playable = false;
    int audioStreams = 0;
    double durationSeconds = 0;

    static MovieInspection of(const QString &path);
};

} // namespace tessaloom
