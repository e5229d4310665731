// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/FileDescriptor.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tessaloom::portal {

// One stream of a started screen cast: the PipeWire node to connect to and what it
// shows. Position and size are in the compositor's logical coordinates.
struct CastStream {
    quint32 nodeId = 0;
    // Where the monitor sits in the desktop's layout; not every compositor says.
    std::optional<QPoint> position;
    QSize size;
    // 1 monitor, 2 window, 4 virtual.
    uint sourceType = 1;
    // The stream's own identifier ("id"), and the portal's name for the monitor it shows
    // ("mapping_id"); some portals use the output's name there. Empty where not given.
    QString id;
    QString mappingId;
};

// A ScreenCast session of the portal: the consent step (the desktop's dialog, or none
// when a restore token still holds), the streams the user allowed, and the PipeWire
// connection that carries them. Created and used on the GUI thread; destroying it
// closes the session.
//
// Sessions persist until revoked (persist mode 2): every start returns a new restore
// token, which the next session passes to be started without a dialog. A token the
// portal no longer knows is ignored by it (the user is asked again); one it rejects as
// malformed is dropped here and the sources selected without it.
class ScreenCastSession final : public QObject {
    Q_OBJECT
public:
    // Source types (bit mask) and cursor modes of the ScreenCast interface.
    static constexpr uint monitorSource = 1;
    static constexpr uint windowSource = 2;
    static constexpr uint cursorHidden = 1;
    static constexpr uint cursorEmbedded = 2;

    struct Options {
        uint sourceTypes = monitorSource;
        bool multiple = true;
        bool showsCursor = false;
        // Kept until revoked (persist mode 2), or for this session only (mode 0).
        bool persists = true;
        QString restoreToken;
    };

    explicit ScreenCastSession(QDBusConnection bus);
    ~ScreenCastSession() override;

    // Asks the portal for the session, once; fails with consentDenied when the user
    // refused, with unavailable when there is no ScreenCast portal.
    QCoro::Task<Result<void>> start(Options options);

    const std::vector<CastStream> &streams() const { return streams_; }
    // Records which display the stream of `nodeId` shows, found out other than from the
    // portal's words, as its monitor name.
    void nameStream(quint32 nodeId, const QString &displayName);
    // The token for the next session; empty when the portal gave none.
    const QString &restoreToken() const { return restoreToken_; }
    // Whether the session was started and has not ended since.
    bool isOpen() const { return !handle_.isEmpty() && !closed_; }

    // A new connection to the PipeWire instance that carries the streams.
    QCoro::Task<Result<FileDescriptor>> openPipeWireRemote();

    // The source types and cursor modes the portal offers (bit masks); zero when it
    // cannot be asked.
    static uint availableSourceTypes(QDBusConnection bus);
    static uint availableCursorModes(QDBusConnection bus);

Q_SIGNALS:
    // The portal or the compositor ended the session (its Closed signal).
    void closed();

private Q_SLOTS:
    void onClosed(const QVariantMap &details);

private:
    QDBusConnection bus_;
    QString handle_;
    std::vector<CastStream> streams_;
    QString restoreToken_;
    bool closed_ = false;
};

} // namespace tessaloom::portal
