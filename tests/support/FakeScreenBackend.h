// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"

#include <QImage>
#include <QThread>

#include <atomic>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaloom::test {

// A screen backend for tests that need no display server: it advertises what a test
// sets in `can`, lists `displayList` and `windowList`, answers captures with images of
// a coordinate-coded pattern (pixel(x, y) at global pixel x, y; a window shows the
// pattern of its own frame), and fails any operation whose error is set. It records
// every call. Used on the test's main thread; streams deliver on the thread given to
// them, as the interface demands.
class FakeScreenBackend final : public ScreenBackend {
public:
    // One 1280 × 800 display named "FAKE-1" (id 1) and the capabilities of a backend
    // that lists displays and windows, without consent or picker of its own.
    FakeScreenBackend();
    ~FakeScreenBackend() override;

    ScreenCapabilities can;
    std::vector<DisplayInfo> displayList;
    std::vector<WindowInfo> windowList;

    // Errors to fail with. A set `accessError` makes ensureAccess() fail with it, unless
    // `grantsOnRequest` and the backend needs consent and may ask (counted in
    // `accessRequests`).
    std::optional<Error> accessError;
    bool grantsOnRequest = false;
    std::optional<Error> listError;
    std::optional<Error> captureError;
    std::optional<Error> streamError;
    // The answer of the backend's own picker: an image, or nothing for "cancelled".
    std::optional<QImage> pickedImage;
    // Runs at the moment of each capture, before it is answered (a test looks at
    // which of its windows are visible then).
    std::function<void(const CaptureRequest &)> onCapture;

    // What a stream delivers once started: `streamImages` one after the other,
    // `streamGap` apart (all at once, before startStream() completes, when zero), then
    // the stop with `streamStop` when set.
    std::vector<QImage> streamImages;
    std::chrono::milliseconds streamGap{0};
    std::optional<Error> streamStop;
    // A display server that does not answer at once. `streamWarmUp` runs on the
    // delivery thread while a stream starts, and startStream() completes only when it
    // has returned, as the X11 stream's start waits for its first reads. `beforeRead`
    // runs on the delivery thread before each frame of a stream with a gap is read.
    // A test blocks in them to play a read that hangs.
    std::function<void()> streamWarmUp;
    std::function<void()> beforeRead;

    // What was asked: every ensureAccess(), and the consent dialogs it showed.
    int accessChecks = 0;
    int accessRequests = 0;
    std::vector<CaptureRequest> captures;
    std::vector<FrameStreamRequest> streams;
    // The thread the last stream delivered on.
    std::atomic<QThread *> deliveredOn = nullptr;

    // The colour of global pixel (x, y) in every image this backend makes.
    static QRgb pixel(int x, int y);
    // The pattern for a rectangle of global pixels.
    static QImage patternImage(const QRect &globalRect);

    QString name() const override { return QStringLiteral("fake"); }
    ScreenCapabilities capabilities() const override { return can; }
    QCoro::Task<Result<void>> ensureAccess(AccessPrompt prompt = AccessPrompt::mayAsk) override;
    Result<std::vector<DisplayInfo>> displays() override;
    Result<std::vector<WindowInfo>> windows() override;
    QCoro::Task<Result<std::optional<QImage>>> capture(CaptureRequest request) override;
    QCoro::Task<Result<FrameStream>> startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                 FrameStreamCallbacks callbacks) override;

private:
    Result<std::optional<QImage>> answer(const CaptureRequest &request);
    Result<FrameStream> start(const FrameStreamRequest &request, QThread *deliveryThread,
                              FrameStreamCallbacks callbacks);
    QCoro::Task<Result<FrameStream>> warmUpThenStart(FrameStreamRequest request, QThread *deliveryThread,
                                                     FrameStreamCallbacks callbacks);
};

} // namespace tessaloom::test
