// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/RegionBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace tessaloom::RegionBlur {
namespace {

constexpr int taps = 2 * radius + 1;
constexpr int channels = 4;

// The kernel's weights, normalised so that a flat image stays flat.
const std::array<float, taps> &kernel()
{
    static const std::array<float, taps> weights = [] {
        std::array<double, taps> w{};
        double sum = 0;
        for (int i = 0; i < taps; ++i) {
            const double d = i - radius;
            w[i] = std::exp(-d * d / (2 * sigma * sigma));
            sum += w[i];
        }
        std::array<float, taps> result{};
        for (int i = 0; i < taps; ++i)
            result[i] = float(w[i] / sum);
        return result;
    }();
    return weights;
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
                                                  const float *__restrict k)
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

void convolvePortable(const float *const *tapRows, float *out, int count, const float *k)
{
    convolveBlocks(tapRows, out, count, k);
}

using Convolution = void (*)(const float *const *, float *, int, const float *);

#if defined(__x86_64__) && defined(__GNUC__)
// The same loop built for AVX2 with FMA, chosen by what the processor reports (not by
// its model name), so every processor of the last decade gets the eight-lane version.
__attribute__((target("avx2,fma"))) void convolveAvx2(const float *const *tapRows, float *out, int count,
                                                      const float *k)
{
    convolveBlocks(tapRows, out, count, k);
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

void convolve(const float *const *tapRows, float *out, int count, const float *k)
{
    static const Convolution chosen = chooseConvolution();
    chosen(tapRows, out, count, k);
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
QImage blurRegion(const QImage &source, QPoint offset, QSize regionSize)
{
    QImage result(regionSize, QImage::Format_ARGB32_Premultiplied);
    if (result.isNull())
        return {};
    const std::array<float, taps> &k = kernel();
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
    std::array<const float *, taps> shifted{};
    for (int j = 0; j < taps; ++j)
        shifted[j] = extended.data() + j * channels;
    int nextSourceRow = 0;

    std::vector<float> accumulated(paddedValues);
    std::array<const float *, taps> rows{};
    for (int y = 0; y < regionSize.height(); ++y) {
        const int centre = offset.y() + y;
        for (const int last = std::min(centre + radius, sourceHeight - 1); nextSourceRow <= last; ++nextSourceRow) {
            const uint8_t *line = source.constScanLine(nextSourceRow);
            for (int i = 0; i < extendedPixels; ++i) {
                const int x = std::clamp(offset.x() - radius + i, 0, sourceWidth - 1);
                for (int c = 0; c < channels; ++c)
                    extended[size_t(i) * channels + c] = line[x * channels + c];
            }
            convolve(shifted.data(), horizontalRow(nextSourceRow), paddedValues, k.data());
        }
        for (int j = 0; j < taps; ++j)
            rows[j] = horizontalRow(std::clamp(centre - radius + j, 0, sourceHeight - 1));
        convolve(rows.data(), accumulated.data(), paddedValues, k.data());
        toBytes(accumulated.data(), result.scanLine(y), rowValues);
    }
    return result;
}

QImage compute(const QImage &original, const QRect &region)
{
    const QRect sourceRect = region.adjusted(-radius, -radius, radius, radius).intersected(original.rect());
    QImage source = original.copy(sourceRect);
    if (source.format() != QImage::Format_ARGB32_Premultiplied)
        source.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (source.isNull())
        return {};
    return blurRegion(source, region.topLeft() - sourceRect.topLeft(), region.size());
}

// Blurred regions by original image and region. A blur reads only the original, so a
// flatten after an unrelated edit finds its regions here; the byte budget keeps a few
// large regions or many small ones.
class Cache {
public:
    QImage find(qint64 imageKey, const QRect &region)
    {
        const std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->imageKey == imageKey && it->region == region) {
                entries_.splice(entries_.begin(), entries_, it);
                return it->image;
            }
        }
        return {};
    }

    void insert(qint64 imageKey, const QRect &region, const QImage &image)
    {
        const qsizetype bytes = image.sizeInBytes();
        if (bytes > budget)
            return;
        const std::lock_guard lock(mutex_);
        entries_.push_front({imageKey, region, image});
        used_ += bytes;
        while (used_ > budget) {
            used_ -= entries_.back().image.sizeInBytes();
            entries_.pop_back();
        }
    }

private:
    struct Entry {
        qint64 imageKey;
        QRect region;
        QImage image;
    };
    static constexpr qsizetype budget = 48 * 1024 * 1024;
    std::mutex mutex_;
    std::list<Entry> entries_;
    qsizetype used_ = 0;
};

Cache &cache()
{
    static Cache instance;
    return instance;
}

} // namespace

QImage blurred(const QImage &original, const QRect &region)
{
    const QRect inside = region.intersected(original.rect());
    if (inside.isEmpty())
        return {};
    if (QImage hit = cache().find(original.cacheKey(), inside); !hit.isNull())
        return hit;
    QImage result = compute(original, inside);
    if (!result.isNull())
        cache().insert(original.cacheKey(), inside, result);
    return result;
}

} // namespace tessaloom::RegionBlur
