// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"

namespace tessaloom {

// The backend of a session without a reachable display server. Every operation fails
// with `reason`, so the user learns why nothing can be captured. Called on the thread
// that created it.
class NullBackend final : public ScreenBackend {
public:
    explicit NullBackend(Error reason) : reason_(std::move(reason)) {}

    QString name() const override { return QStringLiteral("null"); }
    Result<void> preflight() override { return fail(reason_); }
    Result<std::vector<DisplayInfo>> displays() override { return fail(reason_); }
    Result<std::vector<WindowInfo>> windows() override { return fail(reason_); }
    Result<QImage> grabDisplay(quint32, const QRect &, bool) override { return fail(reason_); }
    Result<QImage> grabWindow(quint64, bool) override { return fail(reason_); }
    Result<std::unique_ptr<FrameStream>> startStream(const FrameStreamRequest &, QThread *,
                                                     FrameStreamCallbacks) override
    {
        return fail(reason_);
    }

    const Error &reason() const { return reason_; }

private:
    Error reason_;
};

} // namespace tessaloom
