// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/InlineTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <cmath>
#include <iterator>

namespace tessaloom {
namespace {

// One row of the cursor-key table: a platform standard key, the cursor move it makes, and whether
// the anchor stays put (extending the selection) or moves with the cursor.
struct CursorMove {
    QKeySequence::StandardKey key;
    QTextCursor::MoveOperation operation;
    QTextCursor::MoveMode mode;
};

// Read by handlesKey(), which claims these keys from window shortcuts, and by moveCursor(), which
// performs the first matching row. The Select rows keep the anchor, so a selection grows from
// where it began.
constexpr CursorMove cursorMoves[] = {
    {QKeySequence::MoveToNextChar, QTextCursor::NextCharacter, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToPreviousChar, QTextCursor::PreviousCharacter, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToNextWord, QTextCursor::NextWord, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToPreviousWord, QTextCursor::PreviousWord, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToNextLine, QTextCursor::Down, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToPreviousLine, QTextCursor::Up, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToStartOfLine, QTextCursor::StartOfLine, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToEndOfLine, QTextCursor::EndOfLine, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToStartOfBlock, QTextCursor::StartOfBlock, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToEndOfBlock, QTextCursor::EndOfBlock, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToStartOfDocument, QTextCursor::Start, QTextCursor::MoveAnchor},
    {QKeySequence::MoveToEndOfDocument, QTextCursor::End, QTextCursor::MoveAnchor},
    {QKeySequence::SelectNextChar, QTextCursor::NextCharacter, QTextCursor::KeepAnchor},
    {QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor},
    {QKeySequence::SelectNextWord, QTextCursor::NextWord, QTextCursor::KeepAnchor},
    {QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord, QTextCursor::KeepAnchor},
    {QKeySequence::SelectNextLine, QTextCursor::Down, QTextCursor::KeepAnchor},
    {QKeySequence::SelectPreviousLine, QTextCursor::Up, QTextCursor::KeepAnchor},
    {QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine, QTextCursor::KeepAnchor},
    {QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine, QTextCursor::KeepAnchor},
    {QKeySequence::SelectStartOfBlock, QTextCursor::StartOfBlock, QTextCursor::KeepAnchor},
    {QKeySequence::SelectEndOfBlock, QTextCursor::EndOfBlock, QTextCursor::KeepAnchor},
    {QKeySequence::SelectStartOfDocument, QTextCursor::Start, QTextCursor::KeepAnchor},
    {QKeySequence::SelectEndOfDocument, QTextCursor::End, QTextCursor::KeepAnchor},
};

// Edit keys claimed from window shortcuts by handlesKey(). Each has its own branch in
// keyPressEvent(), which accepts every key; a key listed here without a branch there would be
// swallowed and do nothing.
constexpr QKeySequence::StandardKey editKeys[] = {
    QKeySequence::Undo,
    QKeySequence::Redo,
    QKeySequence::Copy,
    QKeySequence::Cut,
    QKeySequence::Paste,
    QKeySequence::SelectAll,
    QKeySequence::Save,
    QKeySequence::Delete,
    QKeySequence::DeleteStartOfWord,
    QKeySequence::DeleteEndOfWord,
};

// Any Return or Enter with Ctrl held, other modifiers included, commits. Without Ctrl,
// keyPressEvent() inserts a line break instead.
bool isCommit(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
           && (event->modifiers() & Qt::ControlModifier);
}

// Text a key types: printable characters (or a tab) without Ctrl, Alt or Meta, which
// belong to shortcuts and menu mnemonics. (AltGr reaches Qt as a different key, not Alt.)
bool typesText(const QKeyEvent *event)
{
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    // Only the first character is tested. Keys with empty text, such as arrows and function keys,
    // type nothing.
    return !text.isEmpty() && (text.front().isPrint() || text.front() == QLatin1Char('\t'));
}

// Pasted and typed line breaks of every platform become the document's own.
QString plainLines(QString text)
{
    // "\r\n" must become "\n" before the lone "\r" does; in the other order, a Windows line break
    // would turn into two breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

// Reparents the document, so the document is deleted with this view. The cursor starts at the end,
// so typing continues after the existing text.
InlineTextView::InlineTextView(QTextDocument *document, const QTextCharFormat &format, QColor caretColor,
                               InlineTextHost &host, QWidget *parent)
    : QWidget(parent), document_(document), format_(format), caretColor_(caretColor), host_(host), cursor_(document)
{
    document_->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    setAccessibleName(tr("Annotation text"));
    cursor_.movePosition(QTextCursor::End);
    connect(document_, &QTextDocument::contentsChanged, this, qOverload<>(&QWidget::update));
    // The flash time is one full on-and-off cycle, so toggling every half of it reproduces the
    // platform's rate. When it is zero or less, blink_ keeps interval 0, showCaret() never starts
    // it, and the caret stays lit.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0) {
        blink_.setInterval(flash / 2);
        connect(&blink_, &QTimer::timeout, this, [this] {
            caretVisible_ = !caretVisible_;
            update();
        });
    }
}

void InlineTextView::setTextCursor(const QTextCursor &cursor)
{
    // Replacing the cursor also restarts the blink, so the caret is lit at its new place.
    cursor_ = cursor;
    showCaret();
}

void InlineTextView::place(const QRectF &frame, double scale)
{
    frame_ = frame;
    scale_ = scale;
    // One spare pixel on each side leaves room for the caret at the box's edges.
    const QRect pixels = frame.toAlignedRect().adjusted(-1, -1, 1, 1);
    // Keeps the fractional offset lost to integer geometry, so the text still lands at the exact
    // frame position; in the example above this is (1.4, 1.6).
    origin_ = frame.topLeft() - QPointF(pixels.topLeft());
    setGeometry(pixels);
    update();
}

void InlineTextView::setShade(const QPainterPath &shade, const QColor &color)
{
    // An unchanged shade and color skip the repaint.
    if (shade == shade_ && color == shadeColor_)
        return;
    shade_ = shade;
    shadeColor_ = color;
    update();
}

bool InlineTextView::insert(const QString &text)
{
    // The selection is the range replaced; with no selection, the length is 0 and the text goes in
    // at the caret.
    const int position = cursor_.selectionStart();
    const int length = cursor_.selectionEnd() - position;
    // Inserting nothing over nothing counts as applied, without asking the host and without
    // beeping.
    if (text.isEmpty() && length == 0)
        return true;
    // The host is asked before the document changes. A refusal beeps and returns false, leaving
    // the text and the cursor as they were.
    if (!host_.acceptsTextChange(position, length, text)) {
        QApplication::beep();
        return false;
    }
    // Uses format_, so typed and pasted text takes the mark's character format rather than the
    // neighbouring character's.
    cursor_.insertText(text, format_);
    showCaret();
    return true;
}

void InlineTextView::undo()
{
    // Works on the document's own undo stack and moves the cursor to the undone edit. This path
    // does not go through insert(), so the host is not asked.
    document_->undo(&cursor_);
    showCaret();
}

void InlineTextView::redo()
{
    document_->redo(&cursor_);
    showCaret();
}

void InlineTextView::copy() const
{
    // Without a selection the clipboard keeps its contents. Line breaks are normalised, because a
    // selection's plain text can carry paragraph separators.
    if (cursor_.hasSelection())
        QGuiApplication::clipboard()->setText(plainLines(cursor_.selection().toPlainText()));
}

void InlineTextView::cut()
{
    if (!cursor_.hasSelection())
        return;
    // The text is copied before removal; if the host refuses the removal, the clipboard still
    // holds it and the document is unchanged.
    copy();
    insert(QString());
}

void InlineTextView::paste()
{
    // The clipboard may offer no data, or no text. Only plain text is taken, and it goes through
    // insert(), so the host's veto applies to pastes as well.
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasText())
        insert(plainLines(data->text()));
}

void InlineTextView::selectAll()
{
    cursor_.select(QTextCursor::Document);
    showCaret();
}

bool InlineTextView::handlesKey(const QKeyEvent *event) const
{
    // Escape, Backspace, Return and Enter are claimed by key code, so Ctrl+Return, which commits,
    // is claimed too.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter || typesText(event))
        return true;
    for (QKeySequence::StandardKey key : editKeys)
        if (event->matches(key))
            return true;
    for (const CursorMove &move : cursorMoves)
        if (event->matches(move.key))
            return true;
    return false;
}

bool InlineTextView::event(QEvent *event)
{
    // Keys the editor uses must reach it even where the window's menu has a shortcut for
    // them, so that Ctrl+Z undoes typing rather than the document.
    if (event->type() == QEvent::ShortcutOverride && handlesKey(static_cast<QKeyEvent *>(event))) {
        // Accepting the ShortcutOverride makes Qt deliver the key as a key press to this widget
        // instead of triggering the window's shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool InlineTextView::moveCursor(const QKeyEvent *event)
{
    // The first matching row wins; the return value tells keyPressEvent() whether any did.
    for (const CursorMove &move : cursorMoves) {
        if (event->matches(move.key)) {
            cursor_.movePosition(move.operation, move.mode);
            showCaret();
            return true;
        }
    }
    return false;
}

void InlineTextView::erase(QTextCursor::MoveOperation operation)
{
    // With no selection, a copy of the cursor extended by the move forms the range to delete. At
    // the document's edge the move selects nothing, so Backspace at the start does nothing.
    if (!cursor_.hasSelection()) {
        QTextCursor range = cursor_;
        range.movePosition(operation, QTextCursor::KeepAnchor);
        if (!range.hasSelection())
            return;
        const QTextCursor kept = cursor_;
        // The range becomes the cursor so that insert() replaces it. If the host refuses, the old
        // cursor comes back, so the caret is not left holding a selection.
        cursor_ = range;
        if (!insert(QString()))
            cursor_ = kept;
        return;
    }
    // With a selection, every erase key deletes exactly the selection, whichever direction it
    // points.
    insert(QString());
}

void InlineTextView::keyPressEvent(QKeyEvent *event)
{
    // Every key is consumed here: an unhandled one would otherwise reach the canvas,
    // where Delete removes the whole mark.
    event->accept();
    // Order matters here. Ctrl+Return is tested before the plain Return branch, and the word
    // deletions before Backspace and Delete, because Ctrl+Backspace also carries Key_Backspace and
    // would otherwise erase only one character.
    if (event->key() == Qt::Key_Escape) {
        host_.cancelInteraction();
    } else if (isCommit(event)) {
        host_.finishInteraction();
    } else if (event->matches(QKeySequence::Save)) {
        host_.saveDocument();
    } else if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::Paste)) {
        paste();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::DeleteStartOfWord)) {
        erase(QTextCursor::PreviousWord);
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        erase(QTextCursor::NextWord);
    } else if (event->key() == Qt::Key_Backspace) {
        erase(QTextCursor::PreviousCharacter);
    } else if (event->matches(QKeySequence::Delete)) {
        erase(QTextCursor::NextCharacter);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The document turns the "\n" into a new paragraph, and the host may refuse it if the box
        // would grow too tall.
        insert(QStringLiteral("\n"));
    } else if (moveCursor(event)) {
    } else if (typesText(event)) {
        insert(event->text());
    }
}

// Undoes the painting transform: subtract the origin, then divide by the scale. With origin (1.4,
// 1.6) and scale 2, the widget point (21.4, 11.6) maps to (10, 5).
QPointF InlineTextView::toDocument(QPointF point) const { return (point - origin_) / scale_; }

void InlineTextView::mousePressEvent(QMouseEvent *event)
{
    // Accepted even when unused, so the press is not passed on to the canvas underneath.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // A fuzzy hit gives the nearest position even outside the glyphs; a negative result leaves the
    // cursor alone.
    const int position = document_->documentLayout()->hitTest(toDocument(event->position()), Qt::FuzzyHit);
    if (position < 0)
        return;
    // Shift-click extends the selection from the existing anchor.
    cursor_.setPosition(position,
                        (event->modifiers() & Qt::ShiftModifier) ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    showCaret();
}

void InlineTextView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const int position = document_->documentLayout()->hitTest(toDocument(event->position()), Qt::FuzzyHit);
    if (position >= 0) {
        // The anchor set by the press stays put, so dragging selects from where the press landed.
        cursor_.setPosition(position, QTextCursor::KeepAnchor);
        showCaret();
    }
}

// Accepted so that the canvas never receives a release without its press.
void InlineTextView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }

void InlineTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // The preceding press has already placed the cursor, so the word selected is the one that was
    // clicked.
    cursor_.select(QTextCursor::WordUnderCursor);
    showCaret();
}

void InlineTextView::inputMethodEvent(QInputMethodEvent *event)
{
    // A commit with a replacement range replaces text relative to the caret. At position 5, a
    // start of -2 and a length of 2 select 3 to 5. An existing selection is replaced instead.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 && !cursor_.hasSelection()) {
            cursor_.setPosition(cursor_.position() + event->replacementStart());
            cursor_.setPosition(cursor_.position() + event->replacementLength(), QTextCursor::KeepAnchor);
        }
        // Goes through insert() so the host's veto applies. An empty commit with a replacement
        // range deletes that range.
        insert(plainLines(event->commitString()));
    }
    // Text still being composed is shown at the caret, laid out with the block but not
    // part of the document's text, so the height veto applies only once it is committed.
    const QTextBlock block = cursor_.block();
    // The preedit is updated only when it changed. Marking the block dirty makes the layout
    // relayout it, so the composed text appears.
    if (QTextLayout *layout = block.layout(); layout && layout->preeditAreaText() != event->preeditString()) {
        layout->setPreeditArea(cursor_.positionInBlock(), event->preeditString());
        document_->markContentsDirty(block.position(), block.length());
    }
    event->accept();
}

QVariant InlineTextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const QRectF caret = caretRect();
        // Maps the caret with the same transform painting uses, so the input method's candidate
        // window opens beside the caret.
        return QRectF(origin_ + caret.topLeft() * scale_, caret.size() * scale_).toAlignedRect();
    }
    case Qt::ImSurroundingText:
        // The surrounding text is the current block, and the positions are counted from the
        // block's start, as the anchor is.
        return cursor_.block().text();
    case Qt::ImCursorPosition:
        return cursor_.positionInBlock();
    case Qt::ImAnchorPosition:
        return cursor_.anchor() - cursor_.block().position();
    case Qt::ImCurrentSelection:
        return cursor_.selectedText();
    default:
        return QWidget::inputMethodQuery(query);
    }
}

QRectF InlineTextView::caretRect() const
{
    const QTextBlock block = cursor_.block();
    const QTextLayout *layout = block.layout();
    if (!layout)
        return {};
    const int inBlock = cursor_.position() - block.position();
    QTextLine line = layout->lineForTextPosition(inBlock);
    // When no line holds the position, the block's last line is used. A block that has no lines
    // yet gives an empty rectangle.
    if (!line.isValid() && layout->lineCount() > 0)
        line = layout->lineAt(layout->lineCount() - 1);
    if (!line.isValid())
        return {};
    const QPointF at = layout->position();
    // The layout's position is the block's offset in the document, so the rectangle is in document
    // coordinates with zero width.
    return QRectF(at.x() + line.cursorToX(inBlock), at.y() + line.y(), 0, line.height());
}

void InlineTextView::showCaret()
{
    // Every edit or move lights the caret and restarts the blink, so the caret stays visible for a
    // full half-period. The timer runs only while focused and blinking is enabled. The input
    // method is told that the caret moved.
    caretVisible_ = true;
    if (blink_.interval() > 0 && hasFocus())
        blink_.start();
    update();
    QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void InlineTextView::focusInEvent(QFocusEvent *event)
{
    showCaret();
    QWidget::focusInEvent(event);
}

void InlineTextView::focusOutEvent(QFocusEvent *event)
{
    // Stopping the blink is enough: paintEvent() draws the caret only while the view has focus.
    blink_.stop();
    update();
    QWidget::focusOutEvent(event);
}

void InlineTextView::paintEvent(QPaintEvent *)
{
    // The text goes onto a layer of its own first when part of it must be darkened: the
    // shade then covers the letters only, not the canvas (already darkened) around them.
    const bool shaded = !shade_.isEmpty();
    QImage layer;
    if (shaded) {
        // The layer is sized in device pixels, so the text stays sharp on high-density screens.
        const qreal ratio = devicePixelRatioF();
        layer = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
    }
    QPainter widgetPainter(this);
    QPainter layerPainter;
    if (shaded)
        layerPainter.begin(&layer);
    QPainter &painter = shaded ? layerPainter : widgetPainter;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(origin_);
    painter.scale(scale_, scale_);

    // The same paint context TextLayout::draw() uses, plus the selection.
    QAbstractTextDocumentLayout::PaintContext context;
    // The caret color serves as the palette's text color, which text without an explicit color is
    // drawn in.
    context.palette.setColor(QPalette::Text, caretColor_);
    if (cursor_.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor_;
        // Selection colors come from the widget's palette, not from the mark's format.
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    document_->documentLayout()->draw(&painter, context);

    if (shaded) {
        // SourceAtop paints the shade only where the layer already has coverage, so only the
        // letters and the selection highlight are darkened.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillPath(shade_, shadeColor_);
        layerPainter.end();
        widgetPainter.drawImage(QPointF(), layer);
        // The widget painter takes on the same transform after the layer is drawn, so the caret
        // below is placed in document coordinates.
        widgetPainter.translate(origin_);
        widgetPainter.scale(scale_, scale_);
    }

    // The caret goes onto the widget after any shading, so it is never darkened.
    if (hasFocus() && caretVisible_) {
        const QRectF caret = caretRect();
        // One view point wide whatever the scale.
        widgetPainter.fillRect(QRectF(caret.x(), caret.y(), 1 / scale_, caret.height()), caretColor_);
    }
}

} // namespace tessaloom
