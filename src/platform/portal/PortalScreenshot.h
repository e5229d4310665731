// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QImage>

namespace tessaloom::portal {

// One picture through the portal's Screenshot interface: of the whole desktop, or,
// `interactive`, of what the user picks in the desktop's own screenshot dialog. Called
// on the GUI thread. The portal writes the picture to a file and hands back its
// address; the file is read at once, since some portals reuse one path for every
// screenshot. A refusal or a cancelled dialog is consentDenied.
QCoro::Task<Result<QImage>> takeScreenshot(QDBusConnection bus, bool interactive = false);

// Whether the desktop offers the Screenshot interface.
bool offersScreenshots(const QDBusConnection &bus);

} // namespace tessaloom::portal
