// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"

#include <QImage>

#include <functional>
#include <memory>

namespace tessaloom::portal {

struct PipeWireState;

// Receives the frames of one PipeWire video node (a screen cast stream) on PipeWire's
// own loop thread, which this object starts and ends. Buffers are taken as shared
// memory (or DMA-BUF that PipeWire could map), in one of the 32-bit RGB formats, and
// copied out into a QImage of format RGB32 the consumer may keep.
//
// Created, stopped and destroyed by one owner on any one thread other than the loop's.
// `frame` and `ended` run on the loop thread; `ended` is told at most once, when the
// node goes away or the stream fails, and no frame follows it. Once stop() returns,
// neither runs any more.
class PipeWireStream {
public:
    struct Callbacks {
        std::function<void(QImage)> frame;
        std::function<void(const Error &)> ended;
    };

    // Connects to `nodeId` over a copy of `remote` (a connection the portal opened).
    static Result<std::unique_ptr<PipeWireStream>> start(const FileDescriptor &remote, quint32 nodeId,
                                                         Callbacks callbacks);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream &) = delete;
    PipeWireStream &operator=(const PipeWireStream &) = delete;

    void stop();

    // Whether this session's PipeWire accepts connections, checked before a new cast
    // is asked for: without PipeWire the portal's backend never answers the request.
    // Fails with unavailable, naming the desktop's screen sharing.
    static Result<void> reachable();

private:
    explicit PipeWireStream(std::unique_ptr<PipeWireState> state);
    std::unique_ptr<PipeWireState> state_;
};

// The error with which a cast ends when the compositor, the portal or PipeWire stopped
// it; `cause` says which and why.
Error castStoppedError(Error cause);

} // namespace tessaloom::portal
