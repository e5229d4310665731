// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

namespace tessaloom {

// Failures of the application's own commands; the failures of capture, storage and
// recording pass through unchanged.
inline const QString commandErrorDomain = QStringLiteral("Tessaloom.Command");

enum class CommandError {
    // The record's original image could not be read, so its editor cannot open.
    originalUnreadable = 1,
    // The one-shot screenshot named a screen the display does not have.
    noSuchScreen = 2,
    // The screen backend returned no image although none was chosen by the user.
    nothingCaptured = 3,
};

inline Error makeError(CommandError code, QString description)
{
    return Error(commandErrorDomain, int(code), std::move(description));
}
inline Error makeError(CommandError code, QString description, Error cause)
{
    return Error(commandErrorDomain, int(code), std::move(description), std::move(cause));
}

} // namespace tessaloom
