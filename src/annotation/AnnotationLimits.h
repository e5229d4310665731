// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

namespace tessaloom::AnnotationLimits {

// The sizes every part of annotation editing agrees on: the renderer, the geometry of
// resizing, the editor's rules and the toolbar's font-size field. Constants only; any
// thread.

// Font sizes the editor lets the user choose, in image pixels. Stored marks may hold
// other sizes (written elsewhere); they are drawn as they are.
inline constexpr int minimumFontSize = 8;
inline constexpr int maximumFontSize = 144;

// A text box is never made narrower than this many image pixels (unless the image is).
inline constexpr double minimumTextBoxWidth = 24;

// Rectangles and blur regions are at least this many image pixels wide and high: a
// smaller drawn one is dropped, and resizing stops there.
inline constexpr double minimumBoxSide = 2;

// A crop keeps at least this many whole pixels either way; a smaller one is ignored.
inline constexpr int minimumCropSide = 2;

inline double clampFontSize(double size) { return std::clamp(size, double(minimumFontSize), double(maximumFontSize)); }

// A text box width kept within the rule: at least the minimum box width, at most the
// image's width (which wins when the image is narrower than the minimum).
inline double fittedTextBoxWidth(double width, double imageWidth)
{
    return std::min(std::max(width, minimumTextBoxWidth), imageWidth);
}

} // namespace tessaloom::AnnotationLimits
