// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QImage>

namespace tessaloom::portal {

// One picture of the whole desktop through the portal's Screenshot interface, without
// its interactive dialog. Called on the GUI thread. The portal writes the picture to a
// file and hands back its address; the file is read at once, since some portals
// reuse one path for every screenshot. A refusal is consentDenied.
QCoro::Task<Result<QImage>> takeScreenshot(QDBusConnection bus);

// Whether the desktop offers the Screenshot interface.
bool offersScreenshots(const QDBusConnection &bus);

} // namespace tessaloom::portal
