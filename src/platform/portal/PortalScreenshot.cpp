// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/PortalScreenshot.h"

#include "platform/ScreenError.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QUrl>

#include <cmath>

namespace tessaloom::portal {

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString screenshotMethod = QStringLiteral("Screenshot");

QVariantMap screenshotOptions(bool interactive)
{
    // `modal` follows `interactive`. A plain capture asks for no dialog at all.
    return {{QStringLiteral("interactive"), interactive}, {QStringLiteral("modal"), interactive}};
}

Result<QImage> readScreenshot(const Result<PortalResponse> &response, bool interactive)
{
    // A call that failed or timed out is reported as unavailable, with the D-Bus error kept as its
    // cause.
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
    // The picture is read at once from the file the "uri" result names. A non-file address or an
    // unreadable file gives captureFailed.
    const QUrl address(response->results.value(QStringLiteral("uri")).toString());
    QImage image(address.toLocalFile());
    if (!address.isLocalFile() || image.isNull())
        return fail(screenError(
            ScreenErrorCode::captureFailed,
            QStringLiteral("The desktop's screenshot could not be read (%1).").arg(address.toDisplayString())));
    // Callers always get RGB32, whatever format the file held.
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

namespace {

QRectF layoutBox(const std::vector<DisplayInfo> &displays)
{
    // The union of every display's logical rectangle. With no displays it stays empty, and both
    // callers then return an empty result.
    QRectF box;
    for (const DisplayInfo &each : displays)
        box = box.united(each.logicalGeometry);
    return box;
}

} // namespace

QRect desktopAreaOf(QSize picture, const std::vector<DisplayInfo> &displays, const DisplayInfo &display)
{
    const QRectF box = layoutBox(displays);
    if (box.isEmpty() || picture.isEmpty())
        return {};
    // Example: two 1920x1080 displays side by side make a 3840x1080 box. A 7680x2160 picture gives
    // sx = sy = 2, so the right display's area starts at x 3840.
    const double sx = picture.width() / box.width();
    const double sy = picture.height() / box.height();
    const QRectF area = display.logicalGeometry.translated(-box.topLeft());
    // Edges are rounded, not the size: neighbours share their edge to the pixel.
    const QPoint topLeft(qRound(area.left() * sx), qRound(area.top() * sy));
    const QPoint bottomRight(qRound(area.right() * sx), qRound(area.bottom() * sy));
    // Clipping keeps a display that reaches past the picture inside it. One wholly outside gives
    // an empty rectangle.
    return QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()))
        .intersected(QRect(QPoint(), picture));
}

QImage cutDisplay(const QImage &desktop, const std::vector<DisplayInfo> &displays, const DisplayInfo &display)
{
    const QRectF box = layoutBox(displays);
    if (box.isEmpty() || desktop.isNull())
        return {};
    // One scale across and down, to within a pixel of rounding.
    const double sx = desktop.width() / box.width();
    const double sy = desktop.height() / box.height();
    // The gap between the two scales, times the box's longer side, is the drift in pixels across
    // the picture. Example: box 3840x1080 and picture 7680x2161 give a drift of about 3.6 > 1.5,
    // so a null image.
    if (std::abs(sx - sy) * std::max(box.width(), box.height()) > 1.5)
        return {};
    const QRect area = desktopAreaOf(desktop.size(), displays, display);
    if (area.isEmpty())
        return {};
    // A single display covering the whole picture is returned without a copy.
    const QImage part = area == desktop.rect() ? desktop : desktop.copy(area);
    const QSize own = display.pixelGeometry.size();
    // With no known pixel size, the part stays at the picture's scale.
    if (own.isEmpty() || part.size() == own)
        return part;
    return part.scaled(own, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool offersScreenshots(const QDBusConnection &bus)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({screenshotInterface, QStringLiteral("version")});
    // A blocking call of at most 2 s on the calling thread. Any error reply, including a missing
    // interface or the time-out, gives false.
    const QDBusMessage reply = bus.call(message, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<Result<QImage>> takeScreenshot(QDBusConnection bus, bool interactive)
{
    // (The arguments are built apart: GCC 12 cannot keep an initializer list across
    // the suspension.)
    const QVariantList noParentWindow{QString()};
    const QVariantMap options = screenshotOptions(interactive);
    // A dialog gets userAnswer (120 s); a plain capture gets quickAnswer (20 s).
    const std::chrono::milliseconds bound = interactive ? std::chrono::milliseconds(userAnswer) : quickAnswer;
    auto response = co_await requestPortal(bus, screenshotInterface, screenshotMethod, noParentWindow, options, bound);
    co_return readScreenshot(response, interactive);
}

} // namespace tessaloom::portal
