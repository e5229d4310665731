// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "platform/portal/ScreenCastSession.h"

#include <optional>
#include <vector>

namespace tessaloom::portal {

// Which of a ScreenCast session's streams shows `display`, one of `displays` (all of
// the desktop's displays); nothing when the user did not share it.
//
// Several streams are told apart by their positions in the desktop's layout. A single
// stream is the one display the user chose, and not every desktop says truthfully
// where it sits (some put every stream at 0,0): a size that only one display has
// (in pixels or in points) names it, else the position does, and a stream without
// a position serves whichever display is asked for.
std::optional<quint32> castStreamFor(const std::vector<CastStream> &streams, const std::vector<DisplayInfo> &displays,
                                     const DisplayInfo &display);

} // namespace tessaloom::portal
