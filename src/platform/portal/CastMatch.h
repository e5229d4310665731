// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ScreenBackend.h"
#include "platform/portal/ScreenCastSession.h"

#include <QImage>

#include <optional>
#include <vector>

namespace tessaloom::portal {

// What a ScreenCast session's streams say about one of the desktop's displays.
struct StreamMatch {
    enum class Outcome {
        // `nodeId` is the stream that shows the display.
        shown,
        // No stream shows it: the user did not share it.
        notShared,
        // A stream may show it, but what the portal says fits another display as well.
        cannotTell,
    };
    Outcome outcome = Outcome::notShared;
    quint32 nodeId = 0;

    bool operator==(const StreamMatch &) const = default;
};

// Which of a ScreenCast session's streams shows `display`, one of `displays` (all of
// the desktop's displays). The session asked for monitors only, so every stream but a
// virtual one shows a display, whatever source type the portal labels it with (one
// labels an output as a window).
//
// A stream is tied to a display by what the portal says of it: a monitor name that is
// a display's name decides; otherwise its size (in pixels or in points) and its
// position narrow the displays it can be. A position counts only where the streams do
// not all sit at 0,0 (some portals put every stream there). A display that another
// stream is known to show is none of the others'. Nothing is guessed: a stream that
// still fits several displays leaves each of them cannotTell.
StreamMatch castStreamFor(const std::vector<CastStream> &streams, const std::vector<DisplayInfo> &displays,
                          const DisplayInfo &display);

// The name of the display among `candidates` (some of `displays`, all the desktop's)
// whose part of the desktop's screenshot `desktop` looks like a stream's `frame` while
// every other candidate's clearly does not. Nothing when none does or more than one
// does (outputs that show the same thing cannot be told apart by their pictures).
std::optional<QString> displayPictured(const QImage &frame, const QImage &desktop,
                                       const std::vector<DisplayInfo> &displays,
                                       const std::vector<DisplayInfo> &candidates);

} // namespace tessaloom::portal
