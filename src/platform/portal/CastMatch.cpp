// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/CastMatch.h"

#include <algorithm>

namespace tessaloom::portal {
namespace {

bool sitsAt(const DisplayInfo &display, const QPoint &position)
{
    return display.logicalGeometry.topLeft().toPoint() == position;
}

bool hasSize(const DisplayInfo &display, const QSize &size)
{
    return size.isValid() && (display.pixelGeometry.size() == size || display.logicalGeometry.size().toSize() == size);
}

} // namespace

std::optional<quint32> castStreamFor(const std::vector<CastStream> &streams, const std::vector<DisplayInfo> &displays,
                                     const DisplayInfo &display)
{
    if (streams.size() == 1) {
        const CastStream &stream = streams.front();
        if (!stream.position)
            return stream.nodeId;
        const auto sized = std::count_if(displays.begin(), displays.end(),
                                         [&](const DisplayInfo &each) { return hasSize(each, stream.size); });
        if (sized == 1)
            return hasSize(display, stream.size) ? std::optional(stream.nodeId) : std::nullopt;
        return sitsAt(display, *stream.position) ? std::optional(stream.nodeId) : std::nullopt;
    }
    for (const CastStream &stream : streams)
        if (stream.sourceType == ScreenCastSession::monitorSource && stream.position
            && sitsAt(display, *stream.position))
            return stream.nodeId;
    return std::nullopt;
}

} // namespace tessaloom::portal
