// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorModel.h"

#include "annotation/AnnotationLimits.h"
#include "annotation/MarkKinds.h"
#include "annotation/Renderer.h"
#include "annotation/TextLayout.h"
#include "base/AtomicFile.h"
#include "editor/ExportName.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"
#include "storage/PngWriter.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>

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
    return fittedTextBoxWidth(TextLayout::size(measured).width(), imageWidth);
}

// Four sRGB components; anything missing comes from the default mark colour.
std::vector<double> fourComponents(std::vector<double> components)
{
    const std::vector<double> fallback = Mark::defaultColor();
    components.resize(4, std::numeric_limits<double>::quiet_NaN());
    for (size_t i = 0; i < 4; ++i)
        if (!std::isfinite(components[i]))
            components[i] = fallback[i];
    return components;
}

} // namespace

EditorModel::EditorModel(CaptureRecord record, QImage original, CaptureStore &store, QObject *parent)
    : QObject(parent), record_(std::move(record)), original_(std::move(original)), store_(store),
      color_(Mark::defaultColor())
{
    // An export that failed in the background is shown like one that failed at once.
    connect(&store_, &CaptureStore::exportFailed, this, [this](const QUuid &id, const Error &error) {
        if (id == record_.id)
            setError(error.description);
    });
}

QColor EditorModel::color() const
{
    return QColor::fromRgbF(float(color_[0]), float(color_[1]), float(color_[2]), float(color_[3]));
}

void EditorModel::setColor(const QColor &color)
{
    const QColor rgb = color.isValid() ? color.toRgb() : QColor(Qt::red);
    setColorComponents({rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()});
}

void EditorModel::setColorComponents(std::vector<double> components)
{
    components = fourComponents(std::move(components));
    if (components == color_)
        return;
    color_ = std::move(components);
    emit styleChanged();
}

void EditorModel::setWidth(double width)
{
    if (width == width_ || !std::isfinite(width))
        return;
    width_ = width;
    emit styleChanged();
}

void EditorModel::setFontSize(double size)
{
    if (!std::isfinite(size))
        return;
    setFontSizeValue(size);
}

void EditorModel::setFontSizeValue(double size)
{
    if (size == fontSize_)
        return;
    fontSize_ = size;
    emit styleChanged();
}

void EditorModel::setEditingText(bool editing)
{
    if (editing == editingText_)
        return;
    editingText_ = editing;
    emit editingTextChanged();
    refreshTextStyle();
}

void EditorModel::setError(std::optional<QString> error)
{
    if (error == error_)
        return;
    error_ = std::move(error);
    emit errorChanged();
}

std::optional<Mark> EditorModel::selectedMark() const
{
    if (!selected_)
        return std::nullopt;
    for (const Mark &mark : record_.marks)
        if (mark.id == *selected_)
            return mark;
    return std::nullopt;
}

bool EditorModel::usesTextStyle() const
{
    if ((tool_.kind() && tool_.kind()->usesTextStyle) || editingText_)
        return true;
    const auto mark = selectedMark();
    return mark && MarkKinds::of(*mark).usesTextStyle;
}

void EditorModel::refreshTextStyle()
{
    const bool now = usesTextStyle();
    if (now == usesTextStyle_)
        return;
    usesTextStyle_ = now;
    emit usesTextStyleChanged();
}

void EditorModel::setCanvas(QObject *canvas, CanvasInteraction *interaction)
{
    canvasObject_ = canvas;
    canvas_ = interaction;
}

CanvasInteraction *EditorModel::canvas() const { return canvasObject_ ? canvas_ : nullptr; }

void EditorModel::finishCanvas()
{
    if (CanvasInteraction *canvas = this->canvas())
        canvas->finishInteraction();
}

void EditorModel::setSelected(std::optional<QUuid> id)
{
    if (id == selected_)
        return;
    selected_ = id;
    emit selectionChanged();
    refreshTextStyle();
}

void EditorModel::setTool(Tool tool)
{
    if (tool == tool_)
        return;
    tool_ = tool;
    if (const MarkKindTraits *kind = tool_.kind(); kind && kind->toolChosen)
        kind->toolChosen(original_);
    emit toolChanged();
    refreshTextStyle();
}

Mark EditorModel::mark(std::vector<QPointF> points) const
{
    Mark mark;
    mark.kind = markKind(tool_);
    mark.points = std::move(points);
    mark.color = color_;
    mark.width = width_;
    mark.text = QStringLiteral("Text");
    if (tool_.kind() && tool_.kind()->usesTextStyle)
        mark.fontSize = fontSize_;
    return mark;
}

void EditorModel::select(const std::optional<Mark> &mark)
{
    if (mark) {
        color_ = fourComponents(mark->color);
        width_ = mark->width;
        // Only a text has a size of its own: a selected stroke leaves the text size as
        // the last text set it, so the next text is not sized after an arrow's width.
        if (MarkKinds::of(*mark).usesTextStyle)
            fontSize_ = TextLayout::effectiveFontSize(*mark);
        emit styleChanged();
    }
    setSelected(mark ? std::optional<QUuid>(mark->id) : std::nullopt);
}

void EditorModel::chooseTool(Tool tool)
{
    settle();
    setTool(tool);
    if (tool != Tool::select)
        setSelected(std::nullopt);
    if (CanvasInteraction *canvas = this->canvas())
        canvas->takeFocus();
}

void EditorModel::change(const std::function<void(CaptureRecord &)> &body)
{
    EditState before = snapshot();
    body(record_);
    if (snapshot() == before) {
        refreshTextStyle();
        return;
    }
    history_.undo.push_back(std::move(before));
    history_.redo.clear();
    emit recordChanged();
    emit historyChanged();
    refreshTextStyle();
    persist();
}

void EditorModel::restore(const EditState &state)
{
    record_.marks = state.marks;
    record_.crop = state.crop;
    emit recordChanged();
    emit historyChanged();
    setSelected(std::nullopt);
    persist();
}

void EditorModel::undo() { step(history_.undo, history_.redo, &CanvasInteraction::undoText); }

void EditorModel::redo() { step(history_.redo, history_.undo, &CanvasInteraction::redoText); }

void EditorModel::step(std::vector<EditState> &from, std::vector<EditState> &to, void (CanvasInteraction::*textStep)())
{
    // While text is typed, undo and redo belong to the inline editor's own history.
    if (editingText_) {
        if (CanvasInteraction *canvas = this->canvas(); canvas && canvas->isEditingTextInline())
            (canvas->*textStep)();
        return;
    }
    if (CanvasInteraction *canvas = this->canvas())
        canvas->cancelInteraction();
    if (from.empty())
        return;
    EditState state = std::move(from.back());
    from.pop_back();
    to.push_back(snapshot());
    restore(state);
}

void EditorModel::remove()
{
    settle();
    if (!selected_)
        return;
    const QUuid id = *selected_;
    change([&](CaptureRecord &record) {
        std::erase_if(record.marks, [&](const Mark &mark) { return mark.id == id; });
        setSelected(std::nullopt);
    });
}

QRectF EditorModel::textArea(QPointF origin) const
{
    const QRectF image(QPointF(), imageSize());
    if (!record_.crop)
        return image;
    const QRectF crop = record_.crop->normalized() & image;
    // A text left outside the crop on purpose stays where it is; one that starts
    // inside it belongs to what the export shows, and must not grow out of it.
    return !crop.isEmpty() && crop.contains(origin) ? crop : image;
}

QRectF EditorModel::textArea(const Mark &mark) const
{
    return mark.points.empty() ? QRectF(QPointF(), imageSize()) : textArea(mark.points.front());
}

void EditorModel::keepInside(Mark &mark, const QRectF &area, const QSizeF &size) const
{
    if (mark.points.empty())
        return;
    QPointF &origin = mark.points.front();
    origin.setX(std::max(area.left(), std::min(area.right() - size.width(), origin.x())));
    origin.setY(std::max(area.top(), std::min(area.bottom() - size.height(), origin.y())));
}

void EditorModel::applyStyle()
{
    settle();
    if (!selected_)
        return;
    const auto it = std::find_if(record_.marks.begin(), record_.marks.end(),
                                 [&](const Mark &mark) { return mark.id == *selected_; });
    if (it == record_.marks.end())
        return;
    const size_t index = size_t(it - record_.marks.begin());

    setFontSizeValue(clampFontSize(fontSize_));
    Mark candidate = *it;
    candidate.color = color_;

    if (MarkKinds::of(candidate).usesTextStyle) {
        const QRectF area = textArea(candidate);
        const double heightBefore = TextLayout::size(candidate).height();
        candidate.fontSize = fontSize_;
        if (!candidate.textBoxWidth)
            candidate.textBoxWidth = fixedBoxWidth(candidate, area.width());
        const QSizeF size = TextLayout::size(candidate);
        if (size.height() > std::max(area.height(), heightBefore)) {
            setError(tooTallText);
            return;
        }
        keepInside(candidate, area, size);
    } else {
        candidate.width = width_;
    }
    change([&](CaptureRecord &record) { record.marks[index] = candidate; });
}

void EditorModel::beginFontSizeAdjustment()
{
    if (fontSizeBefore_)
        return;
    finishCanvas();
    fontSizeBefore_ = snapshot();
}

void EditorModel::updateFontSize(double value)
{
    beginFontSizeAdjustment();
    if (!std::isfinite(value))
        return;
    const double size = clampFontSize(std::round(value));

    const auto it = std::find_if(record_.marks.begin(), record_.marks.end(), [&](const Mark &mark) {
        return selected_ && mark.id == *selected_ && MarkKinds::of(mark).usesTextStyle;
    });
    if (it == record_.marks.end()) {
        setFontSizeValue(size);
        return;
    }

    Mark candidate = *it;
    candidate.fontSize = size;
    const QRectF area = textArea(*it);
    // Free text keeps the width it had at its previous size and wraps as it grows.
    if (!it->textBoxWidth)
        candidate.textBoxWidth = fixedBoxWidth(*it, area.width());
    const QSizeF size1 = TextLayout::size(candidate);
    const double heightBefore = TextLayout::size(*it).height();
    if (size1.height() <= std::max(area.height(), heightBefore)) {
        keepInside(candidate, area, size1);
        *it = std::move(candidate);
        emit recordChanged();
        setFontSizeValue(size);
    } else {
        // Refused: the control springs back to the mark's own size.
        setFontSizeValue(TextLayout::effectiveFontSize(*it));
        emit styleChanged();
    }
}

void EditorModel::endFontSizeAdjustment()
{
    if (!fontSizeBefore_)
        return;
    EditState before = std::move(*fontSizeBefore_);
    fontSizeBefore_.reset();
    if (snapshot() == before)
        return;
    history_.undo.push_back(std::move(before));
    history_.redo.clear();
    emit historyChanged();
    persist();
}

void EditorModel::settle()
{
    endFontSizeAdjustment();
    finishCanvas();
}

void EditorModel::persist()
{
    for (const CaptureRecord &stored : store_.records()) {
        if (stored.id == record_.id) {
            record_.title = stored.title;
            break;
        }
    }
    if (auto saved = store_.saveInBackground(record_); !saved)
        setError(saved.error().description);
}

void EditorModel::finishExport()
{
    settle();
    if (auto exported = store_.waitForExport(record_.id); !exported)
        setError(exported.error().description);
}

std::optional<QImage> EditorModel::flattened()
{
    // Waiting first also keeps the export from landing over a file chosen in Save As.
    finishExport();
    return Renderer::image(original_, record_.marks, record_.crop);
}

void EditorModel::copy()
{
    const std::optional<QImage> image = flattened();
    if (!image) {
        setError(renderFailedText);
        return;
    }
    QGuiApplication::clipboard()->setImage(*image);
}

void EditorModel::save()
{
    settle();
    if (!fileChooser_)
        return;
    const QString folder = store_.preferences().screenshotFolder().value_or(QDir::homePath());
    const std::optional<QString> path = fileChooser_(folder, ExportName::proposed(record_.title));
    if (!path || path->isEmpty())
        return;
    exportTo(*path);
}

void EditorModel::exportTo(const QString &path)
{
    const std::optional<QImage> image = flattened();
    if (!image) {
        setError(renderFailedText);
        return;
    }

    const std::optional<QString> &folder = store_.preferences().screenshotFolder();
    const QString chosenFolder = QDir::cleanPath(QFileInfo(path).absolutePath());
    if (!folder || QDir::cleanPath(QFileInfo(*folder).absoluteFilePath()) != chosenFolder) {
        setError(exportFolderText);
        return;
    }

    if (auto written = writeExport(*image, path); !written)
        setError(written.error().description);
}

Result<void> EditorModel::writeExport(const QImage &image, const QString &path) const
{
    const QByteArray encoded = TRY(encodeExport(image, path));
    return AtomicFile::write(path, encoded);
}

Result<QByteArray> EditorModel::encodeExport(const QImage &image, const QString &path)
{
    if (ExportName::formatOf(path) == ExportName::Format::png) {
        // The encoder's own failure is an unknown write failure to the user.
        if (auto png = PngWriter::encode(image))
            return png;
        return fail(Error::file(FileErrorCode::writeUnknown));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(92);
    // JPEG has no alpha: flatten onto opaque pixels first.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
        return fail(Error::file(FileErrorCode::writeUnknown));
    return bytes;
}

// ---- Gesture rules -------------------------------------------------------------------

std::optional<Mark> EditorModel::beginDrawing(QPointF p)
{
    const QSizeF image = imageSize();
    if (tool_ == Tool::select || !(p.x() >= 0 && p.y() >= 0 && p.x() < image.width() && p.y() < image.height()))
        return std::nullopt;
    select(std::nullopt);
    return mark({p, p});
}

void EditorModel::extendDrawing(Mark &drawn, QPointF p) const
{
    const QSizeF image = imageSize();
    const QPointF clamped(std::clamp(p.x(), 0.0, image.width()), std::clamp(p.y(), 0.0, image.height()));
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
        const double dragged =
            bounds.width() >= textDragMinimum / scale ? bounds.width() : std::min(area.width(), defaultTextBoxWidth);
        const double boxWidth = fittedTextBoxWidth(dragged, area.width());
        const double x = std::min(std::max(area.right() - boxWidth, area.left()), bounds.left());
        drawn.points = {QPointF(x, bounds.top())};
        drawn.textBoxWidth = boxWidth;
        drawn.text = QString();
        return drawn;
    }
    if (drawn.kind == cropKind) {
        const QRect crop = AnnotationGeometry::pixelBounds(bounds, image.toSize());
        if (crop.width() >= AnnotationLimits::minimumCropSide && crop.height() >= AnnotationLimits::minimumCropSide)
            change([&](CaptureRecord &record) { record.crop = QRectF(crop); });
        return std::nullopt;
    }
    const double shortest = std::max(1.0, kind.shortestOnScreen / scale);
    if (bounds.width() <= shortest && bounds.height() <= shortest)
        return std::nullopt;
    if (bounds.width() < kind.minimumSide || bounds.height() < kind.minimumSide)
        return std::nullopt;
    change([&](CaptureRecord &record) { record.marks.push_back(drawn); });
    chooseTool(Tool::select);
    select(drawn);
    return std::nullopt;
}

PressTarget EditorModel::pressTarget(QPointF p, int clickCount, double scale) const
{
    if (const std::optional<Mark> selected = selectedMark(); selected && clickCount <= 1) {
        if (const auto handle = AnnotationGeometry::hitHandle(p, *selected, scale)) {
            // A mark too small on screen for its handles to leave room between them is
            // moved by a press on its body (its handles are still reached from just
            // outside it); otherwise the first nudge of a small new mark would squash it.
            if (AnnotationGeometry::handlesCrowd(*selected, scale) && AnnotationGeometry::onBody(p, *selected, scale))
                return {PressTarget::Action::move, *selected};
            return {PressTarget::Action::resize, *selected, *handle};
        }
    }
    const std::vector<Mark> &marks = record_.marks;
    for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        if (!AnnotationGeometry::hitTest(p, *it, scale))
            continue;
        const bool editsText = clickCount == 2 && MarkKinds::of(*it).usesTextStyle;
        return {editsText ? PressTarget::Action::editText : PressTarget::Action::move, *it};
    }
    return {};
}

void EditorModel::replaceMark(const Mark &changed)
{
    change([&](CaptureRecord &record) {
        for (Mark &mark : record.marks) {
            if (mark.id == changed.id) {
                mark = changed;
                return;
            }
        }
    });
}

void EditorModel::finishReshaping(const Mark &draft) { replaceMark(draft); }

// ---- Inline text editing rules -------------------------------------------------------

Mark EditorModel::textDraft(const Mark &mark) const
{
    Mark draft = mark;
    draft.fontSize = TextLayout::effectiveFontSize(draft);
    if (!draft.textBoxWidth)
        draft.textBoxWidth = fittedTextBoxWidth(TextLayout::size(draft).width() + 1, textArea(draft).width());
    return draft;
}

void EditorModel::beginTextEditing(const Mark &mark)
{
    select(mark);
    setEditingText(true);
    setFontSize(TextLayout::effectiveFontSize(mark));
}

bool EditorModel::acceptsText(const std::optional<Mark> &original, const Mark &candidate) const
{
    double limit = textArea(candidate).height();
    if (original)
        limit = std::max(limit, TextLayout::size(*original).height());
    return TextLayout::size(candidate).height() <= limit;
}

void EditorModel::placeTextDraft(const std::optional<Mark> &original, Mark &draft) const
{
    if (draft.points.empty())
        draft.points.push_back(QPointF());
    if (original && draft.text == original->text)
        return;
    const QSizeF size = TextLayout::size(draft);
    const QRectF area = textArea(draft);
    QPointF &origin = draft.points.front();
    origin.setY(std::max(area.top(), std::min(area.bottom() - size.height(), origin.y())));
}

void EditorModel::commitText(const std::optional<Mark> &original, const Mark &draft)
{
    const bool empty = draft.text.trimmed().isEmpty();
    if (!original) {
        if (empty) {
            select(std::nullopt);
        } else {
            change([&](CaptureRecord &record) { record.marks.push_back(draft); });
            select(draft);
        }
    } else if (empty) {
        change([&](CaptureRecord &record) {
            std::erase_if(record.marks, [&](const Mark &mark) { return mark.id == original->id; });
        });
        select(std::nullopt);
    } else {
        // Opening and closing an edit without typing leaves the mark exactly as it was,
        // without the box width editing gave it.
        const bool unchanged =
            draft.text == original->text && draft.fontSize == TextLayout::effectiveFontSize(*original);
        const Mark stored = unchanged ? *original : draft;
        replaceMark(stored);
        select(stored);
    }
    chooseTool(Tool::select);
}

void EditorModel::cancelText(const std::optional<Mark> &original)
{
    chooseTool(Tool::select);
    select(original);
}

} // namespace tessaloom
