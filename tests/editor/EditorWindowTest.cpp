// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"

#include "annotation/Renderer.h"
#include "editor/EditorWindow.h"
#include "editor/ExportName.h"
#include "editor/FontSizeScrubber.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

// Drives a real EditorWindow over the fixture's model with Qt Test events, then checks that the
// model, its undo history, the file on disk and the widgets all agree. SetUp drops the fixture's
// own canvas and builds a window on the same model. It takes the window's canvas as the fixture's
// canvas, so helpers such as click, dragMouse and typeText act inside the window. Tests find
// controls by object name, or by text or accessible name through button, and judge visibility
// relative to the window with shown. TearDown destroys the window before clearing the canvas
// pointer and before the fixture tears down, so nothing reaches the canvas after the window is
// gone.
class EditorWindowTest : public EditorFixture {
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // The fixture's standalone canvas is released so that the canvas inside the window is the
        // one the tests drive.
        ownCanvas.reset();
        window = std::make_unique<EditorWindow>(*model);
        canvas = window->canvas();
        window->show();
        // Waiting for exposure and activating the window lets the focus checks and key clicks
        // below reach a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
    }

    void TearDown() override
    {
        // The window goes first, and only then is the borrowed canvas pointer cleared and the
        // fixture's model torn down.
        window.reset();
        canvas = nullptr;
        EditorFixture::TearDown();
    }

    template <typename T = QPushButton>
    T *button(const QString &text) const
    {
        for (T *candidate : window->findChildren<T *>())
            if (candidate->text() == text || candidate->accessibleName() == text)
                return candidate;
        return nullptr;
    }

    // isVisibleTo asks whether the widget would show as part of this window, not whether a
    // particular ancestor is hidden; a null widget counts as not shown.
    bool shown(QWidget *widget) const { return widget && widget->isVisibleTo(window.get()); }

    std::unique_ptr<EditorWindow> window;
};

TEST_F(EditorWindowTest, ToolbarFollowsToolAndSelection)
{
    // Each tool button is found by its label and must carry that same label as its tooltip.
    const char *labels[] = {"Select", "Arrow", "Rectangle", "Text", "Pen", "Blur", "Crop"};
    for (const char *label : labels) {
        QToolButton *tool = button<QToolButton>(QString::fromLatin1(label));
        ASSERT_TRUE(tool) << label;
        EXPECT_EQ(tool->toolTip(), QString::fromLatin1(label));
    }
    auto *widthSlider = window->findChild<QSlider *>(QStringLiteral("widthSlider"));
    auto *fontSizeField = window->findChild<QLineEdit *>(QStringLiteral("fontSizeField"));
    // With the select tool active the width slider is shown and the font-size field is hidden; the
    // text tool swaps the two.
    EXPECT_TRUE(shown(widthSlider));
    EXPECT_FALSE(shown(fontSizeField));

    QTest::mouseClick(window->toolButton(Tool::text), Qt::LeftButton);
    EXPECT_EQ(model->style().tool(), Tool::text);
    EXPECT_TRUE(window->toolButton(Tool::text)->isChecked());
    EXPECT_FALSE(window->toolButton(Tool::select)->isChecked());
    EXPECT_TRUE(shown(fontSizeField));
    EXPECT_FALSE(shown(widthSlider));
    EXPECT_TRUE(canvas->hasFocus()) << "choosing a tool hands the keyboard to the canvas";

    QPushButton *apply = button(QStringLiteral("Apply Style"));
    QToolButton *trash = button<QToolButton>(QStringLiteral("Delete"));
    // With nothing selected, Apply Style and Delete start disabled and become enabled once a mark
    // is selected.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(trash->isEnabled());

    QTest::mouseClick(window->toolButton(Tool::select), Qt::LeftButton);
    const Mark rect = addMark(MarkKind::rectangle, {{10, 10}, {80, 80}}, 3);
    // A click on the rectangle's left edge at x 10 selects it.
    click({10, 40});
    ASSERT_EQ(model->document().selected(), rect.id);
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_TRUE(trash->isEnabled());
    // The slider holds ten times the stroke width: width 3 reads as 30, and the value 90 set below
    // applies width 9.
    EXPECT_EQ(widthSlider->value(), 30) << "the slider shows the selected mark's width";

    // A wider stroke from the slider, applied to the selection.
    widthSlider->setValue(90);
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->document().record().marks[0].width, 9);
    expectDiskMatchesModel();
    QTest::mouseClick(trash, Qt::LeftButton);
    EXPECT_TRUE(model->document().record().marks.empty());
    expectDiskMatchesModel();
}

TEST_F(EditorWindowTest, CropThenResetCropThenUndo)
{
    QPushButton *reset = button(QStringLiteral("Reset Crop"));
    ASSERT_TRUE(reset);
    EXPECT_FALSE(shown(reset));
    model->chooseTool(Tool::crop);
    // Dragging from (50, 40) to (250, 200) with the crop tool stores a crop and brings up Reset
    // Crop.
    dragMouse({50, 40}, {250, 200});
    ASSERT_TRUE(model->document().record().crop.has_value());
    const QRectF crop = *model->document().record().crop;
    EXPECT_TRUE(shown(reset));
    expectDiskMatchesModel();

    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_FALSE(model->document().record().crop.has_value());
    EXPECT_FALSE(shown(reset));
    expectDiskMatchesModel();
    // After the reset the export is as large as the uncropped original.
    EXPECT_EQ(exported().size(), model->document().original().size());

    QPushButton *undo = button(QStringLiteral("Undo"));
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(model->document().record().crop.has_value());
    // Undo must restore the exact rectangle, compared bit for bit rather than within a tolerance.
    EXPECT_TRUE(exactlyEqual(*model->document().record().crop, crop));
    EXPECT_TRUE(shown(reset));
    expectDiskMatchesModel();
}

TEST_F(EditorWindowTest, ScrubberDragIsOneUndoStep)
{
    struct Case {
        double from;
        int dx;
        double to;
    };
    // The first case drags 40 px right from 20 and reaches 40, one point per pixel. The second
    // drags 30 px left from 10 and stops at 8 instead of falling to −20.
    for (const Case c : {Case{20, 40, 40}, Case{10, -30, 8}}) {
        const Mark text = addText({20, 20}, QStringLiteral("Size"), 120, c.from);
        model->select(text);
        auto *scrubber = window->findChild<FontSizeScrubber *>();
        ASSERT_TRUE(shown(scrubber));
        const size_t steps = model->document().history().undo.size();
        const QPoint start(12, 12);
        QTest::mousePress(scrubber, Qt::LeftButton, {}, start);
        // Eight intermediate moves with a small vertical wobble (i % 3) come before the release.
        // The whole drag must still add just one undo step.
        for (int i = 1; i <= 8; ++i)
            QTest::mouseMove(scrubber, start + QPoint(c.dx * i / 8, i % 3));
        QTest::mouseRelease(scrubber, Qt::LeftButton, {}, start + QPoint(c.dx, 0));
        EXPECT_EQ(model->style().fontSize(), c.to);
        EXPECT_EQ(model->document().selectedMark()->fontSize, c.to);
        EXPECT_EQ(model->document().history().undo.size(), steps + 1);
        EXPECT_EQ(window->findChild<QLineEdit *>(QStringLiteral("fontSizeField"))->text(), QString::number(c.to));
        expectDiskMatchesModel();
    }
}

TEST_F(EditorWindowTest, FontSizeFieldRejectsSizesOutOfRange)
{
    const Mark text = addText({20, 20}, QStringLiteral("Size"), 120, 30);
    model->select(text);
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("fontSizeField"));
    // 300 and 7 are both refused: the style keeps 30 and the field shows 30 again. 48 is accepted
    // afterwards and reaches the selected mark.
    for (const QString &typed : {QStringLiteral("300"), QStringLiteral("7")}) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(model->style().fontSize(), 30);
        EXPECT_EQ(field->text(), QStringLiteral("30"));
    }
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("48"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(model->document().selectedMark()->fontSize, 48);
    expectDiskMatchesModel();
}

TEST_F(EditorWindowTest, StatusBarShowsSizeHintAndUndoStateWhileTyping)
{
    // The label shows the fixture image's 400 × 300 size with a multiplication sign.
    EXPECT_EQ(window->findChild<QLabel *>(QStringLiteral("pixelSize"))->text(), QStringLiteral("400 × 300 px"));
    auto *hint = window->findChild<QLabel *>(QStringLiteral("hint"));
    QPushButton *undo = button(QStringLiteral("Undo"));
    EXPECT_EQ(hint->text(), EditorWindow::selectHint());
    EXPECT_FALSE(undo->isEnabled());

    model->chooseTool(Tool::text);
    click({40, 40});
    ASSERT_TRUE(canvas->isEditingTextInline());
    EXPECT_EQ(hint->text(), QStringLiteral("Ctrl+Return to finish · Esc to cancel"));
    // Undo is enabled while typing even though the capture's history is still empty.
    EXPECT_TRUE(undo->isEnabled()) << "undo stays available while typing";

    // The Undo button takes back typing and leaves the edit open.
    typeText(QStringLiteral("Typo"));
    // The Undo button removes the typed word but keeps the inline editor open and records nothing
    // in the capture's history.
    QTest::mouseClick(undo, Qt::LeftButton);
    ASSERT_TRUE(canvas->isEditingTextInline());
    EXPECT_EQ(canvas->textView()->document()->toPlainText(), QString());
    EXPECT_TRUE(model->document().history().undo.empty());

    // Clicking a toolbar button commits the text before the button acts.
    typeText(QStringLiteral("Typed"));
    // Pressing a toolbar button ends the edit and stores the typed text as a mark before the arrow
    // tool takes over, and the hint returns to the select hint.
    QTest::mouseClick(window->toolButton(Tool::arrow), Qt::LeftButton);
    EXPECT_FALSE(canvas->isEditingTextInline());
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_EQ(model->document().record().marks[0].text, QStringLiteral("Typed"));
    EXPECT_EQ(hint->text(), EditorWindow::selectHint());
    expectDiskMatchesModel();
}

TEST_F(EditorWindowTest, EditMenuGoesToTheFocusedWidget)
{
    auto *undo = window->findChild<QAction *>(QStringLiteral("undo"));
    ASSERT_TRUE(undo);
    addMark(MarkKind::rectangle, {{10, 10}, {80, 80}});
    addText({100, 100}, QStringLiteral("Note"), 150);
    // Double-clicking the text mark opens it for editing. The window's undo action then acts on
    // the editor's typing, so both marks survive.
    doubleClick({110, 110});
    ASSERT_TRUE(canvas->isEditingTextInline());
    typeText(QStringLiteral("s"));
    undo->trigger();
    EXPECT_EQ(canvas->textView()->document()->toPlainText(), QStringLiteral("Note"));
    EXPECT_EQ(model->document().record().marks.size(), 2u);

    // Escape closes the editor and hands focus back to the canvas, so the same action now undoes
    // the last capture change, which removes the text mark.
    QTest::keyClick(canvas->textView(), Qt::Key_Escape);
    ASSERT_TRUE(canvas->hasFocus());
    undo->trigger();
    EXPECT_EQ(model->document().record().marks.size(), 1u) << "with the canvas focused, undo edits the capture";
    expectDiskMatchesModel();
}

TEST_F(EditorWindowTest, CtrlCCopiesAndCtrlSExportsTheFinishedImage)
{
    addMark(MarkKind::arrow, {{10, 10}, {200, 150}}, 6);
    // The crop is set directly through the document, and the expected picture comes from the
    // Renderer with the same marks and crop.
    model->document().change([](CaptureRecord &record) { record.crop = QRectF(0, 0, 300, 200); });
    const QImage finished = *Renderer::image(model->document().original(), model->document().record().marks,
                                             model->document().record().crop);

    QTest::keyClick(canvas, Qt::Key_C, Qt::ControlModifier);
    // Both images go to RGB32 so that a difference in alpha format alone does not fail the
    // comparison.
    EXPECT_EQ(QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
              finished.convertToFormat(QImage::Format_RGB32));

    QString offeredFolder, offeredName;
    const QString target = dir.filePath(QStringLiteral("Downloads/Exported.JPG"));
    // The file chooser is replaced by a lambda that records the folder and name it is offered. It
    // returns a Downloads path with an upper-case .JPG extension.
    window->exporter().setFileChooser([&](const QString &folder, const QString &name) -> std::optional<QString> {
        offeredFolder = folder;
        offeredName = name;
        return target;
    });
    QTest::keyClick(canvas, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(offeredFolder, dir.filePath(QStringLiteral("Downloads")));
    EXPECT_EQ(offeredName, ExportName::proposed(model->document().record().title));
    EXPECT_FALSE(offeredName.contains(QLatin1Char(':'))) << "colons break exports to FAT drives and shares";
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first bytes are the JPEG start marker, and the image size equals the 300 × 200 crop.
    EXPECT_TRUE(file.read(3).startsWith("\xFF\xD8\xFF")) << "an upper-case JPG extension still writes JPEG";
    EXPECT_EQ(QImage(target).size(), QSize(300, 200));
}

// A Save As the window cannot carry out is shown in its alert, and nothing is written.
TEST_F(EditorWindowTest, ASaveAsFailureIsShownInTheAlert)
{
    // The chosen path lies directly in the temporary folder rather than in its Downloads folder.
    // Saving must raise exportFolderText both in the alert and as the model error, and must not
    // create the file.
    const QString elsewhere = dir.filePath(QStringLiteral("Elsewhere.png"));
    window->exporter().setFileChooser(
        [&](const QString &, const QString &) -> std::optional<QString> { return elsewhere; });
    window->save();
    QMessageBox *alert = window->findChild<QMessageBox *>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), EditorExport::exportFolderText);
    EXPECT_EQ(model->document().error(), EditorExport::exportFolderText);
    EXPECT_FALSE(QFile::exists(elsewhere));
}

TEST_F(EditorWindowTest, ErrorAlertClearsTheModelError)
{
    // Setting an error on the document alone makes the window open an alert. The alert is plain
    // text, so markup in a message is shown literally.
    model->document().setError(QStringLiteral("Please save exports in Downloads."));
    QMessageBox *alert = window->findChild<QMessageBox *>();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Tessaloom"));
    EXPECT_EQ(alert->text(), QStringLiteral("Please save exports in Downloads."));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // Dismissing the alert with Ok clears the model's error.
    QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(model->document().error().has_value());
}

} // namespace

namespace {

TEST_F(EditorWindowTest, TypingIsCommittedWhenTheWindowGoes)
{
    model->chooseTool(Tool::text);
    click({40, 40});
    typeText(QStringLiteral("Closed"));
    // Closing the window commits the open text. It also ends the model's editing state and writes
    // the mark to disk.
    window->close();
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_EQ(model->document().record().marks[0].text, QStringLiteral("Closed"));
    EXPECT_FALSE(model->isEditingText());
    expectDiskMatchesModel();

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    model->chooseTool(Tool::text);
    click({40, 200});
    typeText(QStringLiteral("Destroyed"));
    // Destroying the window while typing commits the text as well. The model can still settle and
    // undo with no canvas attached.
    window.reset();
    canvas = nullptr;
    ASSERT_EQ(model->document().record().marks.size(), 2u);
    EXPECT_EQ(model->document().record().marks[1].text, QStringLiteral("Destroyed"));
    expectDiskMatchesModel();
    model->settle(); // without a canvas the model still settles and steps back
    model->undo();
    EXPECT_EQ(model->document().record().marks.size(), 1u);
}

TEST_F(EditorWindowTest, CopySaveAsAndCloseRightAfterAnEditSeeTheNewPixels)
{
    // Noise does not compress, so the export is still being encoded and written when the
    // action right after the edit comes.
    window.reset();
    QImage noise(1600, 1000, QImage::Format_RGB32);
    QRandomGenerator random(5);
    // The fixed seed 5 gives the same noise on every run, and the 32-bit words fill every pixel of
    // the RGB32 image.
    random.fillRange(reinterpret_cast<quint32 *>(noise.bits()), noise.sizeInBytes() / 4);
    open(noise);
    // open may set up a fixture canvas again, so it is dropped here as in SetUp.
    ownCanvas.reset();

    const QString saveAs = dir.filePath(QStringLiteral("Downloads/Chosen.png"));
    struct Case {
        const char *name;
        std::function<void()> act;
        // What the action itself produced, when it produces a picture.
        std::function<QImage()> produced;
    };
    const Case cases[] = {
        {"copy", [&] { window->copy(); },
         [] { return QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32); }},
        {"save as", [&] { window->save(); }, [&] { return QImage(saveAs).convertToFormat(QImage::Format_ARGB32); }},
        {"close", [&] { window->close(); }, {}},
    };
    // step moves each case's blur to a new 300 px column at x = 400 × step. Each action then
    // follows an edit that changes pixels the earlier cases did not touch.
    int step = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<EditorWindow>(*model);
        canvas = window->canvas();
        window->show();
        window->exporter().setFileChooser(
            [&](const QString &, const QString &) -> std::optional<QString> { return saveAs; });
        ++step;
        addMark(MarkKind::blur, {{400.0 * step, 100}, {400.0 * step + 300, 800}});
        c.act();
        const QImage expected = expectedExport();
        // The file on disk must already hold the new blur right after the action, whatever the
        // action is.
        EXPECT_EQ(exportedNow().convertToFormat(QImage::Format_ARGB32), expected) << "a stale export on disk";
        // Only copy and save as produce a picture of their own; close has no produced function.
        if (c.produced) {
            EXPECT_EQ(c.produced(), expected);
        }
        EXPECT_FALSE(model->document().error().has_value());
        // A fresh window is built for each case and destroyed at the end of it.
        window.reset();
        canvas = nullptr;
    }
}

} // namespace

namespace {

// After Return in the font-size field the keyboard is the canvas's again: Ctrl+Z undoes
// the size change and Delete removes the selected text.
TEST_F(EditorWindowTest, ReturnInTheFontSizeFieldHandsTheKeyboardBack)
{
    const Mark text = addText({20, 20}, QStringLiteral("Size"), 120, 30);
    model->select(text);
    auto *field = window->findChild<QLineEdit *>(QStringLiteral("fontSizeField"));
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("48"));
    // Return applies 48 to the selected text and must put keyboard focus back on the canvas.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(model->document().selectedMark()->fontSize, 48);
    EXPECT_EQ(QApplication::focusWidget(), canvas);

    // The keys go to whichever widget has focus, so they only reach the capture if the canvas
    // really took focus back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model->document().record().marks[0].fontSize, 30);
    // The mark is selected again before Delete, because Delete removes the selection.
    model->select(model->document().record().marks[0]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    EXPECT_TRUE(model->document().record().marks.empty());
    expectDiskMatchesModel();
}

} // namespace
