// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ReadyTask.h"
#include "platform/ScreenBackend.h"

namespace tessaloom {

// The backend of a session without a reachable display server. It can do nothing, and
// every operation fails with `reason` (an error of the screen domain), so the user
// learns why nothing can be captured. Called on the thread that created it.
class NullBackend final : public ScreenBackend {
public:
    explicit NullBackend(Error reason) : reason_(std::move(reason)) {}

    QString name() const override { return QStringLiteral("null"); }
    ScreenCapabilities capabilities() const override { return {}; }
    QCoro::Task<Result<void>> ensureAccess(AccessPrompt = AccessPrompt::mayAsk) override
    {
        return readyTask<Result<void>>(fail(reason_));
    }
    Result<std::vector<DisplayInfo>> displays() override { return fail(reason_); }
    Result<std::vector<WindowInfo>> windows() override { return fail(reason_); }
    QCoro::Task<Result<std::optional<QImage>>> capture(CaptureRequest) override
    {
        return readyTask<Result<std::optional<QImage>>>(fail(reason_));
    }
    QCoro::Task<Result<FrameStream>> startStream(FrameStreamRequest, QThread *, FrameStreamCallbacks) override
    {
        return readyTask<Result<FrameStream>>(fail(reason_));
    }

    const Error &reason() const { return reason_; }

private:
    Error reason_;
};

} // namespace tessaloom
