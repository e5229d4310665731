// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>

class QSettings;

namespace tessaloom::portal {

class CastConsent;
class CastFeed;
class ScreenCastSession;

// The screen cast session that screenshots share, with the feeds connected to its
// streams. It stays open while screenshots follow each other (a region capture takes
// two), so each does not start a cast of its own, and closes after `idleClose` without
// one. What the casts of this desktop were seen to do is kept here too, and in the
// settings for later runs. Used on the GUI thread.
class CaptureSessions {
public:
    CaptureSessions(QDBusConnection bus, CastConsent &consent, std::shared_ptr<QSettings> settings);
    ~CaptureSessions();
    CaptureSessions(const CaptureSessions &) = delete;
    CaptureSessions &operator=(const CaptureSessions &) = delete;

    // Set once a new cast of a still screen stayed silent on this desktop: later runs
    // ask the Screenshot portal at once where a single picture is wanted.
    static inline const QString castsOnlyChangesKey = QStringLiteral("screenCastSendsOnlyChanges");
    // How long the session stays open after the last capture.
    static constexpr std::chrono::seconds idleClose{10};

    // Opens the session of the displays (or reopens it with another cursor mode) when
    // needed: true when a new one was started, whose streams may need telling apart.
    QCoro::Task<Result<bool>> open(bool showsCursor);
    // The open session, or null.
    ScreenCastSession *session() const;
    // The feeds of the session's streams, by node.
    std::map<quint32, std::unique_ptr<CastFeed>> &feeds() { return feeds_; }
    // Connects the feed of `nodeId` when needed. (Not a task of a pointer: GCC 12
    // cannot compile one.)
    QCoro::Task<Result<void>> connectFeed(quint32 nodeId);
    // The connected feed of `nodeId`, or null.
    CastFeed *feed(quint32 nodeId) const;
    // A capture used the session: it stays open for `idleClose` more.
    void keepOpen();
    // Closes the session and its feeds.
    void close();

    // Whether a new cast of a still screen sends nothing on this desktop (learnt in
    // this run or an earlier one).
    bool castsOnlyChanges() const { return castsOnlyChanges_; }
    void noteCastsOnlyChanges();

private:
    QDBusConnection bus_;
    CastConsent &consent_;
    std::shared_ptr<QSettings> settings_;
    std::unique_ptr<ScreenCastSession> session_;
    bool showsCursor_ = false;
    std::map<quint32, std::unique_ptr<CastFeed>> feeds_;
    QTimer idle_;
    bool castsOnlyChanges_ = false;
};

} // namespace tessaloom::portal
