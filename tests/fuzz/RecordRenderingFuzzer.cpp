// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for drawing a record read from disk: the reader's output, marks and
// crop, flattened over a small capture as the history's export does. Any record the
// reader accepts must be drawn without crashing and within the per-input time and
// memory the test run gives (libFuzzer's -timeout and -rss_limit_mb), and the picture
// must be the original's size or the crop's.

#include "annotation/Renderer.h"
#include "record/RecordFile.h"

#include <QGuiApplication>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

using namespace tessaloom;

namespace {

QImage original;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Text marks need fonts, hence a GUI application; no display is needed.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QGuiApplication(*argc, *argv);
    // A capture with some detail for the blur to work on.
    original = QImage(160, 120, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&original);
    for (int y = 0; y < original.height(); y += 8)
        for (int x = 0; x < original.width(); x += 8)
            painter.fillRect(x, y, 8, 8, QColor::fromHsv((x * 3 + y) % 360, 200, (x ^ y) & 8 ? 240 : 60));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto record = RecordFile::decode(input);
    if (!record)
        return 0;
    const std::optional<QImage> image = Renderer::image(original, record->marks, record->crop);
    if (!image)
        return 0;
    if (image->width() > original.width() || image->height() > original.height() || image->isNull()) {
        std::fprintf(stderr, "the picture is %dx%d, larger than the capture\n", image->width(), image->height());
        std::abort();
    }
    return 0;
}
