// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"

#include "platform/portal/CastConsent.h"
#include "platform/portal/CaptureSessions.h"

#include <QDBusConnection>
#include <QSettings>

#include <map>
#include <memory>
#include <optional>

namespace tessaloom::portal {

class CastFeed;
class ScreenCastSession;

// The screen backend for Wayland sessions: xdg-desktop-portal's ScreenCast interface
// over the session bus, frames through PipeWire. Created and called on the GUI thread
// (see ScreenBackend).
//
// Consent is a ScreenCast session of the displays, remembered by CastConsent in
// `settings`; a refused dialog is consentDenied.
//
// Displays are Qt's screens (the compositor's outputs, in logical points with their
// scale), or, in a process without a GUI, the monitors of the session once it is
// open (CastDisplays.h). Once the session is open, only the displays the user shared are listed: its
// streams are tied to Qt's screens by what the portal says of them (CastMatch.h), and
// where that fits several screens, by their pictures beside the desktop's screenshot;
// a display that still cannot be told is listed, and its capture says why it cannot be
// taken. A capture takes the newest picture of the matching cast stream and cuts the
// asked rectangle from it (a compositor that casts only changes may send a new stream
// of a still screen nothing: then the Screenshot portal's picture stands in, cut in its
// own pixels); the captures' session and its feeds (CaptureSessions) stay open while
// screenshots follow each other and close after a pause. A recording runs in a session
// of its own, with the cursor mode it asks for, and ends when the compositor closes
// that session. Windows are not listed: Wayland does not show one client another's
// windows.
class PortalBackend final : public ScreenBackend {
public:
    // Fails when the session bus or the portal's ScreenCast interface is missing.
    static Result<std::unique_ptr<PortalBackend>> create(std::shared_ptr<QSettings> settings);
    ~PortalBackend() override;

    QString name() const override { return QStringLiteral("portal"); }
    ScreenCapabilities capabilities() const override;
    QCoro::Task<Result<void>> ensureAccess(AccessPrompt prompt = AccessPrompt::mayAsk) override;
    QCoro::Task<Result<void>> chooseScreensAgain() override;
    Result<std::vector<DisplayInfo>> displays() override;
    Result<std::vector<WindowInfo>> windows() override;
    QCoro::Task<Result<std::optional<QImage>>> capture(CaptureRequest request) override;
    QCoro::Task<Result<FrameStream>> startStream(FrameStreamRequest request, QThread *deliveryThread,
                                                 FrameStreamCallbacks callbacks) override;

    // The settings key of the restore token, beside the application's preferences.
    static inline const QString restoreTokenKey = CastConsent::restoreTokenKey;
    // How long a capture waits for the cast's first picture.
    static constexpr std::chrono::seconds frameTimeout{5};
    // How long a capture waits for the cast's picture before it asks the Screenshot
    // portal instead, where the desktop offers one. A new cast's first picture takes
    // about 100 ms where it comes at all; the other way is as good, only slower. Once a
    // new cast stayed silent, the process asks the Screenshot portal at once.
    static constexpr std::chrono::milliseconds quietCastWait{250};
    // How long the captures' session stays open after the last capture.
    static constexpr std::chrono::seconds idleClose = CaptureSessions::idleClose;

private:
    PortalBackend(QDBusConnection bus, std::shared_ptr<QSettings> settings, uint cursorModes);

    // Opens the captures' session (or reopens it with another cursor mode) when
    // needed, its streams told apart.
    QCoro::Task<Result<void>> openCaptureSession(bool showsCursor);
    // The rectangle of a display that `request` asks for, from the captures' session.
    QCoro::Task<Result<std::optional<QImage>>> captureArea(CaptureRequest request);
    // One picture of the window the user picks in the desktop's dialog; nothing when
    // the user cancelled it.
    QCoro::Task<Result<std::optional<QImage>>> captureChosenWindow(bool withPointer);
    // Where the screen cast offers no windows: what the user picks in the desktop's
    // interactive screenshot dialog; nothing when the dialog ended without a picture.
    QCoro::Task<Result<std::optional<QImage>>> pickWithScreenshotDialog();
    // Where what the portal says of `session`'s streams fits more than one display, a
    // picture of each such stream beside the desktop's screenshot tells which display
    // it shows; what is found is kept with the session's streams. The feeds connected
    // for it are left in `feeds`.
    QCoro::Task<> identifyStreams(ScreenCastSession &session, std::map<quint32, std::unique_ptr<CastFeed>> &feeds);
    // The part `rect` (in the display's pixels) of a picture of `target`, whatever its scale.
    static Result<std::optional<QImage>> cutRequested(const QImage &frame, const DisplayInfo &target,
                                                      const QRect &rect);
    // Whether a single picture is best asked of the Screenshot portal at once: in a
    // command-line run, on a desktop whose new casts of a still screen send nothing.
    bool screenshotFirst() const;

    QDBusConnection bus_;
    uint cursorModes_ = 0;
    uint sourceTypes_ = 0;
    bool offersScreenshots_ = false;
    CastConsent consent_;
    CaptureSessions sessions_;
    // The desktop's screenshot asked for by ensureAccess() for the capture that follows.
    std::optional<QCoro::Task<Result<QImage>>> earlyScreenshot_;
};

} // namespace tessaloom::portal
