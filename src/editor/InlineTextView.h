// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTimer>
#include <QWidget>

class QTextDocument;

namespace tessaloom {

// What the inline text view asks of the canvas that hosts it.
class InlineTextHost {
public:
    // Asked before every edit: replacing `length` characters at `position` by
    // `replacement`. A refused edit is not applied.
    virtual bool acceptsTextChange(int position, int length, const QString &replacement) = 0;
    // Commits the edit (Ctrl+Return) or drops it (Escape).
    virtual void finishInteraction() = 0;
    virtual void cancelInteraction() = 0;
    // Ctrl+S while typing: the editor's export.
    virtual void saveDocument() = 0;

protected:
    ~InlineTextHost() = default;
};

// A plain-text editor over one text mark's document, laid over the canvas at the mark's
// position and drawn at the canvas's scale. It edits and draws the very QTextDocument
// that TextLayout::make() built for the mark, so typed text is laid out and drawn by the
// same code as the exported text. Every edit goes through one path that asks the host
// first (the height veto); typing is undone on the document's own undo stack, apart from
// the editor's history; pasted text is inserted as plain text.
//
// Created by AnnotationCanvas as its child when inline editing starts and deleted when it
// ends; GUI thread only. It owns the document.
class InlineTextView : public QWidget {
    Q_OBJECT

public:
    InlineTextView(QTextDocument *document, const QTextCharFormat &format, QColor caretColor, InlineTextHost &host,
                   QWidget *parent);

    QTextDocument *document() const { return document_; }
    const QTextCursor &textCursor() const { return cursor_; }
    void setTextCursor(const QTextCursor &cursor);

    // Places the editor: `frame` is the text box in the parent's coordinates (view
    // points, fractions allowed) and `scale` the view points per image pixel.
    void place(const QRectF &frame, double scale);
    // The text box in the parent's coordinates, as last placed.
    QRectF frame() const { return frame_; }
    // Darkens the text where it lies in `shade` (document coordinates, image pixels) with
    // `color` over it, as the canvas darkens what lies outside the crop; an empty path
    // darkens nothing.
    void setShade(const QPainterPath &shade, const QColor &color);

    // The edits of the Edit menu and the keyboard. insert() replaces the selection and
    // is refused (with a beep) when the host says no; it returns whether it applied.
    bool insert(const QString &text);
    void undo();
    void redo();
    void copy() const;
    void cut();
    void paste();
    void selectAll();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Keys this view handles itself, even when a window shortcut uses them.
    bool handlesKey(const QKeyEvent *event) const;
    bool moveCursor(const QKeyEvent *event);
    void erase(QTextCursor::MoveOperation operation);
    // Document coordinates (image pixels) of a point of this widget.
    QPointF toDocument(QPointF point) const;
    // The caret in document coordinates.
    QRectF caretRect() const;
    void showCaret();

    QTextDocument *document_;
    QTextCharFormat format_;
    QColor caretColor_;
    InlineTextHost &host_;
    QTextCursor cursor_;
    QRectF frame_;
    double scale_ = 1;
    // Where the document's origin lies inside this widget, which covers whole pixels.
    QPointF origin_;
    QPainterPath shade_;
    QColor shadeColor_;
    bool caretVisible_ = true;
    QTimer blink_;
};

} // namespace tessaloom
