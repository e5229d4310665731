// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "platform/ScreenBackend.h"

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

// The part of a screenshot of the whole desktop that shows `display`, one of
// `displays` (all of the desktop's displays), in the picture's own pixels. The picture
// covers the bounding box of the displays' logical layout at a scale of its own (a
// compositor draws it at its largest output scale), so a display's logical rectangle
// is measured against that box. Empty when the display lies outside the picture.
QRect desktopAreaOf(QSize picture, const std::vector<DisplayInfo> &displays, const DisplayInfo &display);

// That part of `desktop`, brought to the display's own pixel size (a scale-1 display in
// a picture drawn at scale 2 comes back at its own pixels). A null image when the
// displays' layout does not fit the picture's proportions: the picture is of a layout
// other than the one known here, and any cut of it would be a guess.
QImage cutDisplay(const QImage &desktop, const std::vector<DisplayInfo> &displays, const DisplayInfo &display);

// Whether the desktop offers the Screenshot interface.
bool offersScreenshots(const QDBusConnection &bus);

} // namespace tessaloom::portal
