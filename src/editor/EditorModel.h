// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/CanvasInteraction.h"
#include "base/Error.h"
#include "record/CaptureRecord.h"
#include "record/EditState.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace tessaloom {

class CaptureStore;

namespace EditorTool {
inline const QString select = QStringLiteral("select");
inline const QString arrow = QStringLiteral("arrow");
inline const QString rectangle = QStringLiteral("rectangle");
inline const QString text = QStringLiteral("text");
inline const QString pen = QStringLiteral("pen");
inline const QString blur = QStringLiteral("blur");
inline const QString crop = QStringLiteral("crop");
} // namespace EditorTool

// The state of one open editor: the record being edited, the current tool and style,
// the selection, the undo and redo history and the error to show. Every change of the
// marks or the crop goes through change(), which keeps the history and writes the
// record (and through the store its export) at once.
//
// Created by the application for each open editor window and used on the GUI thread
// only. The store is shared and must outlive the model; the canvas attaches itself
// with setCanvas() and is held weakly.
class EditorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tool READ tool NOTIFY toolChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY styleChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY styleChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY styleChanged)
    Q_PROPERTY(bool isEditingText READ isEditingText WRITE setEditingText NOTIFY editingTextChanged)
    Q_PROPERTY(bool usesTextStyle READ usesTextStyle NOTIFY usesTextStyleChanged)

public:
    static inline const QString tooTallText =
        QStringLiteral("This font size makes the text taller than the image. Use a smaller size or a wider text box.");
    static inline const QString renderFailedText = QStringLiteral("Could not render image.");
    static inline const QString exportFolderText = QStringLiteral("Please save exports in Downloads.");

    EditorModel(CaptureRecord record, QImage original, CaptureStore &store, QObject *parent = nullptr);

    const CaptureRecord &record() const { return record_; }
    const QImage &original() const { return original_; }
    CaptureStore &store() const { return store_; }
    const QString &tool() const { return tool_; }
    // The current colour as four sRGB components, exactly as new marks store it.
    const std::vector<double> &colorComponents() const { return color_; }
    QColor color() const;
    void setColor(const QColor &color);
    void setColorComponents(std::vector<double> components);
    double width() const { return width_; }
    void setWidth(double width);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    const std::optional<QUuid> &selected() const { return selected_; }
    bool isEditingText() const { return editingText_; }
    void setEditingText(bool editing);
    const std::optional<QString> &error() const { return error_; }
    void setError(std::optional<QString> error);
    const EditHistory &history() const { return history_; }

    // The first mark whose id is the selection; none when nothing is selected.
    std::optional<Mark> selectedMark() const;
    bool usesTextStyle() const;

    void setCanvas(QObject *canvas, CanvasInteraction *interaction);
    CanvasInteraction *canvas() const;

    // A new mark of the current tool and style through `points`.
    Mark mark(std::vector<QPointF> points) const;
    // Selects the mark (or nothing) and loads its style into the toolbar properties.
    void select(const std::optional<Mark> &mark);
    void chooseTool(const QString &tool);
    // Runs `body` on the record; when marks or crop changed, records one undo step and
    // persists.
    void change(const std::function<void(CaptureRecord &)> &body);
    void undo();
    void redo();
    void remove();
    void applyStyle();

    // A live font-size change (the toolbar's scrubber, field and slider): however many
    // updates happen between begin and end, they form one undo step.
    void beginFontSizeAdjustment();
    void updateFontSize(double value);
    void endFontSizeAdjustment();
    // Ends a font-size adjustment and finishes what the canvas has in progress (a
    // gesture or an inline text edit), so the record holds everything the user did.
    void settle();

    // Writes the record to the store, keeping a title changed elsewhere meanwhile.
    void persist();
    std::optional<QImage> flattened();
    // Puts the finished image on the clipboard.
    void copy();
    // Asks for a file (through the chooser the window installs) and exports to it.
    void save();
    // Exports the finished image to `path`: JPEG for ".jpg"/".jpeg" (any case), PNG
    // otherwise; only into the screenshot folder.
    void exportTo(const QString &path);

    // Shows a save dialog starting in `folder` proposing `name`; none when cancelled.
    using FileChooser = std::function<std::optional<QString>(const QString &folder, const QString &name)>;
    void setFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }

signals:
    void recordChanged();
    void toolChanged();
    void styleChanged();
    void selectionChanged();
    void editingTextChanged();
    void usesTextStyleChanged();
    void errorChanged();
    void historyChanged();

private:
    EditState snapshot() const { return {record_.marks, record_.crop}; }
    void restore(const EditState &state);
    // One undo (from the undo stack to the redo stack) or redo (the other way round).
    void step(std::vector<EditState> &from, std::vector<EditState> &to, void (CanvasInteraction::*textStep)());
    void finishCanvas();
    void setSelected(std::optional<QUuid> id);
    void setTool(const QString &tool);
    void setFontSizeValue(double size);
    // Keeps a text box inside the image after it grew to `size`.
    void keepInside(Mark &mark, const QSizeF &size) const;
    // Emits usesTextStyleChanged when the derived value flipped.
    void refreshTextStyle();

    CaptureRecord record_;
    QImage original_;
    CaptureStore &store_;
    QString tool_ = EditorTool::select;
    std::vector<double> color_;
    double width_ = 4.0;
    double fontSize_ = 24.0;
    std::optional<QUuid> selected_;
    bool editingText_ = false;
    bool usesTextStyle_ = false;
    std::optional<QString> error_;
    EditHistory history_;
    std::optional<EditState> fontSizeBefore_;
    QPointer<QObject> canvasObject_;
    CanvasInteraction *canvas_ = nullptr;
    FileChooser fileChooser_;
};

} // namespace tessaloom
