// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/AnnotationGeometry.h"
#include "editor/EditorDocument.h"
#include "editor/EditorStyle.h"
#include "editor/Tool.h"
#include "record/CaptureRecord.h"

#include <QImage>
#include <QObject>
#include <QString>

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

// The editing rules of one open editor: what a finished gesture, an inline text edit, a
// toolbar change or a command does to the document, so that the canvas and the window
// only turn input into calls. It owns the document (record, selection, history) and the
// toolbar's style, and tells the views what they must do through its signals; it never
// holds a view, and never uses Qt Widgets.
//
// Created by the application for each open editor window and used on the GUI thread
// only. The store is shared and must outlive the model.
class EditorModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEditingText READ isEditingText WRITE setEditingText NOTIFY editingTextChanged)
    Q_PROPERTY(bool usesTextStyle READ usesTextStyle NOTIFY usesTextStyleChanged)

public:
    static inline const QString tooTallText =
        QStringLiteral("This font size makes the text taller than the image. Use a smaller size or a wider text box.");

    EditorModel(CaptureRecord record, QImage original, CaptureStore &store, QObject *parent = nullptr);

    EditorDocument &document() { return document_; }
    const EditorDocument &document() const { return document_; }
    EditorStyle &style() { return style_; }
    const EditorStyle &style() const { return style_; }

    bool isEditingText() const { return editingText_; }
    void setEditingText(bool editing);
    // Whether the toolbar shows the text style (font size) rather than the stroke width.
    bool usesTextStyle() const;

    // Selects the mark (or nothing) and loads its style into the toolbar.
    void select(const std::optional<Mark> &mark);
    void chooseTool(Tool tool);
    void remove();
    void applyStyle();
    // While text is typed, undo and redo belong to the inline editor's own history;
    // otherwise they drop the gesture in progress and step through the document's.
    void undo();
    void redo();

    // A live font-size change (the toolbar's scrubber, field and slider): however many
    // updates happen between begin and end, they form one undo step.
    void beginFontSizeAdjustment();
    void updateFontSize(double value);
    void endFontSizeAdjustment();
    // Ends a font-size adjustment and has the views finish what they have in progress (a
    // gesture or an inline text edit), so the record holds everything the user did.
    void settle();
    // Settles, then waits until the export shows the record as it is now. Copy, Save As
    // and closing the window come through here.
    void finishExport();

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

signals:
    void editingTextChanged();
    void usesTextStyleChanged();
    // The views commit the gesture or the inline text edit they have in progress, before
    // this signal returns.
    void settling();
    // The views drop the gesture or the inline text edit they have in progress: an undo
    // or a redo is about to replace the record.
    void cancelling();
    // Undo and redo while text is typed: the inline editor steps through its own history.
    void textUndoRequested();
    void textRedoRequested();

private:
    // Where a text starting at `origin` must stay as it grows: the crop when it starts
    // inside the crop (so the export shows all of it), otherwise the image.
    QRectF textArea(QPointF origin) const;
    QRectF textArea(const Mark &mark) const;
    // Keeps a text box inside `area` after it grew to `size`.
    void keepInside(Mark &mark, const QRectF &area, const QSizeF &size) const;
    // Where the free text's fixed box width comes from when it is resized: its natural
    // width at the size it had (the size control: it wraps as it grows) or at the new
    // size (Apply Style).
    enum class FreeWidth { atOldSize, atNewSize };
    // The text `mark` at font size `size`, kept inside its area; none when it would grow
    // taller than its area (and than it was).
    std::optional<Mark> resizedText(const Mark &mark, double size, FreeWidth freeWidth) const;
    QSizeF imageSize() const { return QSizeF(document_.original().size()); }
    // Emits usesTextStyleChanged when the derived value flipped.
    void refreshTextStyle();

    EditorDocument document_;
    EditorStyle style_;
    bool editingText_ = false;
    bool usesTextStyle_ = false;
};

} // namespace tessaloom
