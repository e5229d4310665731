// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRect>

#include <functional>

class QPainter;

namespace tessaloom {

// The Gaussian blur behind blur marks: standard deviation 14 pixels, edges clamped
// (pixels beyond the image repeat the edge pixel). Only the region asked for and its
// kernel margin are read, yet the result equals the same part of the whole image
// blurred.
//
// The blur of an original is computed lazily in tiles of `tileSide` pixels square (each
// from its rectangle plus the kernel margin), in parallel on a thread pool of its own, and
// kept in a cache shared by all threads: any region, at any position, is then a copy
// from the tiles. The tiles of all originals together take at most 160 MiB (the whole
// blur of four 3840 x 2160 captures and a bit); the least recently used go first.
//
// Called by the renderer on whichever thread flattens, and by the canvas on the GUI
// thread, which asks with prepare() first so that it never waits for a tile.
namespace RegionBlur {

inline constexpr double sigma = 14.0;
// The kernel ends at three standard deviations.
inline constexpr int radius = 42;
inline constexpr int tileSide = 256;

// The region of `original` blurred, premultiplied ARGB32 of the region's size; a null
// image when the region has no pixels inside the original. Results are cached by the
// original's cacheKey() and the region, so unrelated edits do not recompute them. Any
// change made through QImage gives an image a new cacheKey(); an image that wraps a
// buffer someone changes behind QImage's back must be copied before it is passed here.
// Waits for the tiles the region needs, computing the missing ones in parallel.
QImage blurred(const QImage &original, const QRect &region);

// The region blurred on its own, from the region and its kernel margin, without tiles or
// cache: what each tile is made of, and the reference the tiles must equal exactly.
QImage blurredDirectly(const QImage &original, const QRect &region);

// The region of `picture`, a copy of an original scaled by `scale`, blurred as the
// original's blur looks at that scale: the deviation scaled alike (no blur at all below a
// quarter pixel), computed directly, without tiles or cache. For pictures about the size
// of a history card.
QImage blurredAtScale(const QImage &picture, const QRect &region, double scale);

// Draws the region's blur with `painter`, whose coordinates must be the original's pixel
// space, without waiting: while some tiles are still missing, the ready ones are drawn one
// by one and the missing ones are started (unless already under way) and left out (the
// target keeps what it had there); `ready` (which may be empty) is called on a pool thread
// as each of them arrives, whoever started it. Tiles
// taken for the draw stay alive even if the cache drops them meanwhile, so a draw never
// computes a tile itself. Returns whether every tile was drawn.
bool draw(QPainter &painter, const QImage &original, const QRect &region, const std::function<void()> &ready);

// The bytes the cached tiles of all originals take now; never more than cacheBudget.
inline constexpr qsizetype cacheBudget = qsizetype(160) * 1024 * 1024;
qsizetype cachedBytes();

// Whether every tile the region needs is ready, so that blurred() returns at once.
// Tiles neither ready nor being computed are started; `ready` (which may be empty) is
// called on a pool thread each time one of the tiles not ready yet is done.
bool prepare(const QImage &original, const QRect &region, const std::function<void()> &ready);

} // namespace RegionBlur
} // namespace tessaloom
