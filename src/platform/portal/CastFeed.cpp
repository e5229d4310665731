// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/CastFeed.h"

#include "platform/ScreenError.h"
#include "platform/portal/PipeWireStream.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <mutex>
#include <optional>

namespace tessaloom::portal {

// What PipeWire's thread leaves for the GUI thread. `first` is finished once, by the
// first picture, by the end of the stream, or by a waiter that gave up.
struct CastFeedState {
    std::mutex mutex;
    QImage latest;
    std::optional<Error> ended;
    QPromise<void> first;
    bool firstSettled = false;

    void settleFirst()
    {
        if (firstSettled)
            return;
        firstSettled = true;
        first.finish();
    }
};

CastFeed::~CastFeed()
{
    if (stream_)
        stream_->stop();
}

Result<std::unique_ptr<CastFeed>> CastFeed::start(const FileDescriptor &remote, quint32 nodeId)
{
    auto state = std::make_shared<CastFeedState>();
    state->first.start();
    PipeWireStream::Callbacks callbacks;
    callbacks.frame = [state](QImage image) {
        std::lock_guard lock(state->mutex);
        state->latest = std::move(image);
        state->settleFirst();
    };
    callbacks.ended = [state](const Error &error) {
        std::lock_guard lock(state->mutex);
        state->ended = error;
        state->settleFirst();
    };
    std::unique_ptr<CastFeed> feed(new CastFeed);
    feed->state_ = state;
    feed->stream_ = TRY(PipeWireStream::start(remote, nodeId, std::move(callbacks)));
    return feed;
}

void CastFeed::offer(QImage picture)
{
    std::lock_guard lock(state_->mutex);
    if (state_->latest.isNull())
        state_->latest = std::move(picture);
}

bool CastFeed::hasEnded() const
{
    std::lock_guard lock(state_->mutex);
    return state_->ended.has_value();
}

QCoro::Task<Result<QImage>> CastFeed::picture(std::chrono::milliseconds timeout)
{
    const std::shared_ptr<CastFeedState> state = state_;
    QFuture<void> first;
    {
        std::lock_guard lock(state->mutex);
        first = state->first.future();
    }
    if (!first.isFinished()) {
        QTimer giveUp;
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, [state] {
            std::lock_guard lock(state->mutex);
            state->settleFirst();
        });
        giveUp.start(timeout);
        co_await first;
    }
    std::lock_guard lock(state->mutex);
    // A cast that ended shows the screen as it was then, not as it is now.
    if (state->ended)
        co_return fail(*state->ended);
    // A copy of its own: the next picture may still be the same one.
    const QImage latest = state->latest;
    if (!latest.isNull())
        co_return latest;
    co_return fail(screenError(ScreenErrorCode::captureFailed,
                               QStringLiteral("The desktop's screen cast sent no picture in time.")));
}

} // namespace tessaloom::portal
