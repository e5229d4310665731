// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a movie shows first, as ffmpeg decodes it.

#include "MovieProbe.h"

#include <QColor>

#include <cstdlib>

namespace tessaloom::test {

// The colour at (x, y) of the movie's first frame, decoded by ffmpeg; invalid when
// nothing decodes.
inline QColor firstFrameColour(const QString &path, int width, int height, int x, int y)
{
    const QByteArray rgb =
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-frames:v"),
                 QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("rgb24"), QStringLiteral("-")});
    if (rgb.size() != qsizetype(width) * height * 3)
        return {};
    const auto *p = reinterpret_cast<const uchar *>(rgb.constData()) + (qsizetype(y) * width + x) * 3;
    return QColor(p[0], p[1], p[2]);
}

// Whether two colours are the same up to the small error of 4:2:0 H.264.
inline bool near(const QColor &a, const QColor &b)
{
    return a.isValid() && b.isValid()
           && std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
}

} // namespace tessaloom::test
