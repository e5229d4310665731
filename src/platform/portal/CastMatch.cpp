// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/portal/CastMatch.h"

#include "platform/portal/PortalScreenshot.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tessaloom::portal {
namespace {

constexpr uint virtualSource = 4;

bool hasSize(const DisplayInfo &display, const QSize &size)
{
    return display.pixelGeometry.size() == size || display.logicalGeometry.size().toSize() == size;
}

// Whether the streams' positions say anything: not when none has one, nor when every
// one of them is 0,0.
bool positionsTell(const std::vector<CastStream> &streams)
{
    return std::any_of(streams.begin(), streams.end(),
                       [](const CastStream &stream) { return stream.position && !stream.position->isNull(); });
}

// The indexes of the displays `stream` can show.
std::vector<size_t> candidates(const CastStream &stream, const std::vector<DisplayInfo> &displays, bool usePosition)
{
    std::vector<size_t> named;
    std::vector<size_t> fitting;
    std::vector<size_t> placed;
    for (size_t i = 0; i < displays.size(); ++i) {
        const DisplayInfo &display = displays[i];
        if (!stream.mappingId.isEmpty() && stream.mappingId == display.name)
            named.push_back(i);
        const bool at =
            !usePosition || !stream.position || display.logicalGeometry.topLeft().toPoint() == *stream.position;
        if (at)
            placed.push_back(i);
        if (at && (!stream.size.isValid() || hasSize(display, stream.size)))
            fitting.push_back(i);
    }
    if (!named.empty())
        return named;
    // A size no display has (a compositor's own rounding, a rotated output) says
    // nothing; the position alone still may.
    return fitting.empty() ? placed : fitting;
}

// Pictures are compared small: a thumbnail shows which screen it is, and no pixel of
// rounding or a drawn cursor changes it much.
const QSize thumbnail(64, 64);
// Mean difference per channel (0..255) under which two thumbnails show the same, and
// over which another candidate's clearly does not.
constexpr double alike = 6;
constexpr double unlike = 20;

double difference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < thumbnail.height(); ++y) {
        const auto *left = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *right = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < thumbnail.width(); ++x)
            sum += std::abs(qRed(left[x]) - qRed(right[x])) + std::abs(qGreen(left[x]) - qGreen(right[x]))
                   + std::abs(qBlue(left[x]) - qBlue(right[x]));
    }
    return sum / (3.0 * thumbnail.width() * thumbnail.height());
}

QImage small(const QImage &image)
{
    return image.scaled(thumbnail, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

std::optional<QString> displayPictured(const QImage &frame, const QImage &desktop,
                                       const std::vector<DisplayInfo> &displays,
                                       const std::vector<DisplayInfo> &candidates)
{
    if (frame.isNull() || desktop.isNull())
        return std::nullopt;
    const QImage seen = small(frame);
    std::optional<QString> found;
    for (const DisplayInfo &candidate : candidates) {
        const QImage part = cutDisplay(desktop, displays, candidate);
        if (part.isNull())
            return std::nullopt;
        const double apart = difference(seen, small(part));
        if (apart <= alike) {
            if (found)
                return std::nullopt;
            found = candidate.name;
        } else if (apart < unlike) {
            // Neither the same nor clearly another: nothing is certain.
            return std::nullopt;
        }
    }
    return found;
}

StreamMatch castStreamFor(const std::vector<CastStream> &streams, const std::vector<DisplayInfo> &displays,
                          const DisplayInfo &display)
{
    std::vector<CastStream> shown;
    std::copy_if(streams.begin(), streams.end(), std::back_inserter(shown),
                 [](const CastStream &stream) { return stream.sourceType != virtualSource; });
    const bool usePosition = positionsTell(shown);

    std::vector<std::vector<size_t>> fits;
    for (const CastStream &stream : shown)
        fits.push_back(candidates(stream, displays, usePosition));
    // A display one stream surely shows is not another's: take it from the others
    // until nothing changes.
    for (bool narrowed = true; narrowed;) {
        narrowed = false;
        for (size_t s = 0; s < fits.size(); ++s) {
            if (fits[s].size() != 1)
                continue;
            for (size_t other = 0; other < fits.size(); ++other) {
                auto &list = fits[other];
                if (other == s || list.size() < 2)
                    continue;
                const auto taken = std::remove(list.begin(), list.end(), fits[s].front());
                if (taken != list.end()) {
                    list.erase(taken, list.end());
                    narrowed = true;
                }
            }
        }
    }

    const auto index =
        std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo &each) { return each.id == display.id; });
    if (index == displays.end())
        return {};
    const size_t wanted = size_t(index - displays.begin());
    bool maybe = false;
    for (size_t s = 0; s < fits.size(); ++s) {
        const bool fitting = std::find(fits[s].begin(), fits[s].end(), wanted) != fits[s].end();
        if (fitting && fits[s].size() == 1)
            return {StreamMatch::Outcome::shown, shown[s].nodeId};
        maybe = maybe || fitting;
    }
    return {maybe ? StreamMatch::Outcome::cannotTell : StreamMatch::Outcome::notShared, 0};
}

} // namespace tessaloom::portal
