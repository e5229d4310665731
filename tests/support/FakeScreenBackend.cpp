// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeScreenBackend.h"

#include "platform/ReadyTask.h"

#include <QCoro/QCoroFuture>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <algorithm>

namespace tessaloom::test {

namespace {

// What a fake stream and its deliverer share; callbacks run only under the lock and
// while not stopped, so stop() ends them for good.
struct FakeStreamState {
    // deliver(), end() and FakeFrameSource::stop() all hold this lock, so stop() waits for a
    // callback in progress and none starts after it.
    std::mutex mutex;
    bool stopped = false;
    FrameStreamCallbacks callbacks;

    void deliver(const Frame &frame)
    {
        std::lock_guard lock(mutex);
        if (!stopped && callbacks.frame)
            callbacks.frame(frame);
    }
    // Sets stopped even if it was set already or no callback exists, so the stopped callback runs
    // at most once and no frame follows it.
    void end(const Error &error)
    {
        std::lock_guard lock(mutex);
        if (!stopped && callbacks.stopped)
            callbacks.stopped(error);
        stopped = true;
    }
};

// Delivers a fake stream's frames on the delivery thread, one per timer tick.
class FakeDeliverer final : public QObject {
public:
    FakeDeliverer(std::shared_ptr<FakeStreamState> state, std::vector<QImage> images, std::optional<Error> stop,
                  std::chrono::milliseconds gap, std::function<void()> beforeRead)
        : state_(std::move(state)), images_(std::move(images)), stop_(std::move(stop)),
          beforeRead_(std::move(beforeRead))
    {
        timer_.setInterval(gap);
        // timer_ is a child of this object, so moveToThread() takes it along, and its ticks, and
        // so next(), run on the delivery thread.
        connect(&timer_, &QTimer::timeout, this, [this] { next(); });
    }
    void begin() { timer_.start(); }

private:
    // Each tick sends one frame, stamped with the time it is sent. After the last frame it stops
    // the timer and ends the stream only if stop_ is set; otherwise the stream stays open with
    // nothing more to send.
    void next()
    {
        if (next_ < images_.size()) {
            // A blocking beforeRead_ holds back this frame and every later tick, because they
            // share the delivery thread.
            if (beforeRead_)
                beforeRead_();
            state_->deliver(Frame{images_[next_++], std::chrono::steady_clock::now()});
            return;
        }
        timer_.stop();
        if (stop_)
            state_->end(*stop_);
    }

    std::shared_ptr<FakeStreamState> state_;
    std::vector<QImage> images_;
    std::optional<Error> stop_;
    std::function<void()> beforeRead_;
    QTimer timer_{this};
    size_t next_ = 0;
};

class FakeFrameSource final : public FrameSource {
public:
    FakeFrameSource(std::shared_ptr<FakeStreamState> state, QPointer<FakeDeliverer> deliverer)
        : state_(std::move(state)), deliverer_(std::move(deliverer))
    {}
    ~FakeFrameSource() override { stop(); }
    // Marking the stream stopped under the lock is what ends delivery. Deleting the deliverer is
    // posted to its own thread. The QPointer is null when there is none, as for a zero-gap stream,
    // or when it is already gone.
    void stop() override
    {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopped = true;
        }
        if (deliverer_)
            deliverer_->deleteLater();
    }

private:
    std::shared_ptr<FakeStreamState> state_;
    QPointer<FakeDeliverer> deliverer_;
};

} // namespace

FakeScreenBackend::FakeScreenBackend()
{
    can.listsDisplays = true;
    can.listsWindows = true;
    can.drawsPointerInStream = true;
    displayList.push_back(DisplayInfo{1, QStringLiteral("FAKE-1"), QRect(0, 0, 1280, 800), QRectF(0, 0, 1280, 800), 1});
}

FakeScreenBackend::~FakeScreenBackend() = default;

// Red is x's low byte, green is y's low byte, and blue packs x's bits 8–11 below y's higher bits.
// For example, (300, 10) gives red 44, green 10 and blue 1, so each pixel of the 1280 × 800
// display gets its own colour.
QRgb FakeScreenBackend::pixel(int x, int y) { return qRgb(x & 0xff, y & 0xff, ((x >> 8) & 0x0f) | ((y >> 8) << 4)); }

QImage FakeScreenBackend::patternImage(const QRect &globalRect)
{
    QImage image(globalRect.size(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, pixel(globalRect.x() + x, globalRect.y() + y));
    return image;
}

// Every call is counted, and with no accessError it succeeds. With an error set, it fails without
// asking unless consent is needed and the prompt may ask. Only then is a request counted, and
// grantsOnRequest decides the outcome.
QCoro::Task<Result<void>> FakeScreenBackend::ensureAccess(AccessPrompt prompt)
{
    ++accessChecks;
    if (!accessError)
        return readyTask(Result<void>{});
    if (!can.needsConsent || prompt == AccessPrompt::remembered)
        return readyTask<Result<void>>(fail(*accessError));
    ++accessRequests;
    if (!grantsOnRequest)
        return readyTask<Result<void>>(fail(*accessError));
    return readyTask(Result<void>{});
}

Result<std::vector<DisplayInfo>> FakeScreenBackend::displays()
{
    if (listError)
        return fail(*listError);
    if (!can.listsDisplays)
        return fail(screenError(ScreenErrorCode::notSupported, QStringLiteral("The fake lists no displays.")));
    return displayList;
}

Result<std::vector<WindowInfo>> FakeScreenBackend::windows()
{
    if (listError)
        return fail(*listError);
    if (!can.listsWindows)
        return fail(screenError(ScreenErrorCode::notSupported, QStringLiteral("The fake lists no windows.")));
    return windowList;
}

// The request is recorded and onCapture runs before captureError is checked, so failed captures
// are seen and recorded too.
Result<std::optional<QImage>> FakeScreenBackend::answer(const CaptureRequest &request)
{
    captures.push_back(request);
    if (onCapture)
        onCapture(request);
    if (captureError)
        return fail(*captureError);
    switch (request.target) {
    case CaptureRequest::Target::userChoice:
        // A userChoice capture needs a picker: either the backend's own, or a window picker when
        // window mode is asked for.
        if (!can.hasOwnPicker && !(can.picksWindows && request.mode == CaptureMode::window))
            return fail(screenError(ScreenErrorCode::notSupported, QStringLiteral("The fake has no picker.")));
        // An empty pickedImage is a success with no image, which is the cancelled case.
        return pickedImage;
    case CaptureRequest::Target::window: {
        const auto window = std::find_if(windowList.begin(), windowList.end(),
                                         [&](const WindowInfo &w) { return w.id == request.windowId; });
        if (window == windowList.end())
            return fail(screenError(ScreenErrorCode::noSuchWindow, QStringLiteral("No such window.")));
        // The image is the pattern of the window frame's global rectangle, rounded by toRect().
        return std::optional<QImage>(patternImage(window->frame.toRect()));
    }
    case CaptureRequest::Target::displayArea:
        break;
    }
    const auto display = std::find_if(displayList.begin(), displayList.end(),
                                      [&](const DisplayInfo &d) { return d.id == request.displayId; });
    if (display == displayList.end())
        return fail(screenError(ScreenErrorCode::noSuchDisplay, QStringLiteral("No such display.")));
    // pixelRect is relative to the display. On a display whose pixel geometry starts at (1280, 0),
    // a 100 × 50 pixelRect at (10, 20) yields the pattern at global (1290, 20).
    return std::optional<QImage>(patternImage(request.pixelRect.translated(display->pixelGeometry.topLeft())));
}

QCoro::Task<Result<std::optional<QImage>>> FakeScreenBackend::capture(CaptureRequest request)
{
    return readyTask(answer(request));
}

// The request is recorded before streamError is checked, so a failed start is recorded too.
Result<FrameStream> FakeScreenBackend::start(const FrameStreamRequest &request, QThread *deliveryThread,
                                             FrameStreamCallbacks callbacks)
{
    streams.push_back(request);
    if (streamError)
        return fail(*streamError);
    auto state = std::make_shared<FakeStreamState>();
    state->callbacks = std::move(callbacks);
    // A throwaway object on the delivery thread, there only to give the lambda a target on that
    // thread. The blocking call returns after every frame and the stop are delivered, so the
    // delivery thread must be running and must not be the calling thread.
    QObject onThread;
    onThread.moveToThread(deliveryThread);
    if (streamGap.count() == 0) {
        QMetaObject::invokeMethod(
            &onThread,
            [this, state, images = streamImages, stop = streamStop] {
                deliveredOn = QThread::currentThread();
                const auto start = std::chrono::steady_clock::now();
                for (size_t i = 0; i < images.size(); ++i)
                    state->deliver(Frame{images[i], start + std::chrono::milliseconds(40) * int(i)});
                if (stop)
                    state->end(*stop);
            },
            Qt::BlockingQueuedConnection);
        // Nothing is left to deliver, so the source gets no deliverer to delete.
        return FrameStream(std::make_unique<FakeFrameSource>(state, nullptr));
    }
    auto *deliverer = new FakeDeliverer(state, streamImages, streamStop, streamGap, beforeRead);
    deliverer->moveToThread(deliveryThread);
    // If stop() never comes, the deliverer is still deleted when the delivery thread finishes.
    QObject::connect(deliveryThread, &QThread::finished, deliverer, &QObject::deleteLater);
    // Queued, so that begin() starts the timer from the delivery thread that now owns it;
    // deliveredOn is set there as well.
    QMetaObject::invokeMethod(
        deliverer,
        [this, deliverer] {
            deliveredOn = QThread::currentThread();
            deliverer->begin();
        },
        Qt::QueuedConnection);
    return FrameStream(std::make_unique<FakeFrameSource>(state, deliverer));
}

QCoro::Task<Result<FrameStream>> FakeScreenBackend::startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                                FrameStreamCallbacks callbacks)
{
    // The warm-up path needs both a warm-up function and a thread to run it on. Otherwise the
    // stream starts at once and the returned task is already complete.
    if (streamWarmUp && deliveryThread)
        return warmUpThenStart(request, deliveryThread, std::move(callbacks));
    return readyTask(start(request, deliveryThread, std::move(callbacks)));
}

QCoro::Task<Result<FrameStream>> FakeScreenBackend::warmUpThenStart(FrameStreamRequest request, QThread *deliveryThread,
                                                                    FrameStreamCallbacks callbacks)
{
    // Shared, so the promise lives until both this coroutine and the queued lambda are done with
    // it.
    auto warmed = std::make_shared<QPromise<void>>();
    QFuture<void> done = warmed->future();
    // Started, so the future counts as running until finish() is called on the delivery thread.
    warmed->start();
    // Deletes itself through deleteLater() on its own thread once the warm-up has run.
    auto *onThread = new QObject;
    onThread->moveToThread(deliveryThread);
    QMetaObject::invokeMethod(
        onThread,
        [onThread, warmed, warmUp = streamWarmUp] {
            warmUp();
            warmed->finish();
            onThread->deleteLater();
        },
        Qt::QueuedConnection);
    // Suspends until the warm-up has returned, and only then starts the stream.
    co_await done;
    co_return start(request, deliveryThread, std::move(callbacks));
}

} // namespace tessaloom::test
