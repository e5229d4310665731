// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/RegionBlur.h"
#include "annotation/Renderer.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <limits>
#include <random>
#include <thread>

using namespace tessaloom;

namespace {

Mark makeMark(const QString &kind, std::vector<QPointF> points, std::vector<double> color = {1, 0, 0, 1},
              double width = 6)
{
    Mark mark;
    mark.kind = kind;
    mark.points = std::move(points);
    mark.color = std::move(color);
    mark.width = width;
    return mark;
}

const std::vector<double> green = {0, 1, 0, 1};

QImage premultiplied(const QImage &image) { return image.convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// Random pixels, premultiplied; with `translucent` the alpha varies too.
QImage noise(int width, int height, bool translucent, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int a = translucent ? byte(random) : 255;
            image.setPixel(x, y, qRgba(byte(random) * a / 255, byte(random) * a / 255, byte(random) * a / 255, a));
        }
    return image;
}

// Every pixel tells where it is, so a crop from the wrong place shows.
QImage coordinatePattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x & 255, y & 255, (x >> 8) * 16 + (y >> 8)));
    return image;
}

QImage flatten(const QImage &original, const std::vector<Mark> &marks, std::optional<QRectF> crop = std::nullopt)
{
    const std::optional<QImage> result = Renderer::image(original, marks, crop);
    EXPECT_TRUE(result.has_value());
    if (!result)
        return {};
    EXPECT_EQ(result->format(), QImage::Format_ARGB32_Premultiplied);
    return *result;
}

// The image blurred the slow, obvious way, at the pixels of `area` only: a
// two-dimensional Gaussian of standard deviation 14 over the whole image, cut at three
// deviations, pixels beyond the edges repeating the edge.
QImage referenceBlur(const QImage &image, const QRect &area)
{
    constexpr int radius = 42;
    std::vector<double> weights(2 * radius + 1);
    double sum = 0;
    for (int d = -radius; d <= radius; ++d)
        sum += weights[d + radius] = std::exp(-d * d / (2.0 * 14 * 14));
    for (double &w : weights)
        w /= sum;

    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            double channels[4] = {};
            for (int dy = -radius; dy <= radius; ++dy) {
                const int sy = std::clamp(y + dy, 0, image.height() - 1);
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int sx = std::clamp(x + dx, 0, image.width() - 1);
                    const double w = weights[dy + radius] * weights[dx + radius];
                    const QRgb p = image.pixel(sx, sy);
                    channels[0] += w * qRed(p);
                    channels[1] += w * qGreen(p);
                    channels[2] += w * qBlue(p);
                    channels[3] += w * qAlpha(p);
                }
            }
            result.setPixel(x, y,
                            qRgba(qRound(channels[0]), qRound(channels[1]), qRound(channels[2]), qRound(channels[3])));
        }
    return result;
}

// Whether every channel of every pixel of `area` differs by at most `tolerance`.
::testing::AssertionResult samePixels(const QImage &actual, const QImage &expected, const QRect &area,
                                      int tolerance = 0)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = actual.pixel(x, y), e = expected.pixel(x, y);
            if (std::abs(qRed(a) - qRed(e)) > tolerance || std::abs(qGreen(a) - qGreen(e)) > tolerance
                || std::abs(qBlue(a) - qBlue(e)) > tolerance || std::abs(qAlpha(a) - qAlpha(e)) > tolerance)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << std::hex << a << ", expected " << e;
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult samePixelsOutside(const QImage &actual, const QImage &expected, const QRect &hole)
{
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (!hole.contains(x, y) && actual.pixel(x, y) != expected.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " changed";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(Renderer, WithoutVisibleMarksTheOriginalComesBackUnchanged)
{
    const QImage opaque = noise(40, 30, false).convertToFormat(QImage::Format_RGB32);
    const QImage translucent = noise(40, 30, true);
    const QImage straightAlpha = translucent.convertToFormat(QImage::Format_ARGB32);
    const std::vector<std::vector<Mark>> invisible = {
        {},
        {makeMark(MarkKind::arrow, {}), makeMark(MarkKind::pen, {}), makeMark(MarkKind::text, {}),
         makeMark(MarkKind::blur, {})},
        {makeMark(QStringLiteral("crop"), {{5, 5}, {30, 20}}),
         makeMark(QStringLiteral("Rectangle"), {{5, 5}, {30, 20}})},
        {makeMark(MarkKind::blur, {{50, 5}, {70, 20}}), makeMark(MarkKind::blur, {{-20, -20}, {0, 10}}),
         makeMark(MarkKind::blur, {{10, 10}, {10, 20}})}, // outside, touching an edge, without area
    };
    for (const QImage &original : {opaque, translucent, straightAlpha}) {
        for (const std::vector<Mark> &marks : invisible) {
            const QImage result = flatten(original, marks);
            ASSERT_EQ(result.size(), original.size());
            EXPECT_TRUE(samePixels(result, premultiplied(original), result.rect()))
                << marks.size() << " marks over format " << original.format();
        }
    }
    EXPECT_FALSE(Renderer::image(QImage(), {}, std::nullopt).has_value());
}

TEST(Renderer, LaterMarksCoverEarlierOnes)
{
    QImage white(100, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    const Mark arrow = makeMark(MarkKind::arrow, {{10, 50.5}, {90, 50.5}});
    const Mark rectangle = makeMark(MarkKind::rectangle, {{40.5, 20}, {60.5, 80}}, green);
    EXPECT_EQ(flatten(white, {arrow, rectangle}).pixel(40, 50), qRgb(0, 255, 0));
    EXPECT_EQ(flatten(white, {rectangle, arrow}).pixel(40, 50), qRgb(255, 0, 0));
    EXPECT_EQ(flatten(white, {rectangle}).pixel(50, 50), qRgb(255, 255, 255)) << "stroked, not filled";
}

TEST(Renderer, StrokesHaveTheMarkWidthAndRoundEnds)
{
    QImage white(100, 100, QImage::Format_RGB32);
    white.fill(Qt::white);
    // A pen line 10 pixels wide along y = 50 that turns down at x = 60.
    const QImage result = flatten(white, {makeMark(MarkKind::pen, {{20, 50}, {60, 50}, {60, 90}}, {1, 0, 0, 1}, 10)});
    const QRgb red = qRgb(255, 0, 0), blank = qRgb(255, 255, 255);
    struct Case {
        QPoint pixel;
        QRgb expected;
        const char *what;
    };
    const Case cases[] = {
        {{40, 45}, red, "top row of the stroke"},
        {{40, 54}, red, "bottom row of the stroke"},
        {{40, 44}, blank, "above the stroke"},
        {{40, 55}, blank, "below the stroke"},
        {{16, 50}, red, "round cap reaches half the width past the start"},
        {{15, 45}, blank, "the cap's corner stays empty (not square)"},
        {{64, 45}, blank, "the outer corner stays empty (not mitred)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(result.pixel(c.pixel), c.expected) << c.what;
    // A round join fills out to the circle, past where a bevel would end.
    EXPECT_LT(qGreen(result.pixel(63, 47)), 40);
}

TEST(Renderer, CropIsClippedAndRoundedOutward)
{
    const QImage original = coordinatePattern(200, 100);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QRectF crop;
        QRect expected;
    };
    const QRect whole = original.rect();
    const Case cases[] = {
        {{10.4, 10.6, 100.2, 50.1}, {10, 10, 101, 51}},
        {{110.6, 60.7, -100.2, -50.1}, {10, 10, 101, 51}}, // standardised first
        {{10, 10, 50, 1.5}, {10, 10, 50, 2}},
        {{-20, -20, 60, 60}, {0, 0, 40, 40}},
        {{150, 50, 100, 100}, {150, 50, 50, 50}},
        {{10, 10, 0.5, 50}, whole}, // one pixel wide once rounded: ignored
        {{199.5, 0, 10, 100}, whole}, // one pixel wide once clipped
        {{300, 300, 10, 10}, whole}, // wholly outside
        {{nan, 0, 50, 50}, whole},
    };
    for (const Case &c : cases) {
        const QImage result = flatten(original, {}, c.crop);
        ASSERT_EQ(result.size(), c.expected.size()) << c.crop.x() << "," << c.crop.y();
        EXPECT_EQ(result, premultiplied(original.copy(c.expected))) << c.crop.x() << "," << c.crop.y();
    }
}

TEST(Renderer, BlurEqualsTheWholeImageBlurredInsideItsRegionOnly)
{
    // One image lower than the kernel, one several kernels tall.
    const QImage low = noise(64, 48, true);
    const QImage tall = noise(30, 260, true, 5);
    struct Case {
        const QImage &original;
        QRectF bounds;
        QRect pixels; // the pixels it replaces
    };
    const Case cases[] = {
        {low, {20, 15, 20, 15}, {20, 15, 20, 15}},    {low, {0, 0, 12, 10}, {0, 0, 12, 10}},
        {low, {50.5, 40.2, 20, 20}, {50, 40, 14, 8}}, // fractional and past the edges: rounded outward
        {low, {-20, -20, 30, 28}, {0, 0, 10, 8}}, // partly outside: only the inside
        {low, {0, 0, 64, 48}, {0, 0, 64, 48}},        {tall, {0, 0, 30, 20}, {0, 0, 30, 20}},
        {tall, {5, 100, 20, 60}, {5, 100, 20, 60}},   {tall, {0, 150, 30, 150}, {0, 150, 30, 110}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bounds.x() << "," << c.bounds.y() << " in " << c.original.width() << "x"
                                        << c.original.height());
        const Mark blur = makeMark(MarkKind::blur, {c.bounds.bottomRight(), c.bounds.topLeft()});
        const QImage result = flatten(c.original, {blur});
        EXPECT_TRUE(samePixels(result, referenceBlur(c.original, c.pixels), c.pixels, 1));
        EXPECT_TRUE(samePixelsOutside(result, c.original, c.pixels));
    }
}

TEST(Renderer, BlurReadsTheOriginalNotWhatWasDrawnBefore)
{
    const QImage original = noise(80, 60, false, 11);
    const Mark arrow = makeMark(MarkKind::arrow, {{10, 30}, {70, 30}}, green);
    const Mark blur = makeMark(MarkKind::blur, {{0, 10}, {80, 50}});
    const QImage blurredOnly = flatten(original, {blur});

    EXPECT_EQ(flatten(original, {arrow, blur}), blurredOnly) << "an arrow under a blur disappears";
    const QImage arrowOnTop = flatten(original, {blur, arrow});
    EXPECT_EQ(arrowOnTop.pixel(40, 30), qRgb(0, 255, 0)) << "an arrow after the blur stays";
    EXPECT_TRUE(samePixelsOutside(arrowOnTop, blurredOnly, QRect(5, 14, 70, 32)));

    // The blur replaces pixels; what is drawn after it blends over them as usual.
    const Mark translucentArrow = makeMark(MarkKind::arrow, {{10, 30}, {70, 30}}, {0, 1, 0, 0.5});
    const QRgb blended = flatten(original, {blur, translucentArrow}).pixel(40, 30);
    EXPECT_EQ(qAlpha(blended), 255);
    EXPECT_NEAR(qGreen(blended), (qGreen(blurredOnly.pixel(40, 30)) + 255) / 2, 2);
}

TEST(Renderer, BlurFollowsChangesToTheOriginal)
{
    QImage original = noise(60, 40, false, 3);
    const Mark blur = makeMark(MarkKind::blur, {{10, 10}, {50, 30}});
    const QImage first = flatten(original, {blur});

    // Changing the image in place must not bring back the blur of its old pixels.
    original.fill(qRgb(10, 200, 30));
    const QImage second = flatten(original, {blur});
    EXPECT_TRUE(samePixels(second, premultiplied(original), original.rect()));
    EXPECT_NE(first, second);
}

// History cards blur their smaller picture with the same blur, its deviation scaled: at
// full scale that is the marks' own blur, at card scale a lighter one that still spreads
// only within three deviations and keeps a flat picture flat, and below a quarter of a
// pixel no blur at all.
TEST(RegionBlur, AtAScaleTheBlurIsTheSameBlurWithItsDeviationScaled)
{
    const QImage original = noise(180, 120, true, 5);
    const QRect region(20, 15, 130, 90);
    EXPECT_EQ(RegionBlur::blurredAtScale(original, region, 1.0), RegionBlur::blurredDirectly(original, region));
    EXPECT_EQ(RegionBlur::blurredAtScale(original, region, 0.01), original.copy(region));
    EXPECT_TRUE(RegionBlur::blurredAtScale(original, QRect(200, 0, 10, 10), 0.5).isNull());

    // A single white dot on black spreads over three scaled deviations and no further.
    constexpr double scale = 0.25; // deviation 3.5 pixels, reach 11
    QImage dot(61, 61, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::black);
    dot.setPixel(30, 30, qRgb(255, 255, 255));
    const QImage spread = RegionBlur::blurredAtScale(dot, dot.rect(), scale);
    EXPECT_GT(qRed(spread.pixel(30 + 6, 30)), 0) << "reached within two deviations";
    EXPECT_EQ(qRed(spread.pixel(30 + 12, 30)), 0) << "nothing beyond the kernel";
    EXPECT_LT(qRed(spread.pixel(30, 30)), 255);

    QImage flat(40, 40, QImage::Format_ARGB32_Premultiplied);
    flat.fill(qRgba(30, 60, 90, 255));
    const QImage blurredFlat = RegionBlur::blurredAtScale(flat, flat.rect(), 0.3);
    EXPECT_EQ(blurredFlat, flat);
}

TEST(RegionBlur, TilesEqualTheDirectBlurAcrossSeamsAndAtEdges)
{
    // Three tiles across and down, the last ones partial, so regions cross seams and end at
    // every edge of the image.
    const int side = RegionBlur::tileSide;
    const QImage original = noise(2 * side + 90, 2 * side + 17, true, 23);
    const QRect regions[] = {
        {side - 1, side - 1, 2, 2}, // the four tiles around one corner, one pixel of each
        {side - 60, 10, 120, 300}, // a vertical seam, then a horizontal one
        {0, 0, original.width(), original.height()}, // every tile, every edge
        {2 * side - 5, 2 * side - 5, 95, 22}, // the partial tiles at the bottom right
        {0, original.height() - 1, original.width(), 1}, // the last row only
        {side, 0, 1, original.height()}, // the first column of a tile
    };
    for (const QRect &region : regions) {
        SCOPED_TRACE(testing::Message() << region.x() << "," << region.y() << " " << region.width() << "x"
                                        << region.height());
        const QImage direct = RegionBlur::blurredDirectly(original, region);
        EXPECT_EQ(RegionBlur::blurred(original, region), direct);
        // Once more from the cache.
        EXPECT_EQ(RegionBlur::blurred(original, region), direct);
    }
}

// Counts the calls a blur makes when its tiles arrive. They come from pool threads and may
// outlive a test's frame, so the counter is shared.
struct ReadyCalls {
    std::mutex mutex;
    std::condition_variable called;
    int count = 0;

    static std::function<void()> callback(const std::shared_ptr<ReadyCalls> &calls)
    {
        return [calls] {
            const std::lock_guard lock(calls->mutex);
            ++calls->count;
            calls->called.notify_all();
        };
    }
    // Waits up to a minute for at least `wanted` calls; returns how many had come.
    int waitFor(int wanted)
    {
        std::unique_lock lock(mutex);
        called.wait_for(lock, std::chrono::seconds(60), [&] { return count >= wanted; });
        return count;
    }
};

TEST(RegionBlur, PrepareComputesTilesWithoutWaitingAndSaysWhenReady)
{
    const QImage original = noise(700, 300, false, 31);
    const QRect region(100, 50, 500, 200);
    const auto calls = std::make_shared<ReadyCalls>();
    // Three tiles across, one down: each says when it is done.
    if (!RegionBlur::prepare(original, region, ReadyCalls::callback(calls))) {
        ASSERT_EQ(calls->waitFor(3), 3);
    }
    EXPECT_TRUE(RegionBlur::prepare(original, region, {}));
    EXPECT_EQ(RegionBlur::blurred(original, region), RegionBlur::blurredDirectly(original, region));
}

// A canvas asking for tiles that a prefetch already started must still hear when they
// arrive, or it never repaints the blur.
TEST(RegionBlur, ReadyIsCalledForTilesAnotherCallerStarted)
{
    // The second caller must come while some tile is still being computed. That is all
    // but certain with this many tiles; on a machine so busy that every tile was done
    // first, a fresh picture tries again, for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (unsigned seed = 32;; ++seed) {
        const QImage original = noise(1800, 900, false, seed);
        const QRect region = original.rect();
        const auto calls = std::make_shared<ReadyCalls>();
        RegionBlur::prepare(original, region, {});
        const bool allReady = RegionBlur::prepare(original, region, ReadyCalls::callback(calls));
        RegionBlur::blurred(original, region);
        if (!allReady) {
            ASSERT_GE(calls->waitFor(1), 1) << "no call for the tiles the first caller started";
            return;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "every tile was done before the second caller asked, on every try";
    }
}

TEST(RegionBlur, DrawingTileByTileGivesTheBlurredPixels)
{
    const int side = RegionBlur::tileSide;
    const QImage original = noise(2 * side + 40, side + 30, false, 41);
    // Across both seams, ending inside the partial tiles.
    const QRect region(side - 70, side - 50, side + 100, 70);
    const auto drawInto = [&](QImage &target) {
        target = QImage(original.size(), QImage::Format_ARGB32_Premultiplied);
        target.fill(qRgb(1, 2, 3));
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        return RegionBlur::draw(painter, original, region, {});
    };
    const auto waitForTiles = [&](const QRect &part) {
        while (!RegionBlur::prepare(original, part, {}))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };

    // While tiles are missing: the top-left tile is ready, the others are being computed
    // now; every tile's part shows its blur or, when left out, what was there.
    const QRect firstTile = QRect(0, 0, side, side).intersected(region);
    waitForTiles(firstTile);
    QImage target;
    const bool complete = drawInto(target);
    waitForTiles(region);
    const QImage blurred = RegionBlur::blurred(original, region);
    EXPECT_EQ(target.copy(firstTile), blurred.copy(firstTile.translated(-region.topLeft())));
    if (!complete) {
        for (const QRect tile :
             {QRect(side, 0, side, side), QRect(0, side, side, side), QRect(side, side, side, side)}) {
            const QRect part = tile.intersected(region);
            QImage untouched(part.size(), QImage::Format_ARGB32_Premultiplied);
            untouched.fill(qRgb(1, 2, 3));
            const QImage shown = target.copy(part);
            EXPECT_TRUE(shown == untouched || shown == blurred.copy(part.translated(-region.topLeft())));
        }
    }

    // Every tile ready.
    EXPECT_TRUE(drawInto(target));
    EXPECT_EQ(target.copy(region), blurred);
    // Nothing outside the region is touched.
    QImage outside = target;
    {
        QPainter painter(&outside);
        painter.fillRect(region, qRgb(1, 2, 3));
    }
    QImage untouched(original.size(), QImage::Format_ARGB32_Premultiplied);
    untouched.fill(qRgb(1, 2, 3));
    EXPECT_EQ(outside, untouched);
}

TEST(RegionBlur, TheTileCacheStaysWithinItsBudget)
{
    // Four captures whose whole blur takes more than the budget together: the oldest's
    // tiles make room for the newest's.
    constexpr int count = 4;
    const QSize size(3840, 2880);
    ASSERT_GT(qsizetype(count) * size.width() * size.height() * 4, RegionBlur::cacheBudget);
    std::vector<QImage> originals;
    for (int i = 0; i < count; ++i) {
        QImage original(size, QImage::Format_ARGB32_Premultiplied);
        original.fill(qRgb(40 * i, 255 - 40 * i, 90));
        originals.push_back(original);
        EXPECT_FALSE(RegionBlur::blurred(original, original.rect()).isNull());
        EXPECT_LE(RegionBlur::cachedBytes(), RegionBlur::cacheBudget) << "after capture " << i;
    }
    EXPECT_TRUE(RegionBlur::prepare(originals.back(), originals.back().rect(), {})) << "the newest was dropped";
    EXPECT_FALSE(RegionBlur::prepare(originals.front(), originals.front().rect(), {})) << "the oldest was kept";
}
