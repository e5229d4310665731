// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/CastDisplays.h"

#include "platform/portal/CastConsent.h"
#include "platform/portal/CastMatch.h"
#include "platform/portal/ScreenCastSession.h"

#include <QGuiApplication>
#include <QScreen>

namespace tessaloom::portal {

namespace {

// Without Qt's screens (a command-line run): the monitors of the open session, in its
// logical coordinates taken as pixels.
Result<std::vector<DisplayInfo>> castDisplays(const ScreenCastSession *session)
{
    if (!session)
        return fail(CastConsent::notAllowedYet());
    // The captures' session asks for displays only, so each of its streams shows one,
    // whatever source type the desktop reports for it (xdg-desktop-portal-wlr reports
    // an output its chooser picked as a window).
    std::vector<DisplayInfo> displays;
    for (const CastStream &stream : session->streams()) {
        DisplayInfo display;
        display.id = quint32(displays.size() + 1);
        display.name = QStringLiteral("Display %1").arg(display.id);
        const QRect geometry(stream.position.value_or(QPoint()), stream.size);
        display.logicalGeometry = QRectF(geometry);
        display.pixelGeometry = geometry;
        displays.push_back(display);
    }
    return displays;
}

} // namespace

bool hasGui() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

Result<std::vector<DisplayInfo>> desktopDisplays(const ScreenCastSession *session)
{
    if (!hasGui())
        return castDisplays(session);
    std::vector<DisplayInfo> displays;
    const QList<QScreen *> screens = QGuiApplication::screens();
    // The primary display first; the ids count from one in Qt's order.
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen *screen = screens[i];
        DisplayInfo display;
        display.id = quint32(i + 1);
        display.name = screen->name();
        display.scale = screen->devicePixelRatio();
        display.logicalGeometry = QRectF(screen->geometry());
        const QRect points = screen->geometry();
        display.pixelGeometry =
            QRect(QPoint(qRound(points.x() * display.scale), qRound(points.y() * display.scale)),
                  QSize(qRound(points.width() * display.scale), qRound(points.height() * display.scale)));
        if (screen == QGuiApplication::primaryScreen())
            displays.insert(displays.begin(), display);
        else
            displays.push_back(display);
    }
    return displays;
}

Result<std::vector<DisplayInfo>> sharedDisplays(const ScreenCastSession *session)
{
    std::vector<DisplayInfo> all = TRY(desktopDisplays(session));
    if (!session || !hasGui())
        return all;
    // Once the user said what to share, the others are not offered at all.
    std::vector<DisplayInfo> offered;
    for (const DisplayInfo &display : all)
        if (castStreamFor(session->streams(), all, display).outcome != StreamMatch::Outcome::notShared)
            offered.push_back(display);
    return offered;
}

Result<DisplayInfo> displayById(const ScreenCastSession *session, quint32 displayId)
{
    const std::vector<DisplayInfo> all = TRY(desktopDisplays(session));
    for (const DisplayInfo &display : all)
        if (display.id == displayId)
            return display;
    return fail(screenError(ScreenErrorCode::noSuchDisplay, QStringLiteral("The display is no longer connected.")));
}

Result<quint32> streamShowing(const ScreenCastSession &session, const DisplayInfo &display)
{
    // Without Qt's screens the displays are the session's own streams, in order.
    if (!hasGui()) {
        if (display.id >= 1 && display.id <= session.streams().size())
            return session.streams()[display.id - 1].nodeId;
        return fail(screenError(ScreenErrorCode::noSuchDisplay,
                                QStringLiteral("The display is not among those shared with Tessaloom.")));
    }
    const std::vector<DisplayInfo> all = TRY(desktopDisplays(&session));
    const StreamMatch match = castStreamFor(session.streams(), all, display);
    switch (match.outcome) {
    case StreamMatch::Outcome::shown:
        return match.nodeId;
    case StreamMatch::Outcome::cannotTell:
        return fail(screenError(
            ScreenErrorCode::noSuchDisplay,
            QStringLiteral("The desktop shared a display with Tessaloom without saying which one, and more than one "
                           "display could be it, so %1 is not captured. Choose Screens Again… in Tessaloom's "
                           "settings to share it anew.")
                .arg(display.name)));
    case StreamMatch::Outcome::notShared:
        break;
    }
    return fail(screenError(ScreenErrorCode::noSuchDisplay,
                            QStringLiteral("The display %1 is not among those shared with Tessaloom. Choose Screens "
                                           "Again… to share it.")
                                .arg(display.name)));
}

} // namespace tessaloom::portal
