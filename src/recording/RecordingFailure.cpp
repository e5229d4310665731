// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingFailure.h"

#include "platform/ScreenError.h"

#include <QStringList>

namespace tessaloom {

// Builds the text and the wrapping error of a recording failure, and makes each of the program's
// recording errors with the words the user sees. details() walks the failure's chain of underlying
// errors, and asError() puts the failure's error under one of its own. The errors about missing
// frames choose their advice by how the screen is read. captureUnavailable() files the backend's
// error under the permission domain.
QString RecordingFailure::details() const
{
    QStringList lines{QStringLiteral("Stage: ") + stage};
    const Error *current = &error;
    // At most eight errors of the chain are listed: a chain of ten gives the stage line and eight
    // more, nine lines in all.
    for (int i = 0; i < 8 && current; ++i) {
        lines << QStringLiteral("%1 (%2): %3").arg(current->domain).arg(current->code).arg(current->description);
        // Follows the chain through each error's underlying one; a null pointer ends it before
        // eight.
        current = current->underlying.get();
    }
    return lines.join(QLatin1Char('\n'));
}

Error RecordingFailure::asError() const
{
    // Code 1 of its own domain, the stage named in the text, and the failure's error kept as the
    // underlying one.
    return Error(QStringLiteral("Tessaloom.RecordingFailure"), 1,
                 QStringLiteral("The recording could not complete (%1).").arg(stage), error);
}

namespace RecordingErrors {

namespace {
Error recordingError(RecordingErrorCode code, const QString &description)
{
    return Error(ErrorDomain::recording, int(code), description);
}

// What to check when the X server sent no picture of the display.
const QString displayServerAdvice =
    QStringLiteral("Check that the X server is responding (not stalled or held by another program), then retry.");
} // namespace

Error noFrames(ScreenAccess access)
{
    // On X11 only the X server can have failed, so there is no permission to check.
    if (access == ScreenAccess::displayServer)
        return recordingError(RecordingErrorCode::noFrames,
                              QStringLiteral("No video frames arrived: the X server delivered no picture of the "
                                             "display. ")
                                  + displayServerAdvice);
    return recordingError(RecordingErrorCode::noFrames,
                          QStringLiteral("No video frames arrived. Check Screen Recording permission and retry."));
}

Error stoppedBeforeFirstFrame()
{
    // Same code as noFrames(): only the description tells the two apart.
    return recordingError(RecordingErrorCode::noFrames,
                          QStringLiteral("Nothing was recorded: the recording was stopped before the first picture of "
                                         "the screen arrived. Let it run a moment longer before stopping it."));
}

Error captureStopped()
{
    return recordingError(RecordingErrorCode::captureStopped, QStringLiteral("Screen capture stopped unexpectedly."));
}

Error noFrameInTime(ScreenAccess access)
{
    if (access == ScreenAccess::displayServer)
        return recordingError(RecordingErrorCode::noFrameInTime,
                              QStringLiteral("No frames received within eight seconds: the X server delivered no "
                                             "picture of the display. ")
                                  + displayServerAdvice);
    return recordingError(
        RecordingErrorCode::noFrameInTime,
        QStringLiteral("No frames received within eight seconds. Check screen-recording permission and retry."));
}

Error noDisplay()
{
    return recordingError(RecordingErrorCode::noDisplay, QStringLiteral("No display is available to record."));
}

Error movieNotPlayable(const QString &path)
{
    return recordingError(
        RecordingErrorCode::movieNotPlayable,
        QStringLiteral("%1: The recorded movie is not a silent, playable movie of the expected length.").arg(path));
}

Error captureUnavailable(const Error &reason)
{
    // A desktop that refused, or that offers no screen sharing, says so in its own
    // words: the build is not what is missing there.
    const bool desktopsAnswer = hasScreenCode(reason, ScreenErrorCode::consentDenied)
                                || hasScreenCode(reason, ScreenErrorCode::captureFailed) || isFromScreenSharing(reason);
    // The build is named as the cause only when the reason carries neither screen code and does
    // not come from screen sharing.
    const QString description =
        desktopsAnswer ? QStringLiteral("%1 No screen was captured.").arg(reason.description)
                       : QStringLiteral("Screen capture is not available to this build: %1 No screen was captured.")
                             .arg(reason.description);
    // Filed under the permission domain rather than the recording one, with the backend's error
    // kept underneath.
    return Error(ErrorDomain::permission, int(PermissionErrorCode::captureUnavailable), description, reason);
}

} // namespace RecordingErrors
} // namespace tessaloom
