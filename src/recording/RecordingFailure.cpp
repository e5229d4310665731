// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingFailure.h"

#include <QStringList>

namespace tessaloom {

QString RecordingFailure::details() const
{
    QStringList lines{QStringLiteral("Stage: ") + stage};
    const Error *current = &error;
    for (int i = 0; i < 8 && current; ++i) {
        lines << QStringLiteral("%1 (%2): %3").arg(current->domain).arg(current->code).arg(current->description);
        current = current->underlying.get();
    }
    return lines.join(QLatin1Char('\n'));
}

Error RecordingFailure::asError() const
{
    return Error(QStringLiteral("Tessaloom.RecordingFailure"), 1,
                 QStringLiteral("The recording could not complete (%1).").arg(stage), error);
}

namespace RecordingErrors {

Error noFrames()
{
    return Error(ErrorDomain::recording, 1,
                 QStringLiteral("No video frames arrived. Check Screen Recording permission and retry."));
}

Error captureStopped()
{
    return Error(ErrorDomain::recording, 2, QStringLiteral("Screen capture stopped unexpectedly."));
}

Error noFrameInTime()
{
    return Error(
        ErrorDomain::recording, 3,
        QStringLiteral("No frames received within eight seconds. Check screen-recording permission and retry."));
}

} // namespace RecordingErrors
} // namespace tessaloom
