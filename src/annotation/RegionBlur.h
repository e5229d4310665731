// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRect>

namespace tessaloom {

// The Gaussian blur behind blur marks: standard deviation 14 pixels, edges clamped
// (pixels beyond the image repeat the edge pixel). Only the region asked for and its
// kernel margin are read, yet the result equals the same part of the whole image
// blurred.
//
// Called by the renderer, on whichever thread flattens or paints. Results are kept in a
// small cache shared by all threads and guarded by a mutex.
namespace RegionBlur {

inline constexpr double sigma = 14.0;
// The kernel ends at three standard deviations.
inline constexpr int radius = 42;

// The region of `original` blurred, premultiplied ARGB32 of the region's size; a null
// image when the region has no pixels inside the original. Results are cached by the
// original's cacheKey() and the region, so unrelated edits do not recompute them. Any
// change made through QImage gives an image a new cacheKey(); an image that wraps a
// buffer someone changes behind QImage's back must be copied before it is passed here.
QImage blurred(const QImage &original, const QRect &region);

} // namespace RegionBlur
} // namespace tessaloom
