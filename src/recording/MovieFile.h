// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/FileDescriptor.h"
#include "recording/FFmpeg.h"

#include <QString>

#include <atomic>

#include <sys/types.h>

namespace tessaloom {

// The MP4 file of one recording, written so that a crash loses almost nothing: while
// recording it is a fragmented MP4 (an empty index up front, then self-contained
// fragments of at most half a second each, every one synced to disk), so a process killed at
// any moment leaves a file that plays up to its last fragment. finish() then turns it
// into an ordinary MP4 with its index in front, which every player and browser opens
// and seeks at once; the rewrite goes to a temporary file that replaces the original
// only when complete, so an interrupted finish still leaves the playable fragments.
// The rewrite needs room for a second copy: without it (or when it fails for another
// reason) the complete fragmented movie is the finished file, which plays as well.
// Used by RecordingWriter on its worker thread only.
class MovieFile {
public:
    // Creates the file (it must not exist yet) with one video stream described by
    // `encoder`, which must be open so its stream headers are known.
    static Result<std::unique_ptr<MovieFile>> create(const QString &path, const AVCodecContext *encoder);
    ~MovieFile();

    QString path() const { return path_; }

    // Writes the file header; the first call of a recording.
    Result<void> start();
    // Writes one encoded packet whose times are in `timeBase`.
    Result<void> write(AVPacket *packet, AVRational timeBase);
    // Ends the current fragment and syncs the file, when packets are waiting.
    Result<void> flushFragment();
    // Completes the file and rewrites it as an ordinary MP4.
    Result<void> finish();
    // Closes and deletes the file: a recording without a single frame leaves nothing.
    void discard();

    // Removes the temporaries of rewrites that a killed process left in `folder` (the
    // movie itself, fragmented, is kept: it plays and is offered for recovery).
    static void removeLeftovers(const QString &folder);

    // For tests: when not 0, every rewrite into an ordinary MP4 fails with this errno
    // once its copy has been begun, as when the disk fills up under it.
    static inline std::atomic<int> rewriteWriteError = 0;

private:
    MovieFile(QString path, int fd);
    Result<void> close();
    // Notes the file's end as the end of its last whole fragment.
    Result<void> markComplete();
    // After a failed write: cuts the file back to its last whole fragment, so no torn
    // fragment stays at its end, and writes nothing more. Returns `error`.
    Error cutBack(Error error);

    QString path_;
    FileDescriptor fd_;
    // Declared before the muxer so the muxer, which points at it, goes first.
    ffmpeg::IOContextPtr io_;
    ffmpeg::OutputPtr output_;
    AVStream *stream_ = nullptr;
    bool pending_ = false;
    // Where the last whole fragment (or the header) ends.
    off_t completeSize_ = 0;
    bool failed_ = false;
};

} // namespace tessaloom
