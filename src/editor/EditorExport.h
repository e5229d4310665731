// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

namespace tessaloom {

class EditorModel;

// Copy and Save As of one editor: the record flattened once its export is current, put
// on the clipboard or encoded into a file the user chose (JPEG for ".jpg"/".jpeg" in any
// case, PNG otherwise), only in the screenshot folder. Failures come back as values; the
// window shows them.
//
// Owned by the editor window (or a test) on the GUI thread; the model must outlive it.
class EditorExport {
public:
    static inline const QString renderFailedText = QStringLiteral("Could not render image.");
    static inline const QString exportFolderText = QStringLiteral("Please save exports in Downloads.");

    // Shows a save dialog starting in `folder` proposing `name`; none when cancelled.
    // The path it returns names the format to write (see ExportName).
    using FileChooser = std::function<std::optional<QString>(const QString &folder, const QString &name)>;

    explicit EditorExport(EditorModel &model) : model_(model) {}

    void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

    // Puts the finished image on the clipboard.
    Result<void> copy();
    // Asks for a file (through the file chooser) and exports to it; a cancelled choice
    // is no failure.
    Result<void> save();
    // Exports the finished image to `path`.
    Result<void> exportTo(const QString &path);

private:
    // Settles the model and waits for its export first, which also keeps that export
    // from landing over a file chosen in Save As; none when it cannot be rendered.
    std::optional<QImage> flattened();
    // The image encoded in the format the path's extension names.
    static Result<QByteArray> encode(const QImage &image, const QString &path);

    EditorModel &model_;
    FileChooser fileChooser_;
};

} // namespace tessaloom
