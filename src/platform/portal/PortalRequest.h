// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/ScreenError.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

namespace tessaloom::portal {

inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Errors of the portal's D-Bus calls (tessaloom::dbusErrorDomain) are kept as the
// underlying error of screen errors.

// How a portal request ended (the Response signal's first argument).
enum class PortalOutcome : uint { success = 0, cancelled = 1, failed = 2 };

struct PortalResponse {
    PortalOutcome outcome = PortalOutcome::failed;
    QVariantMap results;
};

// How long the portal's answers are waited for. A request that shows the user
// nothing (opening a session, selecting sources, a plain screenshot, a method call)
// is answered within seconds, however loaded the machine; one that may show the
// desktop's dialog (starting a cast, an interactive screenshot, binding shortcuts)
// gets the user's time, within reason. A portal whose backend hangs (PipeWire died
// under it) never answers at all: these bounds turn that into an error.
inline constexpr std::chrono::seconds quickAnswer{20};
inline constexpr std::chrono::seconds userAnswer{120};

// Calls a method of a portal interface that answers later, through the Response signal
// of a Request object, and awaits that answer for at most `bound`. `options` is the
// method's last argument (a{sv}); a handle token of our own is added to it, so the
// Request's path is known and subscribed to before the call is sent. Called on the
// GUI thread.
//
// Fails (domain "DBus") when the call itself fails, when no answer came within
// `bound`, or when the application quits first; in the last two cases the request is
// closed, so a dialog it showed goes away. A cancelled or failed request is a
// response, for the caller to judge.
QCoro::Task<Result<PortalResponse>> requestPortal(QDBusConnection bus, QString interface, QString method,
                                                  QVariantList arguments, QVariantMap options,
                                                  std::chrono::milliseconds bound = quickAnswer);

// A plain method call of the portal, awaited for at most quickAnswer; the reply's
// arguments. Fails (domain "DBus") with the portal's error, or a time-out.
QCoro::Task<Result<QVariantList>> callPortal(QDBusConnection bus, QString interface, QString method,
                                             QVariantList arguments);

// The D-Bus names of the errors of a request that was given up.
inline const QString noAnswerError = QStringLiteral("org.freedesktop.DBus.Error.Timeout");
inline const QString quittingError = QStringLiteral("org.freedesktop.DBus.Error.Cancelled");

// A token for a request or session handle that no other of this process uses: the
// portal makes object paths of them, and refuses one that is still in use.
QString nextToken();

// A D-Bus error as an Error of the "DBus" domain, its name kept in the description.
Error dbusError(const QString &name, const QString &message);

} // namespace tessaloom::portal
