#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace tessaloom::PngWriter {

// Encodes an image as PNG quickly enough to run after every edit. Any QImage format
// is accepted; fails only for a null image.
Result<QByteArray> encode(const QImage &image);

// Encodes and writes atomically (see AtomicFile).
Result<void> write(const QString &path, const QImage &image);

} // namespace tessaloom::PngWriter
