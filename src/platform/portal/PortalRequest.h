// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tessaloom::portal {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Errors of the portal's D-Bus calls, kept as the underlying error of screen errors.
inline const QString dbusErrorDomain = QStringLiteral("DBus");

// How a portal request ended (the Response signal's first argument).
enum class PortalOutcome : uint { success = 0, cancelled = 1, failed = 2 };

struct PortalResponse {
    PortalOutcome outcome = PortalOutcome::failed;
    QVariantMap results;
};

// Calls a method of a portal interface that answers later, through the Response signal
// of a Request object, and awaits that answer. `options` is the method's last argument
// (a{sv}); a handle token of our own is added to it, so the Request's path is known and
// subscribed to before the call is sent. Called on the GUI thread; the wait has no time
// limit, since the portal may be showing the user a dialog.
//
// Fails (domain "DBus") when the call itself fails; a cancelled or failed request is
// a response, for the caller to judge.
QCoro::Task<Result<PortalResponse>> requestPortal(QDBusConnection bus, QString interface, QString method,
                                                  QVariantList arguments, QVariantMap options);

// A plain method call of the portal, awaited; the reply's arguments. Fails (domain
// "DBus") with the portal's error.
QCoro::Task<Result<QVariantList>> callPortal(QDBusConnection bus, QString interface, QString method,
                                             QVariantList arguments);

// A token for a request or session handle that no other of this process uses: the
// portal makes object paths of them, and refuses one that is still in use.
QString nextToken();

// A D-Bus error as an Error of the "DBus" domain, its name kept in the description.
Error dbusError(const QString &name, const QString &message);

} // namespace tessaloom::portal
