// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorModel.h"

#include "annotation/AnnotationLimits.h"
#include "annotation/MarkKinds.h"
#include "annotation/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace tessaloom {
namespace {

using AnnotationLimits::clampFontSize;
using AnnotationLimits::fittedTextBoxWidth;

// A text drag narrower than this many view points counts as a click.
constexpr double textDragMinimum = 4;
// The width of a text box made by a click, in image pixels.
constexpr double defaultTextBoxWidth = 240;

// The fixed box width that free text gets: the natural width `measured` is laid out
// in, no narrower than the smallest box and no wider than the image.
double fixedBoxWidth(const Mark &measured, double imageWidth)
{
    // The width the text takes unwrapped at its size, fitted between the smallest box and the
    // image's width.
    return fittedTextBoxWidth(TextLayout::size(measured).width(), imageWidth);
}

} // namespace

// The document is a member, so it lives exactly as long as the model.
EditorModel::EditorModel(CaptureRecord record, QImage original, CaptureStore &store, QObject *parent)
    : QObject(parent), document_(std::move(record), std::move(original), store)
{
    // Whether the toolbar shows the text style follows the tool, the selection and the
    // selected mark, which a change of the record may take away.
    connect(&document_, &EditorDocument::selectionChanged, this, &EditorModel::refreshTextStyle);
    connect(&document_, &EditorDocument::recordChanged, this, &EditorModel::refreshTextStyle);
    connect(&style_, &EditorStyle::toolChanged, this, &EditorModel::refreshTextStyle);
}

void EditorModel::setEditingText(bool editing)
{
    // refreshTextStyle runs after the signal because inline editing is one of the conditions
    // usesTextStyle checks.
    if (editing == editingText_)
        return;
    editingText_ = editing;
    emit editingTextChanged();
    refreshTextStyle();
}

bool EditorModel::usesTextStyle() const
{
    // The text style shows when the tool draws a text-styled kind, while typing inline, or when
    // the selected mark's kind uses it. Tools without a kind rely on the last two.
    if ((style_.tool().kind() && style_.tool().kind()->usesTextStyle) || editingText_)
        return true;
    const auto mark = document_.selectedMark();
    return mark && MarkKinds::of(*mark).usesTextStyle;
}

void EditorModel::refreshTextStyle()
{
    // Emits only when the answer flips.
    const bool now = usesTextStyle();
    if (now == usesTextStyle_)
        return;
    usesTextStyle_ = now;
    emit usesTextStyleChanged();
}

void EditorModel::select(const std::optional<Mark> &mark)
{
    // The mark's style is loaded into the toolbar before the selection changes, so
    // selectionChanged listeners already see it.
    if (mark)
        style_.load(*mark);
    document_.select(mark ? std::optional<QUuid>(mark->id) : std::nullopt);
}

void EditorModel::chooseTool(Tool tool)
{
    // Settling first commits any pending gesture or adjustment under the old tool. A kind's
    // toolChosen hook runs only when switching to a different tool.
    settle();
    if (const MarkKindTraits *kind = tool.kind(); kind && kind->toolChosen && style_.tool() != tool)
        kind->toolChosen(document_.original());
    style_.setTool(tool);
    // Any drawing tool clears the selection; the select tool keeps it.
    if (tool != Tool::select)
        document_.select(std::nullopt);
}

void EditorModel::undo()
{
    // While typing, undo goes to the inline editor's own history and the document's history is
    // untouched.
    if (editingText_) {
        emit textUndoRequested();
        return;
    }
    // cancelling is emitted first, so a gesture in progress is dropped rather than committed over
    // the restored state.
    emit cancelling();
    document_.undo();
}

void EditorModel::redo()
{
    if (editingText_) {
        emit textRedoRequested();
        return;
    }
    emit cancelling();
    document_.redo();
}

void EditorModel::remove()
{
    // Settles, then erases the selected mark inside change(), making one undo step. The selection
    // is cleared inside the body, so selectionChanged precedes recordChanged.
    settle();
    if (!document_.selected())
        return;
    const QUuid id = *document_.selected();
    document_.change([&](CaptureRecord &record) {
        std::erase_if(record.marks, [&](const Mark &mark) { return mark.id == id; });
        document_.select(std::nullopt);
    });
}

QRectF EditorModel::textArea(QPointF origin) const
{
    const QRectF image(QPointF(), imageSize());
    const std::optional<QRectF> &crop = document_.record().crop;
    if (!crop)
        return image;
    // A crop reaching past the image is cut to it; an empty result falls back to the whole image.
    // For example, with crop (100,50 200×100), an origin at (150,80) gets the crop and one at
    // (10,10) gets the whole image.
    const QRectF inside = crop->normalized() & image;
    // A text left outside the crop on purpose stays where it is; one that starts
    // inside it belongs to what the export shows, and must not grow out of it.
    return !inside.isEmpty() && inside.contains(origin) ? inside : image;
}

QRectF EditorModel::textArea(const Mark &mark) const
{
    // The first point is the text's origin; a mark without points gets the whole image.
    return mark.points.empty() ? QRectF(QPointF(), imageSize()) : textArea(mark.points.front());
}

void EditorModel::keepInside(Mark &mark, const QRectF &area, const QSizeF &size) const
{
    if (mark.points.empty())
        return;
    QPointF &origin = mark.points.front();
    // Clamps the origin so the box fits. With area 0..800 and width 300, x = 600 becomes 500. When
    // the box is wider than the area, max() puts it at the left edge.
    origin.setX(std::max(area.left(), std::min(area.right() - size.width(), origin.x())));
    origin.setY(std::max(area.top(), std::min(area.bottom() - size.height(), origin.y())));
}

std::optional<Mark> EditorModel::resizedText(const Mark &mark, double size, FreeWidth freeWidth) const
{
    // Free-width text (no box width) is given a fixed width measured either at the new size or at
    // the old one. At the old size it keeps its width and wraps as it grows.
    Mark candidate = mark;
    candidate.fontSize = size;
    const QRectF area = textArea(mark);
    if (!mark.textBoxWidth)
        candidate.textBoxWidth = fixedBoxWidth(freeWidth == FreeWidth::atNewSize ? candidate : mark, area.width());
    // Refused when the resized text would be taller than acceptsText allows; otherwise it is moved
    // inside its area.
    if (!acceptsText(mark, candidate))
        return std::nullopt;
    keepInside(candidate, area, TextLayout::size(candidate));
    return candidate;
}

void EditorModel::applyStyle()
{
    settle();
    const std::optional<Mark> selected = document_.selectedMark();
    if (!selected)
        return;

    // The toolbar's size is clamped first, so the toolbar and the mark hold the same value.
    style_.setFontSize(clampFontSize(style_.fontSize()));
    std::optional<Mark> candidate = *selected;
    // Text-styled marks take the font size and other kinds take the line width; every kind takes
    // the colour.
    if (MarkKinds::of(*candidate).usesTextStyle) {
        candidate = resizedText(*selected, style_.fontSize(), FreeWidth::atNewSize);
        if (!candidate) {
            // A refused resize leaves the mark unchanged and only shows the error.
            document_.setError(tooTallText);
            return;
        }
    } else {
        candidate->width = style_.width();
    }
    candidate->color = style_.colorComponents();
    document_.replaceMark(*candidate);
}

void EditorModel::beginFontSizeAdjustment()
{
    // Only the first update of a drag begins the adjustment; settling is emitted before it so a
    // pending gesture commits as its own step.
    if (document_.isAdjusting())
        return;
    emit settling();
    document_.beginAdjustment();
}

void EditorModel::updateFontSize(double value)
{
    beginFontSizeAdjustment();
    // The adjustment begins even for a non-finite value, which is then ignored.
    if (!std::isfinite(value))
        return;
    // Rounding comes before clamping; 13.6 becomes 14.
    const double size = clampFontSize(std::round(value));

    const std::optional<Mark> selected = document_.selectedMark();
    // With no text mark selected, only the toolbar's size changes and the record is untouched.
    if (!selected || !MarkKinds::of(*selected).usesTextStyle) {
        style_.setFontSize(size);
        return;
    }

    // Free text keeps the width it had at its previous size and wraps as it grows.
    if (const std::optional<Mark> resized = resizedText(*selected, size, FreeWidth::atOldSize)) {
        // selectedMark has just found this id, so the index exists.
        const size_t index = *document_.indexOf(selected->id);
        // Changed without history; endFontSizeAdjustment records the drag as one step.
        document_.adjust([&](CaptureRecord &record) { record.marks[index] = *resized; });
        style_.setFontSize(size);
    } else {
        // Refused: the control springs back to the mark's own size.
        style_.resetFontSize(TextLayout::effectiveFontSize(*selected));
    }
}

void EditorModel::endFontSizeAdjustment() { document_.endAdjustment(); }

void EditorModel::settle()
{
    // The adjustment's step is recorded before the canvas is told to finish its gesture.
    endFontSizeAdjustment();
    emit settling();
}

void EditorModel::finishExport()
{
    settle();
    document_.waitForExport();
}

// ---- Gesture rules -------------------------------------------------------------------

std::optional<Mark> EditorModel::beginDrawing(QPointF p)
{
    const QSizeF image = imageSize();
    // The press must lie inside the image, and the right and bottom edges are outside. For a width
    // of 800, x = 800 is refused.
    if (style_.tool() == Tool::select || !(p.x() >= 0 && p.y() >= 0 && p.x() < image.width() && p.y() < image.height()))
        return std::nullopt;
    select(std::nullopt);
    // The new mark starts with two equal points, the press and the current end.
    return style_.mark({p, p});
}

void EditorModel::extendDrawing(Mark &drawn, QPointF p) const
{
    const QSizeF image = imageSize();
    // Later points may lie on the edges, with the clamp inclusive at width and height.
    const QPointF clamped(std::clamp(p.x(), 0.0, image.width()), std::clamp(p.y(), 0.0, image.height()));
    // Freehand kinds append every point; the others move only the end point, keeping the press.
    if (MarkKinds::of(drawn).freehand)
        drawn.points.push_back(clamped);
    else if (!drawn.points.empty())
        drawn.points.back() = clamped;
}

std::optional<Mark> EditorModel::finishDrawing(Mark drawn, double scale)
{
    const QSizeF image = imageSize();
    const QRectF bounds = drawn.bounds();

    const MarkKindTraits &kind = MarkKinds::of(drawn);
    if (kind.usesTextStyle) {
        const QRectF area = textArea(bounds.topLeft());
        // A drag narrower than 4 view points counts as a click and gets 240 pixels, or the area's
        // width if smaller. At scale 2 that threshold is 2 image pixels.
        const double dragged =
            bounds.width() >= textDragMinimum / scale ? bounds.width() : std::min(area.width(), defaultTextBoxWidth);
        const double boxWidth = fittedTextBoxWidth(dragged, area.width());
        // Shifts the box left so it fits. With area 0..1000, box 240 and a press at x = 900, x
        // becomes 760.
        const double x = std::min(std::max(area.right() - boxWidth, area.left()), bounds.left());
        drawn.points = {QPointF(x, bounds.top())};
        drawn.textBoxWidth = boxWidth;
        drawn.text = QString();
        // Returned as an empty draft; it is not added to the record here.
        return drawn;
    }
    if (drawn.kind == cropKind) {
        // Snapped to whole pixels; a crop with either side below the minimum is ignored. No draft
        // is returned either way.
        const QRect crop = AnnotationGeometry::pixelBounds(bounds, image.toSize());
        if (crop.width() >= AnnotationLimits::minimumCropSide && crop.height() >= AnnotationLimits::minimumCropSide)
            document_.change([&](CaptureRecord &record) { record.crop = QRectF(crop); });
        return std::nullopt;
    }
    // The on-screen threshold in image pixels, at least 1. For example, 6 points at scale 3 give 2
    // pixels, so a 2×1 drag is dropped, while one longer side than that keeps the mark.
    const double shortest = std::max(1.0, kind.shortestOnScreen / scale);
    if (bounds.width() <= shortest && bounds.height() <= shortest)
        return std::nullopt;
    if (bounds.width() < kind.minimumSide || bounds.height() < kind.minimumSide)
        return std::nullopt;
    // Added as one step, then the select tool is chosen and the new mark selected, which also
    // loads its style.
    document_.change([&](CaptureRecord &record) { record.marks.push_back(drawn); });
    chooseTool(Tool::select);
    select(drawn);
    return std::nullopt;
}

PressTarget EditorModel::pressTarget(QPointF p, int clickCount, double scale) const
{
    // On a single click, the selected mark's handles win over any mark above it.
    if (const std::optional<Mark> selected = document_.selectedMark(); selected && clickCount <= 1) {
        if (const auto handle = AnnotationGeometry::hitHandle(p, *selected, scale)) {
            // A mark too small on screen for its handles to leave room between them is
            // moved by a press on its body (its handles are still reached from just
            // outside it); otherwise the first nudge of a small new mark would squash it.
            if (AnnotationGeometry::handlesCrowd(*selected, scale) && AnnotationGeometry::onBody(p, *selected, scale))
                return {PressTarget::Action::move, *selected};
            return {PressTarget::Action::resize, *selected, *handle};
        }
    }
    const std::vector<Mark> &marks = document_.record().marks;
    // Searched from last to first, so the mark drawn on top is hit first.
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (!AnnotationGeometry::hitTest(p, *it, scale))
            continue;
        // Only a double click on a text-styled mark edits it; every other hit moves.
        const bool editsText = clickCount == 2 && MarkKinds::of(*it).usesTextStyle;
        return {editsText ? PressTarget::Action::editText : PressTarget::Action::move, *it};
    }
    // Nothing was hit.
    return {};
}

// A finished move or resize becomes one undo step.
void EditorModel::finishReshaping(const Mark &draft) { document_.replaceMark(draft); }

// ---- Inline text editing rules -------------------------------------------------------

Mark EditorModel::textDraft(const Mark &mark) const
{
    Mark draft = mark;
    draft.fontSize = TextLayout::effectiveFontSize(draft);
    // Free text gets a box 1 pixel wider than its natural width, fitted to its area; commitText
    // drops it again if nothing changed.
    if (!draft.textBoxWidth)
        draft.textBoxWidth = fittedTextBoxWidth(TextLayout::size(draft).width() + 1, textArea(draft).width());
    return draft;
}

void EditorModel::beginTextEditing(const Mark &mark)
{
    select(mark);
    setEditingText(true);
    // The toolbar shows the size the mark is actually drawn at.
    style_.setFontSize(TextLayout::effectiveFontSize(mark));
}

bool EditorModel::acceptsText(const std::optional<Mark> &original, const Mark &candidate) const
{
    // The area's height, raised to the original's height when that is taller, so text already
    // taller than its area stays editable unless it grows. For example, an area 300 tall and an
    // original 400 tall allow up to 400.
    double limit = textArea(candidate).height();
    if (original)
        limit = std::max(limit, TextLayout::size(*original).height());
    return TextLayout::size(candidate).height() <= limit;
}

void EditorModel::placeTextDraft(const std::optional<Mark> &original, Mark &draft) const
{
    // A draft without points is placed at the image's top-left corner.
    if (draft.points.empty())
        draft.points.push_back(QPointF());
    // While the text is unchanged the draft stays put; otherwise only its vertical position is
    // clamped into the area.
    if (original && draft.text == original->text)
        return;
    const QSizeF size = TextLayout::size(draft);
    const QRectF area = textArea(draft);
    QPointF &origin = draft.points.front();
    origin.setY(std::max(area.top(), std::min(area.bottom() - size.height(), origin.y())));
}

void EditorModel::commitText(const std::optional<Mark> &original, const Mark &draft)
{
    // Whitespace-only text counts as empty.
    const bool empty = draft.text.trimmed().isEmpty();
    if (!original) {
        if (empty) {
            // A new text left empty is discarded without a step.
            select(std::nullopt);
        } else {
            document_.change([&](CaptureRecord &record) { record.marks.push_back(draft); });
            select(draft);
        }
    } else if (empty) {
        // Emptying an existing text removes it as one step.
        document_.change([&](CaptureRecord &record) {
            std::erase_if(record.marks, [&](const Mark &mark) { return mark.id == original->id; });
        });
        select(std::nullopt);
    } else {
        // Opening and closing an edit without typing leaves the mark exactly as it was,
        // without the box width editing gave it.
        const bool unchanged =
            draft.text == original->text && draft.fontSize == TextLayout::effectiveFontSize(*original);
        const Mark stored = unchanged ? *original : draft;
        document_.replaceMark(stored);
        select(stored);
    }
    // Every commit ends on the select tool.
    chooseTool(Tool::select);
}

void EditorModel::cancelText(const std::optional<Mark> &original)
{
    // A cancelled edit reselects the original text, or clears the selection for a new one.
    chooseTool(Tool::select);
    select(original);
}

} // namespace tessaloom
