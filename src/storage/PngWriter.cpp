// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/PngWriter.h"

#include <QtEndian>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tessaloom::PngWriter {
namespace {

// Filtered rows are gathered into batches of about this size before each call into the
// compressor: large enough that the per-call cost vanishes, small enough to stay in
// the cache while the next batch is converted.
constexpr size_t batchBytes = 256 * 1024;
// Compressed bytes per IDAT chunk.
constexpr uint32_t chunkCapacity = 256 * 1024;
// PNG's "up" filter: each byte minus the byte above it. Screenshots are full of flat
// areas and vertical gradients, where it leaves runs of zeros; it is also the cheapest
// filter to compute, which matters more here than the last few percent of size.
constexpr uint8_t upFilter = 2;

Error encodingError(const QString &reason)
{
    return Error(ErrorDomain::file, int(FileErrorCode::writeUnknown),
                 QStringLiteral("The PNG could not be written because %1.").arg(reason));
}

bool opaque32(const QImage &image)
{
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uint32_t all = 0xffffffffu;
        int x = 0;
#ifdef __SSE2__
        __m128i all4 = _mm_set1_epi32(-1);
        for (; x + 4 <= width; x += 4)
            all4 = _mm_and_si128(all4, _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x)));
        all4 = _mm_and_si128(all4, _mm_shuffle_epi32(all4, _MM_SHUFFLE(1, 0, 3, 2)));
        all4 = _mm_and_si128(all4, _mm_shuffle_epi32(all4, _MM_SHUFFLE(2, 3, 0, 1)));
        all = uint32_t(_mm_cvtsi128_si32(all4));
#endif
        for (; x < width; ++x)
            all &= row[x];
        if (qAlpha(all) != 255)
            return false;
    }
    return true;
}

bool opaqueRgba8888(const QImage &image)
{
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const uchar *row = image.constScanLine(y);
        uchar all = 0xff;
        for (int x = 0; x < width; ++x)
            all &= row[4 * x + 3];
        if (all != 255)
            return false;
    }
    return true;
}

// Turns rows of the source image into rows of the PNG's pixel layout: 8-bit RGB when
// every pixel is opaque (a quarter less data to filter and compress), otherwise
// non-premultiplied 8-bit RGBA. The common capture and renderer formats are converted
// here directly; any other format goes through Qt's converters a few rows at a time.
class RowSource {
public:
    explicit RowSource(const QImage &image) : image_(image)
    {
        switch (image.format()) {
        case QImage::Format_RGB32:
            set(3, Kind::xrgbToRgb);
            break;
        case QImage::Format_ARGB32:
            opaque32(image) ? set(3, Kind::xrgbToRgb) : set(4, Kind::argbToRgba);
            break;
        case QImage::Format_ARGB32_Premultiplied:
            // Un-premultiplying is left to Qt so the values are exactly those Qt's own
            // conversions and PNG writer produce.
            opaque32(image) ? set(3, Kind::xrgbToRgb) : set(4, Kind::qt, QImage::Format_RGBA8888);
            break;
        case QImage::Format_RGBX8888:
            set(3, Kind::rgbxToRgb);
            break;
        case QImage::Format_RGBA8888:
            opaqueRgba8888(image) ? set(3, Kind::rgbxToRgb) : set(4, Kind::copy);
            break;
        case QImage::Format_RGBA8888_Premultiplied:
            opaqueRgba8888(image) ? set(3, Kind::rgbxToRgb) : set(4, Kind::qt, QImage::Format_RGBA8888);
            break;
        case QImage::Format_RGB888:
            set(3, Kind::copy);
            break;
        case QImage::Format_Grayscale8:
            set(3, Kind::grayToRgb);
            break;
        default:
            image.hasAlphaChannel() ? set(4, Kind::qt, QImage::Format_RGBA8888)
                                    : set(3, Kind::qt, QImage::Format_RGB888);
            break;
        }
    }

    int channels() const { return channels_; }

    // Writes row `y` (rows are asked for in order) as width * channels() bytes.
    void row(int y, uint8_t *out)
    {
        const int width = image_.width();
        switch (kind_) {
        case Kind::copy:
            std::memcpy(out, image_.constScanLine(y), size_t(width) * size_t(channels_));
            break;
        case Kind::xrgbToRgb: {
            const auto *in = reinterpret_cast<const QRgb *>(image_.constScanLine(y));
            for (int x = 0; x < width; ++x, out += 3) {
                const QRgb p = in[x];
                out[0] = uint8_t(p >> 16);
                out[1] = uint8_t(p >> 8);
                out[2] = uint8_t(p);
            }
            break;
        }
        case Kind::argbToRgba: {
            const auto *in = reinterpret_cast<const QRgb *>(image_.constScanLine(y));
            for (int x = 0; x < width; ++x, out += 4) {
                const QRgb p = in[x];
                out[0] = uint8_t(p >> 16);
                out[1] = uint8_t(p >> 8);
                out[2] = uint8_t(p);
                out[3] = uint8_t(p >> 24);
            }
            break;
        }
        case Kind::rgbxToRgb: {
            const uchar *in = image_.constScanLine(y);
            for (int x = 0; x < width; ++x, out += 3, in += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
            break;
        }
        case Kind::grayToRgb: {
            const uchar *in = image_.constScanLine(y);
            for (int x = 0; x < width; ++x, out += 3)
                out[0] = out[1] = out[2] = in[x];
            break;
        }
        case Kind::qt:
            if (y < stripeTop_ || y >= stripeTop_ + stripe_.height())
                convertStripe(y);
            std::memcpy(out, stripe_.constScanLine(y - stripeTop_), size_t(width) * size_t(channels_));
            break;
        }
    }

private:
    enum class Kind { copy, xrgbToRgb, argbToRgba, rgbxToRgb, grayToRgb, qt };

    void set(int channels, Kind kind, QImage::Format qtFormat = QImage::Format_Invalid)
    {
        channels_ = channels;
        kind_ = kind;
        qtFormat_ = qtFormat;
    }

    // Converts the next few rows with Qt, through a view of the source rows rather than
    // a copy of the whole image.
    void convertStripe(int top)
    {
        const qsizetype stride = image_.bytesPerLine();
        const int rows = int(
            std::clamp<qsizetype>(qsizetype(batchBytes) / std::max<qsizetype>(stride, 1), 1, image_.height() - top));
        QImage view(image_.constScanLine(top), image_.width(), rows, stride, image_.format());
        if (image_.format() == QImage::Format_Indexed8 || image_.format() == QImage::Format_Mono
            || image_.format() == QImage::Format_MonoLSB)
            view.setColorTable(image_.colorTable());
        stripe_ = view.convertToFormat(qtFormat_);
        stripeTop_ = top;
    }

    const QImage &image_;
    int channels_ = 4;
    Kind kind_ = Kind::qt;
    QImage::Format qtFormat_ = QImage::Format_Invalid;
    QImage stripe_;
    int stripeTop_ = 0;
};

void subtractRow(const uint8_t *row, const uint8_t *above, uint8_t *out, size_t size)
{
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_sub_epi8(a, b));
    }
#endif
    for (; i < size; ++i)
        out[i] = uint8_t(row[i] - above[i]);
}

struct LevelBuffer {
    std::unique_ptr<uint8_t[]> data{new uint8_t[ISAL_DEF_LVL1_DEFAULT]};
};

// Writes the PNG chunk by chunk. The IDAT payload is compressed straight into the
// chunk buffer behind room for the chunk's length and type, so each chunk reaches the
// sink in one piece.
class Encoder {
public:
    explicit Encoder(const AtomicFile::Sink &sink) : sink_(sink), chunk_(8 + chunkCapacity + 4)
    {
        isal_deflate_init(stream_.get());
        stream_->level = 1;
        stream_->level_buf = level_.data.get();
        stream_->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
        stream_->gzip_flag = IGZIP_ZLIB;
        resetOutput();
    }

    Result<void> run(const QImage &image)
    {
        RowSource source(image);
        const size_t rowBytes = size_t(image.width()) * size_t(source.channels());

        static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        if (auto ok = sink_({reinterpret_cast<const char *>(signature), sizeof signature}); !ok)
            return ok;
        uint8_t header[13];
        qToBigEndian<uint32_t>(uint32_t(image.width()), header);
        qToBigEndian<uint32_t>(uint32_t(image.height()), header + 4);
        header[8] = 8; // bits per sample
        header[9] = source.channels() == 4 ? 6 : 2; // RGBA or RGB
        header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, no interlace
        if (auto ok = smallChunk("IHDR", header, sizeof header); !ok)
            return ok;

        std::vector<uint8_t> above(rowBytes, 0), current(rowBytes);
        const size_t rowsPerBatch = std::max<size_t>(1, batchBytes / (rowBytes + 1));
        std::vector<uint8_t> batch(rowsPerBatch * (rowBytes + 1));
        size_t filled = 0;
        for (int y = 0; y < image.height(); ++y) {
            source.row(y, current.data());
            uint8_t *out = batch.data() + filled;
            out[0] = upFilter;
            subtractRow(current.data(), above.data(), out + 1, rowBytes);
            filled += rowBytes + 1;
            std::swap(above, current);
            const bool last = y + 1 == image.height();
            if (filled == batch.size() || last) {
                if (auto ok = compress(batch.data(), filled, last); !ok)
                    return ok;
                filled = 0;
            }
        }
        return smallChunk("IEND", nullptr, 0);
    }

private:
    void resetOutput()
    {
        stream_->next_out = chunk_.data() + 8;
        stream_->avail_out = chunkCapacity;
    }

    Result<void> compress(uint8_t *data, size_t size, bool last)
    {
        stream_->next_in = data;
        stream_->avail_in = uint32_t(size);
        stream_->end_of_stream = last ? 1 : 0;
        stream_->flush = NO_FLUSH;
        for (;;) {
            if (const int status = isal_deflate(stream_.get()); status != COMP_OK)
                return fail(encodingError(QStringLiteral("the compressor failed (igzip status %1)").arg(status)));
            const bool finished = last && stream_->internal_state.state == ZSTATE_END;
            if (stream_->avail_out == 0 || (finished && stream_->avail_out < chunkCapacity)) {
                if (auto ok = flushChunk(); !ok)
                    return ok;
            }
            if (finished || (!last && stream_->avail_in == 0))
                return {};
        }
    }

    // Sends the compressed bytes gathered so far as one IDAT chunk.
    Result<void> flushChunk()
    {
        const uint32_t size = chunkCapacity - stream_->avail_out;
        uint8_t *chunk = chunk_.data();
        qToBigEndian<uint32_t>(size, chunk);
        std::memcpy(chunk + 4, "IDAT", 4);
        qToBigEndian<uint32_t>(crc32_gzip_refl(0, chunk + 4, 4 + uint64_t(size)), chunk + 8 + size);
        auto ok = sink_({reinterpret_cast<const char *>(chunk), size_t(8 + size + 4)});
        resetOutput();
        return ok;
    }

    Result<void> smallChunk(const char (&type)[5], const uint8_t *data, uint32_t size)
    {
        uint8_t chunk[8 + 13 + 4];
        Q_ASSERT(size <= 13);
        qToBigEndian<uint32_t>(size, chunk);
        std::memcpy(chunk + 4, type, 4);
        if (size)
            std::memcpy(chunk + 8, data, size);
        qToBigEndian<uint32_t>(crc32_gzip_refl(0, chunk + 4, 4 + uint64_t(size)), chunk + 8 + size);
        return sink_({reinterpret_cast<const char *>(chunk), size_t(8 + size + 4)});
    }

    const AtomicFile::Sink &sink_;
    std::vector<uint8_t> chunk_;
    LevelBuffer level_;
    // The stream holds the compressor's history window: too large for the stack.
    std::unique_ptr<isal_zstream> stream_ = std::make_unique<isal_zstream>();
};

Error nullImage() { return encodingError(QStringLiteral("there is no image (it is empty)")); }

} // namespace

Result<void> encode(const QImage &image, const AtomicFile::Sink &sink)
{
    if (image.isNull())
        return fail(nullImage());
    return Encoder(sink).run(image);
}

Result<QByteArray> encode(const QImage &image)
{
    QByteArray png;
    auto ok = encode(image, [&png](std::span<const char> bytes) -> Result<void> {
        png.append(bytes.data(), qsizetype(bytes.size()));
        return {};
    });
    if (!ok)
        return fail(ok.error());
    return png;
}

Result<void> write(const QString &path, const QImage &image)
{
    // Checked first so that a failed write never even creates the temporary file.
    if (image.isNull())
        return fail(nullImage());
    return AtomicFile::write(path, [&image](const AtomicFile::Sink &sink) { return encode(image, sink); });
}

} // namespace tessaloom::PngWriter
