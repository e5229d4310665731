// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/AnnotationGeometry.h"
#include "editor/CanvasBackdrop.h"
#include "editor/EditorModel.h"
#include "editor/InlineTextView.h"
#include "editor/TextEditSession.h"
#include "record/Mark.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <variant>

namespace tessaloom {

// The view of a capture being annotated: the original fitted into the widget with a
// 20-point margin, every mark drawn by the renderer exactly as it is exported, the crop
// shading, the selection outline with its handles, and live previews while the pointer
// draws, moves or resizes. It turns pointer and key input into gestures and finished
// gestures into calls on the EditorModel, and hosts the inline text editor for text
// marks. It owns no document data. It follows the model's signals: it commits what it
// has in progress when the model settles, drops it before an undo, and routes undo and
// redo to the inline editor while text is typed. Copy and Save As it only asks for.
//
// Created by the editor window (or a test) on the GUI thread with a model that must
// outlive it.
class AnnotationCanvas : public QWidget, private InlineTextHost {
    Q_OBJECT

public:
    // The gesture in progress.
    struct Idle {};
    struct Drawing {
        Mark mark;
    };
    struct Moving {
        Mark original;
        QPointF start;
        Mark draft;
    };
    struct Resizing {
        Mark original;
        ResizeHandle handle;
        Mark draft;
    };
    struct Editing {
        std::shared_ptr<TextEditSession> session;
    };
    using Interaction = std::variant<Idle, Drawing, Moving, Resizing, Editing>;

    // A widget with this property set to true may be clicked while text is edited in place
    // without committing the text: the window's Undo and Redo buttons, which then act on
    // the typing.
    static constexpr const char *keepsTextEditing = "keepsTextEditing";

    explicit AnnotationCanvas(EditorModel &model, QWidget *parent = nullptr);
    ~AnnotationCanvas() override;

    EditorModel &model() const { return *model_; }
    const Interaction &interaction() const { return interaction_; }

    // View points per image pixel, and the view position of the image's top-left corner.
    double scale() const;
    QPointF offset() const;
    QPointF toImage(QPointF viewPoint) const { return (viewPoint - offset()) / scale(); }
    QPointF toView(QPointF imagePoint) const { return offset() + imagePoint * scale(); }

    // The mark standing for the gesture: the drawn mark, the draft being moved or resized,
    // or the text being edited.
    std::optional<Mark> preview() const;
    // The preview when it is the selected mark, otherwise the model's selected mark, so
    // that the outline follows a mark while it is dragged.
    std::optional<Mark> selectedPreview() const;

    // The inline text editor while text is being edited; null otherwise.
    InlineTextView *textView() const;
    // Starts editing a text mark in place; `original` is none for a new text.
    void beginText(const Mark &mark, const std::optional<Mark> &original);
    // Places the inline text editor over the text being edited.
    void updateTextFrame();

    // The gesture steps, in image pixels; the mouse handlers call them.
    void begin(QPointF point, int clickCount);
    void drag(QPointF point);
    void endGesture();

    // Commits the gesture or the inline text edit in progress.
    void finishInteraction();
    // Drops the gesture or the inline text edit in progress.
    void cancelInteraction();
    // True while the inline text editor is open.
    bool isEditingTextInline() const;
    // Undo and redo inside the inline text editor's own history.
    void undoText();
    void redoText();
    // Gives the canvas the keyboard focus of its window.
    void takeFocus();

    QSize sizeHint() const override;

signals:
    // Ctrl+C and Ctrl+S on the canvas (and Ctrl+S in the inline text editor): the window
    // copies or saves the finished image.
    void copyRequested();
    void saveRequested();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    class ClickMonitor;

    // A blur tile the last frames left out is ready: the next frame draws it.
    void blurTileReady();

    // InlineTextHost.
    bool acceptsTextChange(int position, int length, const QString &replacement) override;
    void saveDocument() override;

    QSizeF imageSize() const;
    void commitText();
    // Removes the inline editor and gives the keyboard back to the canvas.
    std::shared_ptr<TextEditSession> teardownText();
    void textDidChange();
    Qt::CursorShape cursorAt(QPointF point) const;
    void updateCursor();
    // The index in the record of the mark the gesture lifts out of the picture.
    std::optional<size_t> liftedIndex() const;

    void paintOverlay(QPainter &painter) const;
    // The part of the image outside `crop`, in image pixels; empty without a crop.
    QPainterPath cropShade(const std::optional<QRectF> &crop) const;
    void paintCropShading(QPainter &painter) const;
    void paintOutline(QPainter &painter, const QRectF &rect, const std::vector<HandlePoint> &handles) const;

    QPointer<EditorModel> model_;
    Interaction interaction_ = Idle{};
    CanvasBackdrop backdrop_;
    std::unique_ptr<ClickMonitor> clickMonitor_;
    std::optional<QPointF> pointer_;
};

} // namespace tessaloom
