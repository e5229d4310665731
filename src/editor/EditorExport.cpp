// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorExport.h"

#include "annotation/Renderer.h"
#include "base/AtomicFile.h"
#include "editor/EditorModel.h"
#include "editor/ExportName.h"
#include "record/StorageError.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/PngWriter.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>

namespace tessaloom {
namespace {

// Wraps an export failure code in the app error domain.
Error failure(ExportError code, const QString &description) { return Error(ErrorDomain::app, int(code), description); }

} // namespace

std::optional<QImage> EditorExport::flattened()
{
    // Commits pending gestures and the font-size adjustment, then waits for the store's export, so
    // the image shows the record as it finally stands.
    model_.finishExport();
    const CaptureRecord &record = model_.document().record();
    return Renderer::image(model_.document().original(), record.marks, record.crop);
}

Result<void> EditorExport::copy()
{
    const std::optional<QImage> image = flattened();
    if (!image)
        return fail(failure(ExportError::renderFailed, renderFailedText));
    QGuiApplication::clipboard()->setImage(*image);
    return {};
}

Result<void> EditorExport::save()
{
    // The gesture in progress is committed before the modal dialog opens. Without a chooser, save
    // does nothing and reports success.
    model_.settle();
    if (!fileChooser_)
        return {};
    const EditorDocument &document = model_.document();
    // The dialog starts in the screenshot folder, or in the home folder when none is set.
    const QString folder = document.store().preferences().screenshotFolder().value_or(QDir::homePath());
    const std::optional<QString> path = fileChooser_(folder, ExportName::proposed(document.record().title));
    // An empty path counts as a cancel, not a failure.
    if (!path || path->isEmpty())
        return {};
    return exportTo(*path);
}

Result<void> EditorExport::exportTo(const QString &path)
{
    const std::optional<QImage> image = flattened();
    if (!image)
        return fail(failure(ExportError::renderFailed, renderFailedText));

    const std::optional<QString> &folder = model_.document().store().preferences().screenshotFolder();
    const QString chosenFolder = QDir::cleanPath(QFileInfo(path).absolutePath());
    // The file's folder must equal the configured screenshot folder after both are cleaned. For
    // example, "/h/Downloads/a.png" passes for a folder of "/h/Downloads/", while
    // "/h/Downloads/x/a.png" fails. With no folder configured, every path fails.
    if (!folder || QDir::cleanPath(QFileInfo(*folder).absoluteFilePath()) != chosenFolder)
        return fail(failure(ExportError::outsideScreenshotFolder, exportFolderText));

    const QByteArray encoded = TRY(encode(*image, path));
    // The encoded bytes go to AtomicFile, and its result is returned unchanged.
    return AtomicFile::write(path, encoded);
}

Result<QByteArray> EditorExport::encode(const QImage &image, const QString &path)
{
    // The format comes from the path's extension as ExportName reads it; anything not PNG is
    // written as JPEG.
    if (ExportName::formatOf(path) == ExportName::Format::png) {
        // The encoder's own failure is an unknown write failure to the user.
        if (auto png = PngWriter::encode(image))
            return png;
        return fail(Error::file(FileErrorCode::writeUnknown));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // On QImageWriter's 0 to 100 scale, 92 favours quality over size.
    writer.setQuality(92);
    // JPEG has no alpha: flatten onto opaque pixels first.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        return fail(Error::file(FileErrorCode::writeUnknown));
    return bytes;
}

} // namespace tessaloom
