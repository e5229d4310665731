// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/AnnotationCanvas.h"

#include "annotation/MarkKinds.h"
#include "annotation/TextLayout.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace tessaloom {
namespace {

// The image keeps at least this many view points of margin on every side.
constexpr double margin = 20;
// Side of a resize handle's square in view points; paintOutline divides it by the scale, so at a
// scale of 2 it spans 4 image pixels and always looks 8 points wide.
constexpr double handleSide = 8;
// What lies outside the crop is darkened with this.
const QColor cropShadeColor = QColor::fromRgbF(0, 0, 0, 0.45f);

// Only the Control bit is tested, so Ctrl+Shift+Z passes too; keyPressEvent then reads Shift to
// choose redo over undo.
bool isCommandKey(const QKeyEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return false;
    return event->key() == Qt::Key_C || event->key() == Qt::Key_S || event->key() == Qt::Key_Z;
}

// The keys event() claims on ShortcutOverride. The set matches what keyPressEvent acts on, so
// every key taken from the window's shortcuts is handled here.
bool isCanvasKey(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Escape || event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace
           || isCommandKey(event);
}

} // namespace

// Commits the inline edit when the left button goes down anywhere in the canvas's window
// outside the text being edited. The event is passed on, so the same click then does what
// it would have done anyway (a press on the canvas starts a new gesture).
class AnnotationCanvas::ClickMonitor : public QObject {
public:
    // Installed on the application, so it sees presses on every widget before they are delivered,
    // including presses on the inline editor itself. It stays installed exactly as long as
    // clickMonitor_ holds it, which beginText creates and teardownText resets.
    explicit ClickMonitor(AnnotationCanvas &canvas) : canvas_(canvas) { qApp->installEventFilter(this); }
    ~ClickMonitor() override { qApp->removeEventFilter(this); }

    // Returns false on every path, so no press is ever consumed.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // Presses in other windows, presses while no inline edit is open, and presses on widgets
        // flagged with keepsTextEditing leave the edit alone.
        if (widget->window() != canvas_.window() || !canvas_.isEditingTextInline()
            || widget->property(keepsTextEditing).toBool())
            return false;
        // The press position is mapped into the canvas's own coordinates, and the editor's frame
        // is tested against that point.
        const QPointF point = canvas_.mapFromGlobal(mouse->globalPosition());
        InlineTextView *view = canvas_.textView();
        // A press inside the editor keeps typing. A press anywhere else in the window commits the
        // text.
        if (view && !view->frame().contains(point))
            canvas_.finishInteraction();
        return false;
    }

private:
    AnnotationCanvas &canvas_;
};

// model_ is a QPointer, so the destructor and other callers can tell when the model is already
// gone.
AnnotationCanvas::AnnotationCanvas(EditorModel &model, QWidget *parent) : QWidget(parent), model_(&model)
{
    // Strong focus lets both Tab and a click give the canvas the keys. Mouse tracking delivers
    // moves without a button held, which is what keeps the cursor shape current.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName(tr("Annotation canvas"));
    setMinimumSize(1, 1);

    // A change of the record, the selection or the editing flag can move or resize the text draft,
    // so the inline editor is placed again before the repaint.
    const auto refresh = [this] {
        updateTextFrame();
        update();
    };
    connect(&model.document(), &EditorDocument::recordChanged, this, refresh);
    connect(&model.document(), &EditorDocument::selectionChanged, this, refresh);
    connect(&model, &EditorModel::editingTextChanged, this, refresh);
    connect(&model.style(), &EditorStyle::toolChanged, this, [this] {
        updateCursor();
        update();
    });
    // The model settling commits what is in progress, and its cancelling drops it.
    connect(&model, &EditorModel::settling, this, &AnnotationCanvas::finishInteraction);
    connect(&model, &EditorModel::cancelling, this, &AnnotationCanvas::cancelInteraction);
    connect(&model, &EditorModel::textUndoRequested, this, &AnnotationCanvas::undoText);
    connect(&model, &EditorModel::textRedoRequested, this, &AnnotationCanvas::redoText);
}

// When the model was destroyed first, model_ is null and nothing is committed or disconnected.
AnnotationCanvas::~AnnotationCanvas()
{
    // The canvas leaving for good commits what is in progress, like leaving its window.
    if (model_) {
        finishInteraction();
        // What the model signals from here on must not reach a canvas half destroyed.
        disconnect(model_, nullptr, this, nullptr);
        disconnect(&model_->document(), nullptr, this, nullptr);
        disconnect(&model_->style(), nullptr, this, nullptr);
    }
}

// For example, a 3000×500 image gives 3040×540 with the margins, and the 1200×800 bound makes that
// 1200×540.
QSize AnnotationCanvas::sizeHint() const
{
    const QImage &original = model_->document().original();
    return QSize(original.width() + 2 * int(margin), original.height() + 2 * int(margin)).boundedTo(QSize(1200, 800));
}

QSizeF AnnotationCanvas::imageSize() const { return QSizeF(model_->document().original().size()); }

// Takes the smaller of the two fit ratios so the whole image stays inside the margins. A 840×440
// widget and a 1600×800 image give min(800/1600, 400/800) = 0.5. The 0.01 floor keeps the scale
// positive when the widget is smaller than its margins, and an empty image gives 1 to avoid
// dividing by zero.
double AnnotationCanvas::scale() const
{
    const QSizeF image = imageSize();
    if (image.isEmpty())
        return 1;
    return std::max(std::min((width() - 2 * margin) / image.width(), (height() - 2 * margin) / image.height()), 0.01);
}

// Centres the scaled image; with the numbers above, (840 − 0.5·1600)/2 = 20 on both axes.
QPointF AnnotationCanvas::offset() const
{
    const double s = scale();
    const QSizeF image = imageSize();
    return QPointF((width() - s * image.width()) / 2, (height() - s * image.height()) / 2);
}

std::optional<Mark> AnnotationCanvas::preview() const
{
    return std::visit(
        [](const auto &state) -> std::optional<Mark> {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, Drawing>)
                return state.mark;
            else if constexpr (std::is_same_v<State, Moving> || std::is_same_v<State, Resizing>)
                return state.draft;
            else if constexpr (std::is_same_v<State, Editing>)
                return state.session->draft;
            else
                return std::nullopt;
        },
        interaction_);
}

// The preview's id is compared with the selection, so a drag shows the moving draft rather than
// the record's stale copy.
std::optional<Mark> AnnotationCanvas::selectedPreview() const
{
    const std::optional<Mark> current = preview();
    if (current && model_->document().selected() == current->id)
        return current;
    return model_->document().selectedMark();
}

InlineTextView *AnnotationCanvas::textView() const
{
    const auto *editing = std::get_if<Editing>(&interaction_);
    return editing ? editing->session->view.data() : nullptr;
}

bool AnnotationCanvas::isEditingTextInline() const { return std::holds_alternative<Editing>(interaction_); }

void AnnotationCanvas::takeFocus() { setFocus(Qt::OtherFocusReason); }

// ---- Gestures ------------------------------------------------------------------------

void AnnotationCanvas::begin(QPointF p, int clickCount)
{
    // Anything left over, such as an open text edit, is committed before a new gesture starts, so
    // a press never discards work.
    finishInteraction();
    takeFocus();
    EditorModel &model = *model_;

    // With a drawing tool the model decides whether a mark starts here; if it returns none, the
    // canvas stays Idle.
    if (model.style().tool() != Tool::select) {
        if (std::optional<Mark> drawn = model.beginDrawing(p))
            interaction_ = Drawing{std::move(*drawn)};
        update();
        return;
    }

    // The model decides what the press hits, given the click count and the current scale.
    const PressTarget target = model.pressTarget(p, clickCount, scale());
    switch (target.action) {
    case PressTarget::Action::resize:
        // The draft starts equal to the original, so a release without any drag commits unchanged
        // geometry.
        interaction_ = Resizing{target.mark, target.handle, target.mark};
        break;
    case PressTarget::Action::move:
        model.select(target.mark);
        // The press point is kept so that every drag measures the offset from it.
        interaction_ = Moving{target.mark, p, target.mark};
        break;
    case PressTarget::Action::editText:
        model.select(target.mark);
        // The mark is passed as its own original, so cancelling the edit restores it.
        beginText(target.mark, target.mark);
        break;
    case PressTarget::Action::none:
        // A press on nothing clears the selection.
        model.select(std::nullopt);
        break;
    }
    update();
}

// Each drag recomputes the draft from the untouched original and the total travel; a start at
// (10,10) and a pointer at (25,30) move it by (15,20).
void AnnotationCanvas::drag(QPointF p)
{
    const QSizeF image = imageSize();
    if (auto *resizing = std::get_if<Resizing>(&interaction_))
        resizing->draft = AnnotationGeometry::resized(resizing->original, resizing->handle, p, image);
    else if (auto *moving = std::get_if<Moving>(&interaction_))
        moving->draft = AnnotationGeometry::moved(moving->original, p - moving->start, image);
    else if (auto *drawing = std::get_if<Drawing>(&interaction_))
        model_->extendDrawing(drawing->mark, p);
    update();
}

void AnnotationCanvas::endGesture()
{
    // The state becomes Idle before the model is called, so signals the model emits meet an idle
    // canvas, and beginText can then install Editing.
    Interaction ended = std::exchange(interaction_, Idle{});
    EditorModel &model = *model_;
    if (auto *drawing = std::get_if<Drawing>(&ended)) {
        // finishDrawing hands back a mark only for a new text box, which is then typed into with
        // no original, so cancelling drops it.
        if (const std::optional<Mark> textBox = model.finishDrawing(std::move(drawing->mark), scale()))
            beginText(*textBox, std::nullopt);
    } else if (const auto *moving = std::get_if<Moving>(&ended)) {
        model.finishReshaping(moving->draft);
    } else if (const auto *resizing = std::get_if<Resizing>(&ended)) {
        model.finishReshaping(resizing->draft);
    } else if (std::holds_alternative<Editing>(ended)) {
        // Editing ends through commitText() or cancelInteraction(), never here.
        interaction_ = std::move(ended);
    }
    update();
}

void AnnotationCanvas::finishInteraction()
{
    if (isEditingTextInline())
        commitText();
    else
        endGesture();
    update();
}

// Moving and resizing drafts never reached the model, so dropping the state is all that is needed
// to undo them.
void AnnotationCanvas::cancelInteraction()
{
    if (isEditingTextInline()) {
        const std::shared_ptr<TextEditSession> session = teardownText();
        // An original of none tells the model the text was new.
        if (model_)
            model_->cancelText(session->original);
    } else {
        interaction_ = Idle{};
    }
    update();
}

// ---- Inline text editing -------------------------------------------------------------

void AnnotationCanvas::beginText(const Mark &mark, const std::optional<Mark> &original)
{
    EditorModel &model = *model_;
    // The session is shared so that teardownText can still hand it back after interaction_ has
    // been reset.
    auto session = std::make_shared<TextEditSession>();
    session->original = original;
    session->draft = model.textDraft(mark);
    const Mark &draft = session->draft;

    // The document is released into the view, which takes it over.
    std::unique_ptr<QTextDocument> document = TextLayout::make(draft);
    auto *view =
        new InlineTextView(document.release(), TextLayout::attributes(draft), TextLayout::color(draft), *this, this);
    session->view = view;
    // Editing is set before updateTextFrame, which does nothing in any other state.
    interaction_ = Editing{session};

    model.beginTextEditing(mark);

    updateTextFrame();
    view->show();
    view->setFocus(Qt::OtherFocusReason);
    // The caret starts at the end of the existing text.
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    view->setTextCursor(cursor);
    // Connected after the view is filled, so filling the view does not count as typing.
    connect(view->document(), &QTextDocument::contentsChanged, this, &AnnotationCanvas::textDidChange);
    clickMonitor_ = std::make_unique<ClickMonitor>(*this);
    update();
}

// Asked before each edit is applied. The candidate applies the replacement to the current text, so
// "ab" with position 2, length 0 and "c" becomes "abc", and the model judges it against the
// original. Outside editing every change is allowed.
bool AnnotationCanvas::acceptsTextChange(int position, int length, const QString &replacement)
{
    const auto *editing = std::get_if<Editing>(&interaction_);
    if (!editing || !editing->session->view)
        return true;
    TextEditSession &session = *editing->session;
    // Once a keystroke is refused because the box is full, what is typed after it at the
    // same place belongs to the line that did not fit: it must not run on into the last
    // line. Typing elsewhere, or after the text changed (deleting, undo), is judged afresh.
    if (length == 0 && !replacement.isEmpty() && session.refusedAt == position)
        return false;
    Mark candidate = session.draft;
    candidate.text = session.view->document()->toPlainText().replace(position, length, replacement);
    const bool accepted = model_->acceptsText(session.original, candidate);
    // A refused edit remembers where it was tried, and an accepted one forgets it.
    session.refusedAt = accepted ? std::nullopt : std::optional<int>(position);
    return accepted;
}

void AnnotationCanvas::textDidChange()
{
    auto *editing = std::get_if<Editing>(&interaction_);
    if (!editing || !editing->session->view)
        return;
    // The draft follows the typed text, so commits, cancels and paints all see it.
    editing->session->draft.text = editing->session->view->document()->toPlainText();
    // Any change of the text (an undo too) ends a refusal.
    editing->session->refusedAt.reset();
    // The frame is placed again because the text's layout size may have changed.
    updateTextFrame();
    update();
}

void AnnotationCanvas::updateTextFrame()
{
    auto *editing = std::get_if<Editing>(&interaction_);
    if (!editing || !editing->session->view)
        return;
    TextEditSession &session = *editing->session;
    Mark &draft = session.draft;
    // The model may adjust the draft's position before the editor is placed.
    model_->placeTextDraft(session.original, draft);
    const QSizeF size = TextLayout::size(draft);
    const double s = scale();
    // The frame starts at the draft's first point in view coordinates. At scale 0.5 with offset
    // (20,20), image point (100,40) lands at (70,40).
    session.view->place(QRectF(toView(draft.points.front()), size * s), s);
    // The editor lies over the canvas's crop shading: it darkens the letters typed
    // outside the crop itself, in its own coordinates.
    QPainterPath shade = cropShade(model_->document().record().crop);
    // The shade is built in image pixels and shifted so the draft's first point becomes its
    // origin.
    shade.translate(-draft.points.front());
    session.view->setShade(shade, cropShadeColor);
}

std::shared_ptr<TextEditSession> AnnotationCanvas::teardownText()
{
    // std::get throws unless the state is Editing, so callers check isEditingTextInline first.
    auto session = std::get<Editing>(std::exchange(interaction_, Idle{})).session;
    clickMonitor_.reset();
    if (InlineTextView *view = session->view) {
        // The final text is read before the document is disconnected, so the draft holds the last
        // keystroke even without textDidChange.
        session->draft.text = view->document()->toPlainText();
        view->document()->disconnect(this);
        view->hide();
        // The view may be the one whose key handler brought us here.
        view->deleteLater();
    }
    if (model_)
        model_->setEditingText(false);
    // The keyboard goes back to the canvas so its shortcuts work again.
    takeFocus();
    return session;
}

void AnnotationCanvas::commitText()
{
    const std::shared_ptr<TextEditSession> session = teardownText();
    if (model_)
        model_->commitText(session->original, session->draft);
    update();
}

void AnnotationCanvas::undoText()
{
    // Outside an inline edit these do nothing.
    if (InlineTextView *view = textView())
        view->undo();
}

void AnnotationCanvas::redoText()
{
    if (InlineTextView *view = textView())
        view->redo();
}

// Ctrl+S typed in the inline editor reaches the window the same way as on the canvas.
void AnnotationCanvas::saveDocument() { emit saveRequested(); }

// ---- Events --------------------------------------------------------------------------

bool AnnotationCanvas::event(QEvent *event)
{
    // The canvas's own shortcuts win over the window's menu while it has the keyboard.
    if (event->type() == QEvent::ShortcutOverride && isCanvasKey(static_cast<QKeyEvent *>(event))) {
        // Accepting the override turns the key into an ordinary key press for keyPressEvent
        // instead of a window shortcut.
        event->accept();
        return true;
    }
    // A gesture in progress is committed before the canvas moves to another parent.
    if (event->type() == QEvent::ParentAboutToChange)
        finishInteraction();
    return QWidget::event(event);
}

void AnnotationCanvas::hideEvent(QHideEvent *event)
{
    // Closing the window commits; minimising it (a spontaneous hide) does not.
    if (!event->spontaneous())
        finishInteraction();
    QWidget::hideEvent(event);
}

void AnnotationCanvas::resizeEvent(QResizeEvent *event)
{
    // A new size changes the scale and the offset, so the inline editor is placed again.
    QWidget::resizeEvent(event);
    updateTextFrame();
}

void AnnotationCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Positions are converted into image pixels before a gesture sees them.
    begin(toImage(event->position()), 1);
}

void AnnotationCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // The first press of a double click already ran begin with a count of 1 and its release ended
    // that gesture. This call lets the model treat the press as a double click.
    begin(toImage(event->position()), 2);
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent *event)
{
    // The last pointer position is kept in image pixels so that updateCursor can run after a tool
    // change without the pointer moving.
    pointer_ = toImage(event->position());
    if (event->buttons() & Qt::LeftButton)
        drag(*pointer_);
    else
        updateCursor();
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    // What lies under the pointer may have changed with the gesture, so the cursor is recomputed.
    endGesture();
    updateCursor();
}

void AnnotationCanvas::keyPressEvent(QKeyEvent *event)
{
    if (!model_)
        return QWidget::keyPressEvent(event);
    EditorModel &model = *model_;
    if (event->key() == Qt::Key_Escape) {
        cancelInteraction();
    } else if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        // Delete and Backspace both remove through the model.
        model.remove();
    } else if (isCommandKey(event)) {
        if (event->key() == Qt::Key_C)
            emit copyRequested();
        else if (event->key() == Qt::Key_S)
            emit saveRequested();
        else if (event->modifiers() & Qt::ShiftModifier)
            model.redo();
        else
            model.undo();
    } else {
        return QWidget::keyPressEvent(event);
    }
    // Reached only for the keys handled above; every other key went to the base class.
    event->accept();
}

Qt::CursorShape AnnotationCanvas::cursorAt(QPointF p) const
{
    const EditorModel &model = *model_;
    // A tool that draws a mark kind shows that kind's cursor. Any other drawing tool shows a
    // cross, and only the select tool asks what a press would hit.
    if (const MarkKindTraits *kind = model.style().tool().kind())
        return kind->cursor;
    if (model.style().tool() != Tool::select)
        return Qt::CrossCursor;
    // The cursor shows what a press here would do.
    const PressTarget target = model.pressTarget(p, 1, scale());
    switch (target.action) {
    case PressTarget::Action::resize:
        // A mark without top and bottom handles only ever changes its width.
        if (MarkKinds::of(target.mark).handles == MarkKindTraits::Handles::sides || target.handle == ResizeHandle::left
            || target.handle == ResizeHandle::right)
            return Qt::SizeHorCursor;
        if (target.handle == ResizeHandle::top || target.handle == ResizeHandle::bottom)
            return Qt::SizeVerCursor;
        // Any other handle, such as a corner, gets a cross.
        return Qt::CrossCursor;
    case PressTarget::Action::move:
    case PressTarget::Action::editText:
        return Qt::OpenHandCursor;
    case PressTarget::Action::none:
        break;
    }
    return Qt::ArrowCursor;
}

void AnnotationCanvas::updateCursor()
{
    // Nothing is set until the pointer has moved over the canvas.
    if (model_ && pointer_)
        setCursor(cursorAt(*pointer_));
}

// ---- Drawing -------------------------------------------------------------------------

std::optional<size_t> AnnotationCanvas::liftedIndex() const
{
    // A mark being drawn is not in the record yet, so nothing is lifted. Moving, resizing and
    // editing lift the record's copy by id, and the preview is drawn in its place.
    if (std::holds_alternative<Drawing>(interaction_) || std::holds_alternative<Idle>(interaction_))
        return std::nullopt;
    const std::optional<Mark> lifted = preview();
    return lifted ? model_->document().indexOf(lifted->id) : std::nullopt;
}

void AnnotationCanvas::blurTileReady()
{
    // The cache is dropped even though its inputs are unchanged, so the next prepare renders the
    // finished tile.
    backdrop_.invalidate();
    update();
}

void AnnotationCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!model_)
        return;
    const EditorModel &model = *model_;
    const QImage &original = model.document().original();
    const double s = scale();
    const QPointF o = offset();

    // The layers are drawn in this order: backdrop below, lifted preview, backdrop above, then a
    // new mark, crop shading and overlay.
    const std::optional<size_t> lifted = liftedIndex();
    // Tiles arrive on pool threads; the canvas hears of them on the GUI thread, through
    // the application object that outlives it, and only while it still exists.
    const auto tileReady = [canvas = QPointer<AnnotationCanvas>(this)] {
        // If no application instance exists, the notification is dropped.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [canvas] {
                    if (canvas)
                        canvas->blurTileReady();
                },
                Qt::QueuedConnection);
    };
    // prepare re-renders its layers only when the original, the marks, the lifted index or the
    // view changed.
    backdrop_.prepare(original, model.document().record().marks, lifted, {s, o, devicePixelRatioF()}, tileReady);
    backdrop_.drawBelow(painter);

    painter.save();
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(o);
    painter.scale(s, s);
    // Marks are clipped to the image so nothing spills into the margin.
    painter.setClipRect(QRectF(QPointF(), imageSize()));
    const std::optional<Mark> current = preview();
    // The lifted mark in its place in the stacking order; while it is edited in place the
    // inline editor shows it instead.
    if (lifted && current && !isEditingTextInline())
        CanvasBackdrop::drawMark(painter, *current, original, tileReady);
    painter.restore();
    backdrop_.drawAbove(painter);

    // The overlay transform is set without its own clip, so handles on the image's edge stay
    // visible in the margin.
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.translate(o);
    painter.scale(s, s);
    painter.save();
    // The clip applies only to the new mark and the shading, and restore removes it before the
    // overlay is drawn.
    painter.setClipRect(QRectF(QPointF(), imageSize()));
    // A new mark is not in the record yet and is drawn on top; a new text box shows only
    // its outline.
    if (const auto *drawing = std::get_if<Drawing>(&interaction_);
        drawing && !MarkKinds::of(drawing->mark).usesTextStyle)
        CanvasBackdrop::drawMark(painter, drawing->mark, original, tileReady);
    // Shading goes above every mark, so marks outside the crop are darkened too.
    paintCropShading(painter);
    painter.restore();
    paintOverlay(painter);
}

QPainterPath AnnotationCanvas::cropShade(const std::optional<QRectF> &crop) const
{
    // With no crop the path is empty, and filling it paints nothing.
    QPainterPath path;
    if (!crop)
        return path;
    // Under the odd-even rule the area covered by both rectangles is left unfilled. An image of
    // 100×100 with crop (10,10,50,50) shades only the ring outside the crop, and normalising lets
    // a crop drawn backwards work too.
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(QRectF(QPointF(), imageSize()));
    path.addRect(crop->normalized());
    return path;
}

void AnnotationCanvas::paintCropShading(QPainter &painter) const
{
    const std::optional<Mark> current = preview();
    std::optional<QRectF> crop = model_->document().record().crop;
    // While a crop is being drawn or reshaped, its preview's bounds replace the record's crop, so
    // the shading follows the pointer.
    if (current && current->kind == cropKind)
        crop = current->bounds();
    if (!crop)
        return;
    painter.fillPath(cropShade(crop), cropShadeColor);
    // A pen of 1/scale image pixels is one view point wide at any zoom.
    QPen pen(Qt::white, 1 / scale());
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(crop->normalized());
}

void AnnotationCanvas::paintOverlay(QPainter &painter) const
{
    // An open edit takes precedence over the selection outline and shows the frame without
    // handles.
    if (const auto *editing = std::get_if<Editing>(&interaction_)) {
        paintOutline(painter, AnnotationGeometry::frame(editing->session->draft), {});
        return;
    }
    if (model_->style().tool() == Tool::select) {
        if (const std::optional<Mark> selected = selectedPreview()) {
            paintOutline(painter, AnnotationGeometry::frame(*selected), AnnotationGeometry::handles(*selected));
            return;
        }
    }
    // A new text box shows only its outline until typing begins.
    if (const auto *drawing = std::get_if<Drawing>(&interaction_);
        drawing && MarkKinds::of(drawing->mark).usesTextStyle)
        paintOutline(painter, drawing->mark.bounds(), {});
}

void AnnotationCanvas::paintOutline(QPainter &painter, const QRectF &rect,
                                    const std::vector<HandlePoint> &handles) const
{
    // At s = 2 the pen is 0.5 image pixels and each handle square is 4 pixels wide, centred on its
    // point.
    const double s = scale();
    const QColor accent = palette().color(QPalette::Highlight);
    painter.setPen(QPen(accent, 1 / s));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    const double side = handleSide / s;
    painter.setBrush(Qt::white);
    for (const HandlePoint &handle : handles)
        painter.drawRect(QRectF(handle.point.x() - side / 2, handle.point.y() - side / 2, side, side));
}

} // namespace tessaloom
