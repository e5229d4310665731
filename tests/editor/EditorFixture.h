// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/AnnotationCanvas.h"
#include "editor/EditorModel.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"

#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tessaloom::test {

// A store in a temporary folder holding one capture, a model editing it and a canvas
// sized so that the image shows at scale 1 with its top-left corner at view (20, 20):
// a view point is then an image pixel plus 20.
class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override { open(QSize(400, 300)); }
    void TearDown() override;

    // A capture of `size` with a colour gradient, so that blur and crops change pixels.
    static QImage pattern(QSize size);
    void open(QSize size);
    void open(const QImage &image);
    // The canvas in a window of its own, at scale 1.
    void showCanvas();

    // View position of an image point at scale 1.
    QPoint at(QPointF imagePoint) const;
    // A press at `from`, `steps` moves ending at `to`, and a release there.
    void dragMouse(QPointF from, QPointF to, int steps = 4);
    void click(QPointF point);
    void doubleClick(QPointF point);
    // A pointer move without buttons.
    void hover(QPointF point);
    void typeText(const QString &text);

    Mark addMark(const QString &kind, std::vector<QPointF> points, double width = 4);
    Mark addText(QPointF at, const QString &text, std::optional<double> boxWidth = std::nullopt, double fontSize = 24);

    // The record file and the export as they are on disk, the export once it landed.
    CaptureRecord onDisk() const;
    QImage exported() const;
    // The export as it is on disk at this moment, without waiting for one in progress.
    QImage exportedNow() const;
    // The model's record flattened, in the format images are compared in.
    QImage expectedExport() const;
    // Fails unless record.json holds the model's marks and crop and the export shows them.
    void expectDiskMatchesModel() const;

    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<CaptureStore> store;
    std::unique_ptr<EditorModel> model;
    // The canvas under test, owned by `ownCanvas` or by a window.
    std::unique_ptr<AnnotationCanvas> ownCanvas;
    AnnotationCanvas *canvas = nullptr;
};

} // namespace tessaloom::test
