// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/CaptureSessions.h"

#include "platform/portal/CastConsent.h"
#include "platform/portal/CastFeed.h"
#include "platform/portal/PipeWireStream.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/ScreenCastSession.h"

#include <QSettings>

namespace tessaloom::portal {

CaptureSessions::CaptureSessions(QDBusConnection bus, CastConsent &consent, std::shared_ptr<QSettings> settings)
    : bus_(std::move(bus)), consent_(consent), settings_(std::move(settings)),
      castsOnlyChanges_(settings_->value(castsOnlyChangesKey).toBool())
{
    // keepOpen() restarts this single shot, so the session closes idleClose (10 s) after the last
    // capture, not the first.
    idle_.setSingleShot(true);
    idle_.setInterval(idleClose);
    QObject::connect(&idle_, &QTimer::timeout, [this] { close(); });
}

// close() destroys the feeds before the session they read.
CaptureSessions::~CaptureSessions() { close(); }

void CaptureSessions::close()
{
    // The feeds read the session's streams, so they go first.
    feeds_.clear();
    session_.reset();
}

ScreenCastSession *CaptureSessions::session() const
{
    // A session that is no longer open counts as none, so connectFeed fails instead of using it.
    return session_ && session_->isOpen() ? session_.get() : nullptr;
}

QCoro::Task<Result<bool>> CaptureSessions::open(bool showsCursor)
{
    // The cursor mode is fixed when a session starts, so another mode needs a new one.
    if (session_ && session_->isOpen() && showsCursor_ == showsCursor)
        co_return false;
    close();
    // Checked before any session exists, so an unreachable PipeWire fails without showing the user
    // a dialog.
    CO_TRY(PipeWireStream::reachable());
    session_ = std::make_unique<ScreenCastSession>(bus_);
    showsCursor_ = showsCursor;
    auto started = co_await consent_.startDisplays(*session_, showsCursor);
    if (!started) {
        // Dropping the failed session leaves session() null, so the next open() tries again.
        session_.reset();
        co_return fail(std::move(started.error()));
    }
    co_return true;
}

QCoro::Task<Result<void>> CaptureSessions::connectFeed(quint32 nodeId)
{
    // A live feed is reused; an ended one is replaced below.
    if (auto found = feeds_.find(nodeId); found != feeds_.end() && !found->second->hasEnded())
        co_return Result<void>();
    if (!session())
        co_return fail(castStoppedError(
            Error(portalErrorDomain, 1, QStringLiteral("The screen cast session closed before connecting."))));
    auto remote = co_await session_->openPipeWireRemote();
    const FileDescriptor connection = CO_TRY(std::move(remote));
    // The session may have closed while the connection was asked for.
    if (!session())
        co_return fail(castStoppedError(
            Error(portalErrorDomain, 1, QStringLiteral("The screen cast session closed while connecting."))));
    auto started = CastFeed::start(connection, nodeId);
    feeds_[nodeId] = CO_TRY(std::move(started));
    co_return Result<void>();
}

CastFeed *CaptureSessions::feed(quint32 nodeId) const
{
    const auto found = feeds_.find(nodeId);
    return found == feeds_.end() ? nullptr : found->second.get();
}

void CaptureSessions::keepOpen() { idle_.start(); }

void CaptureSessions::noteCastsOnlyChanges()
{
    castsOnlyChanges_ = true;
    // Stored so later runs start with true and go straight to the Screenshot portal.
    settings_->setValue(castsOnlyChangesKey, true);
}

} // namespace tessaloom::portal
