// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"

#include <QCoro/QCoroTask>
#include <QImage>

#include <chrono>
#include <memory>

namespace tessaloom::portal {

class PipeWireStream;
struct CastFeedState;

// Keeps the newest picture of one screen cast stream, for screenshots. The compositor
// sends a picture when the stream starts and then only when the screen changed, and a
// consumer that connects again to the same stream gets nothing until the next change;
// so the feed stays connected while screenshots are taken and always has the screen
// as it is now. Created, used and destroyed on the GUI thread; pictures arrive on
// PipeWire's thread.
class CastFeed {
public:
    static Result<std::unique_ptr<CastFeed>> start(const FileDescriptor &remote, quint32 nodeId);
    ~CastFeed();
    CastFeed(const CastFeed &) = delete;
    CastFeed &operator=(const CastFeed &) = delete;

    // The newest picture; waits up to `timeout` for the first. Fails when none came in
    // time or the stream has ended (its last picture may no longer be the screen).
    QCoro::Task<Result<QImage>> picture(std::chrono::milliseconds timeout);
    // A picture of the screen taken another way, kept as the newest until the cast
    // sends one, unless the cast already did: where a still screen's cast stays silent,
    // the next screenshot need not ask again.
    void offer(QImage picture);
    // Whether the stream has ended (the feed is of no more use).
    bool hasEnded() const;

private:
    CastFeed() = default;

    std::shared_ptr<CastFeedState> state_;
    std::unique_ptr<PipeWireStream> stream_;
};

} // namespace tessaloom::portal
