// SPDX-License-Identifier: GPL-3.0-or-later
#include "annotation/TextLayout.h"
#include "editor/EditorModel.h"
#include "record/RecordFile.h"
#include "storage/AppPreferences.h"
#include "storage/CaptureStore.h"

#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaloom;

namespace {

// A store in a temporary folder with one capture of `size`, and a model editing it.
class EditorModelTest : public ::testing::Test {
protected:
    void SetUp() override { open(QSize(400, 300)); }

    // open releases the model, store and preferences in reverse of build order, then rebuilds them
    // on a capture filled with one colour.
    void open(QSize size)
    {
        model.reset();
        store.reset();
        preferences.reset();
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        downloads = dir.filePath(QStringLiteral("Downloads"));
        preferences = std::make_unique<AppPreferences>(settings, downloads);
        store = std::make_unique<CaptureStore>(dir.filePath(QStringLiteral("History")), *preferences);
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        auto record = store->add(image);
        ASSERT_TRUE(record.has_value()) << record.error().description.toStdString();
        model = std::make_unique<EditorModel>(*record, image, *store);
    }

    QString recordFile() const
    {
        return dir.filePath(QStringLiteral("History/") + model->document().record().idText()
                            + QStringLiteral("/record.json"));
    }

    CaptureRecord onDisk() const
    {
        QFile file(recordFile());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        auto record = RecordFile::decode(file.readAll());
        EXPECT_TRUE(record.has_value());
        return record.value_or(CaptureRecord{});
    }

    // Choosing the tool first makes style().mark build the mark with that tool's current style.
    // The change call then makes it one undo step.
    Mark addMark(Tool tool, std::vector<QPointF> points)
    {
        model->chooseTool(tool);
        Mark mark = model->style().mark(std::move(points));
        model->document().change([&](CaptureRecord &record) { record.marks.push_back(mark); });
        return mark;
    }

    // The new text is selected so that later font-size and style calls act on it.
    Mark addText(QPointF at, const QString &text, std::optional<double> boxWidth = std::nullopt)
    {
        model->chooseTool(Tool::text);
        Mark mark = model->style().mark({at});
        mark.text = text;
        mark.textBoxWidth = boxWidth;
        model->document().change([&](CaptureRecord &record) { record.marks.push_back(mark); });
        model->select(mark);
        return mark;
    }

    QTemporaryDir dir;
    QString downloads;
    std::shared_ptr<QSettings> settings;
    std::unique_ptr<AppPreferences> preferences;
    std::unique_ptr<CaptureStore> store;
    std::unique_ptr<EditorModel> model;
};

// Records what the model asks of the views that follow it.
struct FakeCanvas {
    // `context` is the receiver of every connection, so they are dropped when the FakeCanvas is
    // destroyed. Each counter counts one signal.
    explicit FakeCanvas(EditorModel &model)
    {
        QObject::connect(&model, &EditorModel::settling, &context, [this] { ++finished; });
        QObject::connect(&model, &EditorModel::cancelling, &context, [this] { ++cancelled; });
        QObject::connect(&model, &EditorModel::textUndoRequested, &context, [this] { ++textUndos; });
        QObject::connect(&model, &EditorModel::textRedoRequested, &context, [this] { ++textRedos; });
    }
    QObject context;
    int finished = 0, cancelled = 0, textUndos = 0, textRedos = 0;
};

} // namespace

TEST_F(EditorModelTest, ChangeWithoutEffectRecordsAndWritesNothing)
{
    // The record file is read and then deleted, so that any write would recreate it.
    const QByteArray before = [&] {
        QFile f(recordFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    QFile::remove(recordFile());
    // The title is not part of the document's undoable state, so this change adds no undo step and
    // writes nothing.
    model->document().change([](CaptureRecord &record) { record.title = QStringLiteral("not part of the document"); });
    EXPECT_TRUE(model->document().history().undo.empty());
    EXPECT_FALSE(QFile::exists(recordFile())) << "an edit without effect must not write";
    // The record file had content before it was deleted, so its absence afterwards means nothing
    // was written.
    EXPECT_FALSE(before.isEmpty());
}

TEST_F(EditorModelTest, UndoRedoStepThroughHistoryAndPersistEveryStep)
{
    const Mark a = addMark(Tool::arrow, {{10, 10}, {50, 50}});
    const Mark b = addMark(Tool::rectangle, {{20, 20}, {80, 60}});
    model->document().change([](CaptureRecord &record) { record.crop = QRectF(5, 5, 100, 80); });
    // Three undo steps: arrow, rectangle and crop.
    ASSERT_EQ(model->document().history().undo.size(), 3u);
    EXPECT_TRUE(onDisk().crop.has_value());

    // Selecting `b` shows that undoing the crop clears the selection even though `b` survives.
    model->select(b);
    model->undo();
    EXPECT_FALSE(model->document().record().crop.has_value());
    EXPECT_FALSE(model->document().selected().has_value()) << "a restoring undo clears the selection";
    EXPECT_FALSE(onDisk().crop.has_value());
    model->undo();
    EXPECT_EQ(onDisk().marks, std::vector<Mark>{a});
    // After two undos and one redo, a single step, the rectangle's removal, is left to redo.
    model->redo();
    EXPECT_EQ(onDisk().marks, (std::vector<Mark>{a, b}));
    EXPECT_EQ(model->document().history().redo.size(), 1u);

    addMark(Tool::pen, {{1, 1}, {2, 2}, {3, 5}});
    EXPECT_TRUE(model->document().history().redo.empty()) << "a new change empties the redo stack";
    // The undo stack holds the arrow, the rectangle and the pen stroke, since the crop was undone
    // and the redo stack was discarded.
    EXPECT_EQ(model->document().history().undo.size(), 3u);
}

TEST_F(EditorModelTest, UndoWithEmptyHistoryKeepsRecordAndSelectionAndWritesNothing)
{
    const Mark mark = addMark(Tool::arrow, {{1, 1}, {9, 9}});
    // A freshly opened editor on the same record has an empty history.
    model = std::make_unique<EditorModel>(model->document().record(), model->document().original(), *store);
    model->select(mark);
    // The file is removed so that any write by undo or redo would recreate it.
    ASSERT_TRUE(QFile::remove(recordFile()));
    model->undo();
    model->redo();
    EXPECT_EQ(model->document().selected(), mark.id);
    EXPECT_EQ(model->document().record().marks, std::vector<Mark>{mark});
    EXPECT_FALSE(QFile::exists(recordFile()));
}

TEST_F(EditorModelTest, UndoWhileTypingGoesToTheInlineEditorOnly)
{
    FakeCanvas canvas(*model);
    addMark(Tool::arrow, {{10, 10}, {50, 50}});
    // While text is being edited, undo and redo only emit textUndoRequested and textRedoRequested.
    // The document's history and marks stay as they were.
    model->setEditingText(true);
    model->undo();
    model->redo();
    EXPECT_EQ(canvas.textUndos, 1);
    EXPECT_EQ(canvas.textRedos, 1);
    EXPECT_EQ(model->document().history().undo.size(), 1u);
    EXPECT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_EQ(canvas.cancelled, 0);

    model->setEditingText(false);
    // Outside text editing, undo emits cancelling to drop a gesture and then removes the arrow.
    model->undo();
    EXPECT_EQ(canvas.cancelled, 1) << "undo drops a gesture in progress";
    EXPECT_TRUE(model->document().record().marks.empty());
}

TEST_F(EditorModelTest, FontSizeRounding)
{
    // Results are rounded and kept within 8 to 144. Halves go up, so 24.5 gives 25 and 23.5 gives
    // 24. 7.4 gives 8, 144.6 gives 144, -3 gives 8 and 30.49 gives 30.
    const struct {
        double value;
        double expected;
    } cases[] = {
        {7.4, 8}, {144.6, 144}, {24.5, 25}, {23.5, 24}, {-3, 8}, {1000, 144}, {30.49, 30},
    };
    for (const auto &c : cases) {
        model->updateFontSize(c.value);
        EXPECT_EQ(model->style().fontSize(), c.expected) << c.value;
    }
    // NaN and infinity are ignored, so the size stays at the last valid value, 30.
    model->updateFontSize(std::nan(""));
    model->updateFontSize(INFINITY);
    EXPECT_EQ(model->style().fontSize(), 30);
    model->endFontSizeAdjustment();
    EXPECT_TRUE(model->document().history().undo.empty()) << "no selected text: nothing in the document changed";
}

TEST_F(EditorModelTest, FontSizeDragIsOneUndoStep)
{
    const Mark text = addText({10, 10}, QStringLiteral("Hello"), 200);
    const size_t steps = model->document().history().undo.size();
    // The drag steps up from 24 by 0.7. Its last value is 59.7, which rounds to 60.
    for (double size = 24; size <= 60; size += 0.7)
        model->updateFontSize(size);
    // The whole drag becomes one undo step, and the file then holds 60.
    model->endFontSizeAdjustment();
    EXPECT_EQ(model->document().history().undo.size(), steps + 1);
    EXPECT_EQ(onDisk().marks.back().fontSize, 60);

    for (double size = 60; size >= 30; size -= 3)
        model->updateFontSize(size);
    model->updateFontSize(60);
    // The second drag starts and ends at 60, so the net change is none and no step is added.
    model->endFontSizeAdjustment();
    EXPECT_EQ(model->document().history().undo.size(), steps + 1) << "a drag back to the start records nothing";
    model->undo();
    // Undo returns to 24, the size before the first drag.
    EXPECT_EQ(model->document().record().marks.back().fontSize, 24);
    (void)text;
}

TEST_F(EditorModelTest, FreeTextGrowsByControlKeepingWidthAndByApplyStyleToNaturalWidth)
{
    const Mark text = addText({10, 10}, QStringLiteral("Grow me"));
    // The width the free text takes at the default size of 24.
    const double widthAt24 = TextLayout::size(text).width();

    model->updateFontSize(48);
    model->endFontSizeAdjustment();
    const Mark byControl = model->document().record().marks.back();
    ASSERT_TRUE(byControl.textBoxWidth.has_value());
    // Growing by the control keeps the box at the text's natural width at 24, and never below 24.
    EXPECT_DOUBLE_EQ(*byControl.textBoxWidth, std::max(widthAt24, 24.0));

    model->undo();
    model->select(model->document().record().marks.back());
    model->style().setFontSize(48);
    model->applyStyle();
    const Mark byStyle = model->document().record().marks.back();
    ASSERT_TRUE(byStyle.textBoxWidth.has_value());
    Mark free48 = text;
    free48.fontSize = 48;
    // Apply Style instead sets the box to the natural width at 48, kept between 24 and the image's
    // width of 400. The result is wider than the box kept by the control.
    EXPECT_DOUBLE_EQ(*byStyle.textBoxWidth, std::min(std::max(TextLayout::size(free48).width(), 24.0), 400.0));
    EXPECT_GT(*byStyle.textBoxWidth, *byControl.textBoxWidth);
}

TEST_F(EditorModelTest, GrowingTextNearTheCornerIsPushedBackInside)
{
    // This 30-wide box starts 20 pixels from the right edge and 10 from the bottom. Growing it to
    // 40 must move it so the whole box stays inside 400 by 300.
    addText({380, 290}, QStringLiteral("Corner"), 30);
    model->updateFontSize(40);
    model->endFontSizeAdjustment();
    const Mark mark = model->document().record().marks.back();
    const QSizeF size = TextLayout::size(mark);
    EXPECT_LE(mark.points[0].x() + size.width(), 400.0);
    EXPECT_LE(mark.points[0].y() + size.height(), 300.0);
    EXPECT_GE(mark.points[0].x(), 0.0);
    EXPECT_GE(mark.points[0].y(), 0.0);
}

TEST_F(EditorModelTest, TooTallTextIsRefused)
{
    // On a 200 by 60 image, a wrapped 60-wide text at size 144 is taller than the image.
    open(QSize(200, 60));
    addText({0, 0}, QStringLiteral("one two three four five six"), 60);
    const std::vector<Mark> before = model->document().record().marks;

    model->style().setFontSize(144);
    // Apply Style reports tooTallText and leaves the marks unchanged.
    model->applyStyle();
    EXPECT_EQ(model->document().error(), EditorModel::tooTallText);
    EXPECT_EQ(model->document().record().marks, before);

    model->document().setError(std::nullopt);
    // The size control is refused without an error. The style snaps back to the mark's effective
    // size.
    model->updateFontSize(144);
    EXPECT_EQ(model->document().record().marks, before) << "the control is refused silently";
    EXPECT_EQ(model->style().fontSize(), TextLayout::effectiveFontSize(before.back()));
    EXPECT_FALSE(model->document().error().has_value());
}

TEST_F(EditorModelTest, RenameMadeElsewhereIsKept)
{
    // The title is changed through the store, outside the model.
    CaptureRecord renamed = store->records().front();
    renamed.title = QStringLiteral("Renamed in history");
    ASSERT_TRUE(store->save(renamed).has_value());

    // The model's next edit keeps the title saved through the store, both in its record and on
    // disk, rather than writing its own older title.
    addMark(Tool::arrow, {{1, 1}, {30, 30}});
    EXPECT_EQ(model->document().record().title, QStringLiteral("Renamed in history"));
    EXPECT_EQ(onDisk().title, QStringLiteral("Renamed in history"));
    EXPECT_EQ(onDisk().marks.size(), 1u);
}

TEST_F(EditorModelTest, RemoveAndSelectionDrivenTextStyle)
{
    const Mark text = addText({10, 10}, QStringLiteral("Hi"));
    model->chooseTool(Tool::select);
    model->select(text);
    EXPECT_TRUE(model->usesTextStyle());
    // Removing the selected text clears the selection. That stops text styling, and the file ends
    // up with no marks.
    model->remove();
    EXPECT_TRUE(model->document().record().marks.empty());
    EXPECT_FALSE(model->document().selected().has_value());
    EXPECT_FALSE(model->usesTextStyle());
    EXPECT_TRUE(onDisk().marks.empty());
}

// Only a text sets the text size: selecting an arrow or a rectangle changes the stroke
// width shown, and the next text still gets the size of the last text.
TEST_F(EditorModelTest, SelectingAStrokeKeepsTheTextSize)
{
    model->style().setFontSize(30);
    const Mark text = addText({10, 10}, QStringLiteral("Hi"));
    model->style().setWidth(12.7);
    const Mark arrow = addMark(Tool::arrow, {{50, 50}, {150, 120}});
    const Mark rectangle = addMark(Tool::rectangle, {{60, 60}, {90, 90}});
    // This copy has a new id, no font size and width 10. It is selected by value without being
    // added to the record.
    Mark legacyText = text;
    legacyText.id = QUuid::createUuid();
    legacyText.fontSize.reset();
    legacyText.width = 10;

    const struct {
        const char *what;
        Mark selected;
        double fontSize;
    } cases[] = {
        {"arrow of width 12.7", arrow, 30},
        {"rectangle", rectangle, 30},
        {"text", text, 30},
        // A text stored without a size of its own is sized after its width.
        {"text without a size", legacyText, 50},
        {"arrow after that text", arrow, 50},
    };
    for (const auto &c : cases) {
        model->chooseTool(Tool::select);
        model->select(c.selected);
        EXPECT_EQ(model->style().width(), c.selected.width) << c.what;
        EXPECT_EQ(model->style().fontSize(), c.fontSize) << c.what;
    }
    model->select(arrow);
    model->chooseTool(Tool::text);
    // A new text after these selections takes 50, the last text's size, not the arrow's width.
    EXPECT_EQ(model->style().mark({{5, 5}}).fontSize, 50) << "the next text takes the last text's size";
}

// A text inside the crop that grows (by the size control, by Apply Style, by typing, or
// a new box clicked near the crop's edge) stays inside the crop, so the export shows all
// of it; a text outside the crop is only kept inside the image.
TEST_F(EditorModelTest, TextInsideTheCropStaysInsideItAsItGrows)
{
    // The crop spans x 50 to 250 and y 50 to 150.
    const QRectF crop(50, 50, 200, 100);
    model->document().change([&](CaptureRecord &record) { record.crop = crop; });
    // Each case starts a 150-wide text at size 24, grows it, then finds it again by id, since
    // growing may have moved it.
    const auto grown = [&](QPointF at, const std::function<void()> &grow) {
        model->style().setFontSize(24);
        const Mark text = addText(at, QStringLiteral("Grow"), 150);
        grow();
        for (const Mark &mark : model->document().record().marks)
            if (mark.id == text.id)
                return mark;
        ADD_FAILURE() << "the text is gone";
        return text;
    };
    const auto byControl = [&] {
        model->updateFontSize(48);
        model->endFontSizeAdjustment();
    };
    const auto byStyle = [&] {
        model->style().setFontSize(48);
        model->applyStyle();
    };
    const struct {
        const char *what;
        QPointF at;
        std::function<void()> grow;
        QRectF area;
    } cases[] = {
        {"by the control", {60, 120}, byControl, crop},
        {"by Apply Style", {60, 120}, byStyle, crop},
        {"outside the crop, by the control", {240, 200}, byControl, QRectF(0, 0, 400, 300)},
        {"outside the crop, by Apply Style", {240, 200}, byStyle, QRectF(0, 0, 400, 300)},
    };
    for (const auto &c : cases) {
        const Mark mark = grown(c.at, c.grow);
        const QRectF box(mark.points.front(), TextLayout::size(mark));
        EXPECT_EQ(mark.fontSize, 48) << c.what;
        EXPECT_TRUE(c.area.contains(box)) << c.what << ": " << box.y() << " + " << box.height();
        if (c.area != crop) {
            EXPECT_EQ(box.topLeft(), c.at) << c.what << ": the text had room where it was";
        }
        EXPECT_FALSE(model->document().error().has_value()) << c.what;
    }

    // Typing: the draft moves up as lines are added, and a text taller than the crop is
    // refused like one taller than the image.
    model->style().setFontSize(24);
    const Mark typed = addText({60, 120}, QStringLiteral("one"), 150);
    // placeTextDraft changes `draft`, so its point is read back afterwards to check that three
    // lines moved it up inside the crop.
    Mark draft = model->textDraft(typed);
    draft.text = QStringLiteral("one\ntwo\nthree");
    model->placeTextDraft(typed, draft);
    EXPECT_TRUE(crop.contains(QRectF(draft.points.front(), TextLayout::size(draft))))
        << draft.points.front().y() << " + " << TextLayout::size(draft).height();
    // Five lines are taller than the crop's 100 pixels, and acceptsText refuses them.
    draft.text = QStringLiteral("one\ntwo\nthree\nfour\nfive");
    EXPECT_GT(TextLayout::size(draft).height(), crop.height());
    EXPECT_FALSE(model->acceptsText(typed, draft));

    // A box clicked near the crop's right edge is made no wider than the crop, inside it.
    model->chooseTool(Tool::text);
    // A text click at x 240, 10 pixels from the crop's right edge, must give a box that starts and
    // ends inside the crop.
    std::optional<Mark> clicked = model->beginDrawing({240, 60});
    ASSERT_TRUE(clicked.has_value());
    const std::optional<Mark> box = model->finishDrawing(*clicked, 1);
    ASSERT_TRUE(box.has_value());
    ASSERT_TRUE(box->textBoxWidth.has_value());
    EXPECT_GE(box->points.front().x(), crop.left());
    EXPECT_LE(box->points.front().x() + *box->textBoxWidth, crop.right());

    // Growing past the crop's height is refused, as growing past the image's is.
    model->style().setFontSize(24);
    // A text at the crop's top grown to 96 no longer fits the 100-high crop, so Apply Style
    // refuses it as it would for the image.
    addText({60, 60}, QStringLiteral("Hi"), 150);
    const std::vector<Mark> before = model->document().record().marks;
    model->style().setFontSize(96);
    model->applyStyle();
    EXPECT_EQ(model->document().error(), EditorModel::tooTallText);
    EXPECT_EQ(model->document().record().marks, before);
}

// A drawn arrow or pen stroke within two view points either way is a shaky click:
// on a reduced 4K capture that is several image pixels. Rectangles keep their own rule.
TEST_F(EditorModelTest, ShakyClicksAreMeasuredOnScreen)
{
    // Each stroke runs `length` across and half that down, in image pixels, and its span on screen
    // is that times `scale`. At scale 0.25, 12 pixels span 3 view points and are kept, while 6
    // span 1.5 and are dropped. At scale 10, a 1-pixel stroke is still dropped and 1.5 pixels are
    // kept. The rectangle is kept at only 1.5 view points.
    const struct {
        Tool tool;
        double length;
        double scale;
        bool kept;
    } cases[] = {
        {Tool::arrow, 1.4, 1, false},  {Tool::arrow, 2, 1, false},    {Tool::arrow, 3, 1, true},
        {Tool::pen, 3, 1, true},       {Tool::pen, 8, 0.25, false},   {Tool::arrow, 6, 0.25, false},
        {Tool::pen, 7.5, 0.25, false}, {Tool::arrow, 12, 0.25, true}, {Tool::rectangle, 6, 0.25, true},
        {Tool::arrow, 1, 10, false},   {Tool::arrow, 1.5, 10, true},
    };
    for (const auto &c : cases) {
        model->chooseTool(c.tool);
        std::optional<Mark> drawn = model->beginDrawing({100, 100});
        ASSERT_TRUE(drawn.has_value());
        model->extendDrawing(*drawn, {100 + c.length, 100 + c.length / 2});
        const size_t before = model->document().record().marks.size();
        // For these tools, finishing a stroke returns no mark, whether the stroke was kept or
        // dropped.
        EXPECT_FALSE(model->finishDrawing(*drawn, c.scale).has_value());
        EXPECT_EQ(model->document().record().marks.size(), before + (c.kept ? 1 : 0))
            << toolName(c.tool).toStdString() << " " << c.length << " px at scale " << c.scale;
    }
}

// A mark so small on screen that its handles cover it is moved by a press on its body;
// its handles are still reached from just outside it, and a larger mark's from inside.
TEST_F(EditorModelTest, PressOnASmallSelectedMarkMovesIt)
{
    // Marks 10 image pixels across, and a larger one 200 by 130.
    const Mark small = addMark(Tool::rectangle, {{100, 100}, {110, 110}});
    const Mark shortArrow = addMark(Tool::arrow, {{200, 100}, {210, 100}});
    const Mark large = addMark(Tool::rectangle, {{20, 150}, {220, 280}});
    using Action = PressTarget::Action;
    const struct {
        Mark mark;
        QPointF press;
        double scale;
        Action action;
    } cases[] = {
        {small, {105, 105}, 1, Action::move},      {small, {101, 101}, 1, Action::move},
        {small, {98, 98}, 1, Action::resize},      {small, {101, 101}, 4, Action::resize},
        {shortArrow, {205, 100}, 1, Action::move}, {shortArrow, {214, 100}, 1, Action::resize},
        {large, {22, 152}, 1, Action::resize},
    };
    for (const auto &c : cases) {
        model->select(c.mark);
        // The pressed point and the scale are passed as the case gives them, and the middle
        // argument is 1 in every case.
        const PressTarget target = model->pressTarget(c.press, 1, c.scale);
        EXPECT_EQ(target.action, c.action) << c.press.x() << "," << c.press.y() << " at scale " << c.scale;
        EXPECT_EQ(target.mark.id, c.mark.id);
    }
}
