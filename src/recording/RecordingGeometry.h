// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

namespace tessaloom {

// Turns a display's pixel size into the size of the movie recorded from it: at most
// 1920 pixels on the longer side, never enlarged, both sides even (H.264 in 4:2:0
// needs that) and never below 2. Pure; callable from any thread.
namespace RecordingGeometry {

QSize size(int width, int height);

} // namespace RecordingGeometry
} // namespace tessaloom
