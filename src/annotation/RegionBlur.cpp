// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/RegionBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QPainter>
#include <QThread>
#include <QThreadPool>

namespace tessaloom::RegionBlur {
namespace {

constexpr int channels = 4;

// A Gaussian kernel reaching three deviations either way, its weights normalised so that
// a flat image stays flat.
struct Kernel {
    int radius = 0;
    std::vector<float> weights;

    int taps() const { return 2 * radius + 1; }

    static Kernel gaussian(double deviation, int reach)
    {
        Kernel kernel{reach, std::vector<float>(size_t(2 * reach + 1))};
        std::vector<double> w(kernel.weights.size());
        double sum = 0;
        for (int i = 0; i < kernel.taps(); ++i) {
            const double d = i - reach;
            w[size_t(i)] = std::exp(-d * d / (2 * deviation * deviation));
            sum += w[size_t(i)];
        }
        for (size_t i = 0; i < w.size(); ++i)
            kernel.weights[i] = float(w[i] / sum);
        return kernel;
    }
};

// The blur marks' own kernel. Never destroyed: a pool thread may still be blurring a
// tile while the process exits, after the exit handlers would have freed it.
const Kernel &kernel()
{
    static const Kernel *const full = new Kernel(Kernel::gaussian(sigma, radius));
    return *full;
}

using Floats = float __attribute__((vector_size(32)));
constexpr int lanes = sizeof(Floats) / sizeof(float);
constexpr int sums = 8;
constexpr int block = sums * lanes;

// out[i] = Σ k[j] · taps[j][i] for i < count, count a multiple of `block`. The vertical
// pass passes `taps` row pointers (already clamped to the image); the horizontal pass
// passes pointers into one row, each a pixel further along.
//
// This loop carries nearly all the work of both passes. It runs over interleaved channels
// in blocks whose sums stay in vector registers while every tap is added, so each input
// value is loaded once per block.
[[gnu::always_inline]] inline void convolveBlocks(const float *const *tapRows, float *__restrict out, int count,
                                                  const float *__restrict k, int taps)
{
    for (int start = 0; start < count; start += block) {
        Floats sum[sums] = {};
        for (int j = 0; j < taps; ++j) {
            const float *in = tapRows[j] + start;
            const float weight = k[j];
            for (int s = 0; s < sums; ++s) {
                Floats values;
                std::memcpy(&values, in + s * lanes, sizeof values);
                sum[s] += weight * values;
            }
        }
        for (int s = 0; s < sums; ++s)
            std::memcpy(out + start + s * lanes, &sum[s], sizeof sum[s]);
    }
}

void convolvePortable(const float *const *tapRows, float *out, int count, const float *k, int taps)
{
    convolveBlocks(tapRows, out, count, k, taps);
}

using Convolution = void (*)(const float *const *, float *, int, const float *, int);

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop built for AVX2 with FMA, chosen by what the processor reports (not by
// its model name), so every processor of the last decade gets the eight-lane version.
__attribute__((target("avx2,fma"))) void convolveAvx2(const float *const *tapRows, float *out, int count,
                                                      const float *k, int taps)
{
    convolveBlocks(tapRows, out, count, k, taps);
}

Convolution chooseConvolution()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return convolveAvx2;
    return convolvePortable;
}
#else
Convolution chooseConvolution() { return convolvePortable; }
#endif

void convolve(const float *const *tapRows, float *out, int count, const float *k, int taps)
{
    static const Convolution chosen = chooseConvolution();
    chosen(tapRows, out, count, k, taps);
}

void toBytes(const float *__restrict in, uint8_t *__restrict out, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = uint8_t(std::min(std::max(in[i] + 0.5f, 0.0f), 255.0f));
}

// Blurs `region` of the image, given as `source`: the region grown by the kernel radius
// and clipped to the image, premultiplied ARGB32, with the region at `offset` inside it.
// Clamping at the source's edges is clamping at the image's edges, because the source
// stops short of the margin only where the image ends.
QImage blurRegion(const QImage &source, QPoint offset, QSize regionSize, const Kernel &kernel)
{
    QImage result(regionSize, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return {};
    const int radius = kernel.radius, taps = kernel.taps();
    const float *k = kernel.weights.data();
    const int sourceWidth = source.width(), sourceHeight = source.height();
    const int outWidth = regionSize.width();
    const int rowValues = outWidth * channels;
    // Rows are padded to whole blocks; the padding is computed and never read.
    const int paddedValues = (rowValues + block - 1) / block * block;
    const int extendedPixels = paddedValues / channels + 2 * radius;

    // The horizontal pass runs over source rows, for the region's columns only, as the
    // vertical pass comes to need them. Its rows live in a ring of one kernel's height:
    // the rows an output row reads are always the latest `taps` computed (a clamped row
    // above or below is the first or last source row, which is then among them), so
    // memory stays small even for a region as large as the image.
    const int ringRows = std::min(taps, sourceHeight);
    const auto ring = std::make_unique_for_overwrite<float[]>(size_t(ringRows) * paddedValues);
    const auto horizontalRow = [&](int sourceY) { return ring.get() + size_t(sourceY % ringRows) * paddedValues; };
    std::vector<float> extended(size_t(extendedPixels) * channels);
    std::vector<const float *> shifted(size_t(taps), nullptr);
    for (int j = 0; j < taps; ++j)
        shifted[j] = extended.data() + j * channels;
    int nextSourceRow = 0;

    std::vector<float> accumulated(paddedValues);
    std::vector<const float *> rows(size_t(taps), nullptr);
    for (int y = 0; y < regionSize.height(); ++y) {
        const int centre = offset.y() + y;
        for (const int last = std::min(centre + radius, sourceHeight - 1); nextSourceRow <= last; ++nextSourceRow) {
            const uint8_t *line = source.constScanLine(nextSourceRow);
            for (int i = 0; i < extendedPixels; ++i) {
                const int x = std::clamp(offset.x() - radius + i, 0, sourceWidth - 1);
                for (int c = 0; c < channels; ++c)
                    extended[size_t(i) * channels + c] = line[x * channels + c];
            }
            convolve(shifted.data(), horizontalRow(nextSourceRow), paddedValues, k, taps);
        }
        for (int j = 0; j < taps; ++j)
            rows[j] = horizontalRow(std::clamp(centre - radius + j, 0, sourceHeight - 1));
        convolve(rows.data(), accumulated.data(), paddedValues, k, taps);
        toBytes(accumulated.data(), result.scanLine(y), rowValues);
    }
    return result;
}

QImage compute(const QImage &original, const QRect &region, const Kernel &kernel = RegionBlur::kernel())
{
    const int reach = kernel.radius;
    const QRect sourceRect = region.adjusted(-reach, -reach, reach, reach).intersected(original.rect());
    QImage source = original.copy(sourceRect);
    if (source.format() != QImage::Format_ARGB32_Premultiplied)
        source.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull())
        return {};
    return blurRegion(source, region.topLeft() - sourceRect.topLeft(), region.size(), kernel);
}

// A tile of one original's blur: the tile's rectangle of the whole image blurred. Once
// `done`, `image` never changes again; whoever waits for a tile holds it, so a tile the
// cache drops while it is computed or copied stays alive for them.
struct Tile {
    QImage image;
    bool done = false;
    bool cached = true;
    quint64 lastUse = 0;
    // Called once the tile is done: everyone who asked while it was being computed.
    std::vector<std::function<void()>> waiters;
};
using TileHandle = std::shared_ptr<Tile>;

// The blurred tiles of recent originals, by the original's cacheKey(). Tiles are computed
// on the cache's own thread pool, each from the original's copy its job holds, so the
// pool never reads an image after a caller changed it. The tiles of all originals
// together stay under `cacheBudget` bytes: the least recently used are dropped first.
class TileCache {
public:
    TileCache() { pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount())); }
    // Jobs still running when the process ends finish into the cache, so they end first.
    ~TileCache() { pool_.waitForDone(); }

    // The tiles `region` touches, with the jobs started for those missing. `finished` is
    // called on a pool thread when each tile that is not done yet is done, whether this
    // call started it or an earlier one did.
    std::vector<TileHandle> request(const QImage &original, const QRect &region, const std::function<void()> &finished)
    {
        std::vector<std::pair<QRect, TileHandle>> started;
        std::vector<TileHandle> tiles;
        {
            const std::lock_guard lock(mutex_);
            Grid &grid = grids_[original.cacheKey()];
            if (grid.tiles.empty()) {
                grid.columns = (original.width() + tileSide - 1) / tileSide;
                grid.tiles.resize(size_t(grid.columns) * ((original.height() + tileSide - 1) / tileSide));
            }
            const quint64 stamp = ++clock_;
            for (int row = region.top() / tileSide; row <= region.bottom() / tileSide; ++row) {
                for (int column = region.left() / tileSide; column <= region.right() / tileSide; ++column) {
                    TileHandle &slot = grid.tiles[size_t(row) * grid.columns + column];
                    if (!slot) {
                        slot = std::make_shared<Tile>();
                        started.emplace_back(tileRect(column, row, original.size()), slot);
                    }
                    slot->lastUse = stamp;
                    if (finished && !slot->done)
                        slot->waiters.push_back(finished);
                    tiles.push_back(slot);
                }
            }
        }
        for (auto &[rect, tile] : started) {
            pool_.start([this, original, rect, tile] {
                for (const std::function<void()> &waiter : finish(tile, compute(original, rect)))
                    waiter();
            });
        }
        return tiles;
    }

    // Blocks until every one of `tiles` is done.
    void wait(const std::vector<TileHandle> &tiles)
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return std::ranges::all_of(tiles, [](const TileHandle &t) { return t->done; }); });
    }

    bool allDone(const std::vector<TileHandle> &tiles)
    {
        const std::lock_guard lock(mutex_);
        return std::ranges::all_of(tiles, [](const TileHandle &t) { return t->done; });
    }

    // Which of `tiles` are done; a done tile's image never changes again, so it may be
    // read without the lock afterwards.
    std::vector<bool> doneFlags(const std::vector<TileHandle> &tiles)
    {
        const std::lock_guard lock(mutex_);
        std::vector<bool> flags;
        flags.reserve(tiles.size());
        for (const TileHandle &tile : tiles)
            flags.push_back(tile->done);
        return flags;
    }

    qsizetype used()
    {
        const std::lock_guard lock(mutex_);
        return used_;
    }

private:
    struct Grid {
        int columns = 0;
        std::vector<TileHandle> tiles;
    };

    // Stores a computed tile; returns who is to be told.
    std::vector<std::function<void()>> finish(const TileHandle &tile, QImage image)
    {
        std::vector<std::function<void()>> waiters;
        {
            const std::lock_guard lock(mutex_);
            tile->image = std::move(image);
            tile->done = true;
            waiters.swap(tile->waiters);
            if (tile->cached)
                used_ += tile->image.sizeInBytes();
            evict();
        }
        done_.notify_all();
        return waiters;
    }

    // Drops the least recently used finished tiles until the cache is within its budget,
    // and forgets originals that have no tiles left.
    void evict()
    {
        while (used_ > cacheBudget) {
            TileHandle *oldest = nullptr;
            for (auto &[key, grid] : grids_)
                for (TileHandle &slot : grid.tiles)
                    if (slot && slot->done && (!oldest || slot->lastUse < (*oldest)->lastUse))
                        oldest = &slot;
            if (!oldest)
                break;
            used_ -= (*oldest)->image.sizeInBytes();
            (*oldest)->cached = false;
            oldest->reset();
        }
        std::erase_if(grids_, [](const auto &entry) {
            return std::ranges::none_of(entry.second.tiles, [](const TileHandle &t) { return bool(t); });
        });
    }

    static QRect tileRect(int column, int row, QSize imageSize)
    {
        return QRect(column * tileSide, row * tileSide, tileSide, tileSide).intersected(QRect(QPoint(), imageSize));
    }

    QThreadPool pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::map<qint64, Grid> grids_;
    quint64 clock_ = 0;
    qsizetype used_ = 0;
};

TileCache &cache()
{
    static TileCache instance;
    return instance;
}

// Copies the part of each tile that lies in `region` to its place in one image.
QImage assemble(const std::vector<TileHandle> &tiles, const QRect &region)
{
    QImage result(region.size(), QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return {};
    size_t index = 0;
    for (int row = region.top() / tileSide; row <= region.bottom() / tileSide; ++row) {
        for (int column = region.left() / tileSide; column <= region.right() / tileSide; ++column) {
            const QImage &tile = tiles[index++]->image;
            if (tile.isNull())
                return {};
            const QPoint corner(column * tileSide, row * tileSide);
            const QRect part = QRect(corner, tile.size()).intersected(region);
            const size_t bytes = size_t(part.width()) * channels;
            for (int y = part.top(); y <= part.bottom(); ++y)
                std::memcpy(result.scanLine(y - region.top()) + size_t(part.left() - region.left()) * channels,
                            tile.constScanLine(y - corner.y()) + size_t(part.left() - corner.x()) * channels, bytes);
        }
    }
    return result;
}

} // namespace

QImage blurred(const QImage &original, const QRect &region)
{
    const QRect inside = region.intersected(original.rect());
    if (inside.isEmpty())
        return {};
    const std::vector<TileHandle> tiles = cache().request(original, inside, {});
    cache().wait(tiles);
    return assemble(tiles, inside);
}

QImage blurredDirectly(const QImage &original, const QRect &region)
{
    const QRect inside = region.intersected(original.rect());
    return inside.isEmpty() ? QImage() : compute(original, inside);
}

QImage blurredAtScale(const QImage &picture, const QRect &region, double scale)
{
    const QRect inside = region.intersected(picture.rect());
    if (inside.isEmpty())
        return {};
    const double deviation = sigma * scale;
    // So slight a blur moves no pixel by a visible amount.
    if (!(deviation >= 0.25))
        return picture.copy(inside).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return compute(picture, inside, Kernel::gaussian(deviation, int(std::ceil(3 * deviation))));
}

bool draw(QPainter &painter, const QImage &original, const QRect &region, const std::function<void()> &ready)
{
    const QRect inside = region.intersected(original.rect());
    if (inside.isEmpty())
        return true;
    const std::vector<TileHandle> tiles = cache().request(original, inside, ready);
    const std::vector<bool> done = cache().doneFlags(tiles);
    // With every tile there, one scaled draw of the region put together costs far less
    // than a draw per tile (the painter sets up each scaled draw anew).
    if (std::ranges::all_of(done, std::identity())) {
        const QImage whole = assemble(tiles, inside);
        if (!whole.isNull())
            painter.drawImage(QRectF(inside), whole);
        return true;
    }
    bool complete = true;
    size_t index = 0;
    for (int row = inside.top() / tileSide; row <= inside.bottom() / tileSide; ++row) {
        for (int column = inside.left() / tileSide; column <= inside.right() / tileSide; ++column, ++index) {
            const QImage &tile = tiles[index]->image;
            if (!done[index] || tile.isNull()) {
                complete = complete && done[index];
                continue;
            }
            const QPoint corner(column * tileSide, row * tileSide);
            const QRect part = QRect(corner, tile.size()).intersected(inside);
            painter.drawImage(QRectF(part), tile, QRectF(part.translated(-corner)));
        }
    }
    return complete;
}

qsizetype cachedBytes() { return cache().used(); }

bool prepare(const QImage &original, const QRect &region, const std::function<void()> &ready)
{
    const QRect inside = region.intersected(original.rect());
    if (inside.isEmpty())
        return true;
    const std::vector<TileHandle> tiles = cache().request(original, inside, ready);
    return cache().allDone(tiles);
}

} // namespace tessaloom::RegionBlur
