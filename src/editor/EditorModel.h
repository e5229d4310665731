// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/AnnotationGeometry.h"
#include "base/Error.h"
#include "editor/CanvasInteraction.h"
#include "editor/Tool.h"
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

// What a press with the select tool lands on: a handle of the selected mark (resize it),
// a mark (select and move it, or edit it in place when it is text and the press is a
// double click), or nothing (clear the selection).
struct PressTarget {
    enum class Action { resize, move, editText, none };
    Action action = Action::none;
    Mark mark;
    ResizeHandle handle = ResizeHandle::topLeft;
};

// The state of one open editor: the record being edited, the current tool and style,
// the selection, the undo and redo history and the error to show. Every change of the
// marks or the crop goes through change(), which keeps the history and writes the
// record at once (and has the store export it in the background). It also holds the editing rules:
// what a finished gesture or inline text edit does to the document, so that the canvas
// only turns pointer and key input into calls. It never uses Qt Widgets.
//
// Created by the application for each open editor window and used on the GUI thread
// only. The store is shared and must outlive the model; the canvas attaches itself
// with setCanvas() and is held weakly.
class EditorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(tessaloom::Tool tool READ tool NOTIFY toolChanged)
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
    Tool tool() const { return tool_; }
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
    void chooseTool(Tool tool);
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

    // Writes the record to the store, keeping a title changed elsewhere meanwhile; the
    // store renders and writes the export in the background.
    void persist();
    // Settles, then waits until the export shows the record as it is now. Copy, Save As
    // and closing the window come through here.
    void finishExport();
    std::optional<QImage> flattened();
    // Puts the finished image on the clipboard.
    void copy();
    // Asks for a file (through the chooser the window installs) and exports to it.
    void save();
    // Exports the finished image to `path`: JPEG for ".jpg"/".jpeg" (any case), PNG
    // otherwise; only into the screenshot folder. A failure becomes the error shown.
    void exportTo(const QString &path);

    // ---- Gesture rules. Points are image pixels; `scale` is the canvas's view points
    // per image pixel, for rules measured on screen.

    // Starts drawing with the current tool at `point`: nothing is selected any more, and
    // the new mark runs from the point to itself. None when the tool draws nothing or
    // the point lies outside the image.
    std::optional<Mark> beginDrawing(QPointF point);
    // The drawn mark extended to `point`, clamped into the image: a pen stroke gains the
    // point, any other mark moves its end there.
    void extendDrawing(Mark &mark, QPointF point) const;
    // Ends a drawing gesture. A mark too small to mean anything is dropped; a crop sets
    // the record's crop; other marks are added, selected, and the select tool is chosen.
    // A text drag instead returns the new, empty text box, to be edited in place before
    // anything enters the record.
    std::optional<Mark> finishDrawing(Mark mark, double scale);
    // What a press with the select tool at `point` does (see PressTarget).
    PressTarget pressTarget(QPointF point, int clickCount, double scale) const;
    // Ends a move or a resize: the draft replaces the mark with its id, as one undo step
    // (none when it did not change).
    void finishReshaping(const Mark &draft);

    // ---- Inline text editing rules.

    // The mark as it is edited in place: with its effective font size, and free text
    // boxed at its natural width (plus one pixel, so the caret after the longest line
    // does not wrap it).
    Mark textDraft(const Mark &mark) const;
    // Editing of `mark` has started: it is selected, and the toolbar shows its size.
    void beginTextEditing(const Mark &mark);
    // Whether the edited text may become `candidate`: never taller than the image (the
    // crop, for a text inside it), unless the original already was.
    bool acceptsText(const std::optional<Mark> &original, const Mark &candidate) const;
    // Keeps a new or retyped draft inside the image (the crop, for a text inside it)
    // vertically as it grows.
    void placeTextDraft(const std::optional<Mark> &original, Mark &draft) const;
    // Commits an edit that has ended: empty text adds nothing or removes the original,
    // text left as it was changes nothing, anything else is one undo step.
    void commitText(const std::optional<Mark> &original, const Mark &draft);
    // Drops an edit that has ended; the original (if any) is selected again.
    void cancelText(const std::optional<Mark> &original);

    // Shows a save dialog starting in `folder` proposing `name`; none when cancelled.
    // The path it returns names the format to write (see ExportName).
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
    void setTool(Tool tool);
    void setFontSizeValue(double size);
    // Where a text starting at `origin` must stay as it grows: the crop when it starts
    // inside the crop (so the export shows all of it), otherwise the image.
    QRectF textArea(QPointF origin) const;
    QRectF textArea(const Mark &mark) const;
    // Keeps a text box inside `area` after it grew to `size`.
    void keepInside(Mark &mark, const QRectF &area, const QSizeF &size) const;
    // Puts `changed` in the place of the record's mark with the same id, as one step.
    void replaceMark(const Mark &changed);
    QSizeF imageSize() const { return QSizeF(original_.size()); }
    // The export encoded in the format the path's extension names, written atomically.
    Result<void> writeExport(const QImage &image, const QString &path) const;
    static Result<QByteArray> encodeExport(const QImage &image, const QString &path);
    // Emits usesTextStyleChanged when the derived value flipped.
    void refreshTextStyle();

    CaptureRecord record_;
    QImage original_;
    CaptureStore &store_;
    Tool tool_ = Tool::select;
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
