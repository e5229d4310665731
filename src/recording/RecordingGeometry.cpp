// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/RecordingGeometry.h"

#include <algorithm>

namespace tessaloom::RecordingGeometry {

QSize size(int width, int height)
{
    int longest = std::max(width, height);
    if (longest < 2)
        longest = 1;
    const double scale = std::min(1920.0 / longest, 1.0);
    // Truncation toward zero, then down to an even number.
    int w = int(width * scale) / 2 * 2;
    int h = int(height * scale) / 2 * 2;
    if (w < 3)
        w = 2;
    if (h < 3)
        h = 2;
    return QSize(w, h);
}

} // namespace tessaloom::RecordingGeometry
