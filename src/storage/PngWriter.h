// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/AtomicFile.h"
#include "base/Error.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessaloom::PngWriter {

// Encodes images as PNG quickly enough to run after every edit: rows are converted
// to 8-bit RGB (every pixel opaque) or non-premultiplied RGBA, filtered with the "up"
// filter and compressed with igzip's fastest level, one batch of rows at a time, so no
// full-size copy of the image is made. Any QImage format is accepted; the only input
// that fails is a null image. Stateless; callable from any thread.

// Streams the PNG into `sink` chunk by chunk.
Result<void> encode(const QImage &image, const AtomicFile::Sink &sink);

Result<QByteArray> encode(const QImage &image);

// Encodes and writes atomically (see AtomicFile): the target is either left as it was
// or replaced by the complete PNG.
Result<void> write(const QString &path, const QImage &image);

} // namespace tessaloom::PngWriter
