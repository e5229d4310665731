#include "annotation/RegionBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <list>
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

// The two inner loops below carry nearly all the work. They run over interleaved
// channels so that the innermost loop is one long contiguous run the compiler turns into
// vector code; on x86-64 they are built a second time for AVX2 with FMA and chosen when
// the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TESSALOOM_BLUR_CLONES __attribute__((target_clones("arch=haswell", "default")))
#else
#define TESSALOOM_BLUR_CLONES
#endif

// out[i] = Σ k[j] · in[i + j·channels] for i < count, using the kernel's symmetry to
// halve the multiplications. `in` holds count + 2·radius·channels values.
TESSALOOM_BLUR_CLONES
void convolveRow(const float *__restrict in, float *__restrict out, int count, const float *__restrict k)
{
    const float *centre = in + radius * channels;
    for (int i = 0; i < count; ++i)
        out[i] = k[radius] * centre[i];
    for (int j = 1; j <= radius; ++j) {
        const float w = k[radius + j];
        const float *before = centre - j * channels;
        const float *after = centre + j * channels;
        for (int i = 0; i < count; ++i)
            out[i] += w * (before[i] + after[i]);
    }
}

// out[i] = Σ k[j] · rows[j][i] for i < count; rows holds `taps` row pointers, already
// clamped to the image.
TESSALOOM_BLUR_CLONES
void convolveColumns(const float *const *rows, float *__restrict out, int count, const float *__restrict k)
{
    const float *centre = rows[radius];
    for (int i = 0; i < count; ++i)
        out[i] = k[radius] * centre[i];
    for (int j = 1; j <= radius; ++j) {
        const float w = k[radius + j];
        const float *__restrict above = rows[radius - j];
        const float *__restrict below = rows[radius + j];
        for (int i = 0; i < count; ++i)
            out[i] += w * (above[i] + below[i]);
    }
}

TESSALOOM_BLUR_CLONES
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

    // Horizontal pass over every source row, for the region's columns only.
    std::vector<float> horizontal(size_t(sourceHeight) * rowValues);
    std::vector<float> extended(size_t(outWidth + 2 * radius) * channels);
    for (int y = 0; y < sourceHeight; ++y) {
        const uint8_t *line = source.constScanLine(y);
        for (int i = 0; i < outWidth + 2 * radius; ++i) {
            const int x = std::clamp(offset.x() - radius + i, 0, sourceWidth - 1);
            for (int c = 0; c < channels; ++c)
                extended[size_t(i) * channels + c] = line[x * channels + c];
        }
        convolveRow(extended.data(), horizontal.data() + size_t(y) * rowValues, rowValues, k.data());
    }

    // Vertical pass for the region's rows.
    std::vector<float> accumulated(rowValues);
    std::array<const float *, taps> rows{};
    for (int y = 0; y < regionSize.height(); ++y) {
        for (int j = 0; j < taps; ++j) {
            const int sourceY = std::clamp(offset.y() + y - radius + j, 0, sourceHeight - 1);
            rows[j] = horizontal.data() + size_t(sourceY) * rowValues;
        }
        convolveColumns(rows.data(), accumulated.data(), rowValues, k.data());
        toBytes(accumulated.data(), result.scanLine(y), rowValues);
    }
    return result;
}

QImage compute(const QImage &original, const QRect &region)
{
    const QRect sourceRect =
        region.adjusted(-radius, -radius, radius, radius).intersected(original.rect());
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
