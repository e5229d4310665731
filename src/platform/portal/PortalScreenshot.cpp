// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalScreenshot.h"

#include "platform/ScreenError.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QUrl>

namespace tessaloom::portal {

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString screenshotMethod = QStringLiteral("Screenshot");

QVariantMap screenshotOptions(bool interactive)
{
    return {{QStringLiteral("interactive"), interactive}, {QStringLiteral("modal"), interactive}};
}

Result<QImage> readScreenshot(const Result<PortalResponse> &response, bool interactive)
{
    if (!response)
        return fail(screenError(ScreenErrorCode::unavailable,
                                QStringLiteral("The desktop's screenshot service did not answer."), response.error()));
    if (response->outcome == PortalOutcome::cancelled)
        return fail(screenError(ScreenErrorCode::consentDenied,
                                QStringLiteral("Screen capture was not allowed. Allow Tessaloom in the desktop's "
                                               "screenshot dialog, then retry.")));
    // Some dialogs end a cancelled pick as a failure of their own.
    if (response->outcome != PortalOutcome::success && interactive)
        return fail(screenError(ScreenErrorCode::consentDenied,
                                QStringLiteral("The desktop's screenshot dialog ended without a picture.")));
    if (response->outcome != PortalOutcome::success)
        return fail(screenError(ScreenErrorCode::captureFailed,
                                QStringLiteral("The desktop's screenshot service could not take a screenshot.")));
    const QUrl address(response->results.value(QStringLiteral("uri")).toString());
    QImage image(address.toLocalFile());
    if (!address.isLocalFile() || image.isNull())
        return fail(screenError(
            ScreenErrorCode::captureFailed,
            QStringLiteral("The desktop's screenshot could not be read (%1).").arg(address.toDisplayString())));
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

bool offersScreenshots(const QDBusConnection &bus)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({screenshotInterface, QStringLiteral("version")});
    const QDBusMessage reply = bus.call(message, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<Result<QImage>> takeScreenshot(QDBusConnection bus, bool interactive)
{
    // (The arguments are built apart: GCC 12 cannot keep an initializer list across
    // the suspension.)
    const QVariantList noParentWindow{QString()};
    const QVariantMap options = screenshotOptions(interactive);
    const std::chrono::milliseconds bound = interactive ? std::chrono::milliseconds(userAnswer) : quickAnswer;
    auto response = co_await requestPortal(bus, screenshotInterface, screenshotMethod, noParentWindow, options, bound);
    co_return readScreenshot(response, interactive);
}

} // namespace tessaloom::portal
