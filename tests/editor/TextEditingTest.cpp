// SPDX-License-Identifier: GPL-3.0-or-later
#include "EditorFixture.h"

#include "annotation/TextLayout.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QTextBlock>
#include <QTextLayout>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

using TextEditingTest = EditorFixture;

// Tests inline text editing on the fixture's canvas: new text boxes, commit and cancel, undo while
// typing, the height limit, the clipboard, input methods and painting. Each test opens an image or
// uses the fixture's default one, shows the canvas, and works through fixture helpers and Qt Test
// key clicks sent to the canvas's text view. Results are read from the canvas's preview mark while
// editing, and from the stored record, the undo history and the disk once the edit is committed or
// cancelled. editedText returns the live editor's plain text, or an empty string when no text view
// exists.
QString editedText(const AnnotationCanvas &canvas)
{
    return canvas.textView() ? canvas.textView()->document()->toPlainText() : QString();
}

TEST_F(TextEditingTest, NewTextBoxWidthsAndPlacement)
{
    open(QSize(300, 200));
    showCanvas();
    struct Case {
        QPointF from, to;
        QPointF origin;
        double width;
    };
    // In a 300-wide image, a 2-point drag counts as a click and gets the default 240, a 100-point
    // drag sets the width to 100, and a 10-point drag is raised to 24. A click at x 200 is moved
    // left to x 60 (300 − 240) so the box fits.
    const Case cases[] = {
        {{10, 10}, {10, 10}, {10, 10}, 240}, // a click: the default width
        {{10, 10}, {12, 40}, {10, 10}, 240}, // narrower than four view points: a click
        {{10, 10}, {110, 40}, {10, 10}, 100}, // a drag sets the width
        {{10, 10}, {20, 40}, {10, 10}, 24}, // never narrower than 24
        {{200, 30}, {200, 30}, {60, 30}, 240}, // shifted left to fit
    };
    for (const Case &c : cases) {
        model->chooseTool(Tool::text);
        dragMouse(c.from, c.to);
        ASSERT_TRUE(canvas->isEditingTextInline());
        const Mark draft = *canvas->preview();
        EXPECT_TRUE(exactlyEqual(draft.points.front(), c.origin)) << c.from.x() << " to " << c.to.x();
        EXPECT_EQ(draft.textBoxWidth, c.width);
        EXPECT_TRUE(model->isEditingText());
        // Escape cancels each new box, so neither marks nor history steps remain.
        QTest::keyClick(canvas->textView(), Qt::Key_Escape);
        EXPECT_FALSE(canvas->isEditingTextInline());
    }
    EXPECT_TRUE(model->document().record().marks.empty());
    EXPECT_TRUE(model->document().history().undo.empty());
}

TEST_F(TextEditingTest, TypedTextIsCommittedByAClickOutsideAndEmptyTextAddsNothing)
{
    showCanvas();
    model->chooseTool(Tool::text);
    click({50, 50});
    ASSERT_TRUE(canvas->isEditingTextInline());
    // A click outside the empty new box closes it without adding a mark or an undo step.
    click({300, 250});
    EXPECT_FALSE(canvas->isEditingTextInline());
    EXPECT_TRUE(model->document().record().marks.empty());
    EXPECT_TRUE(model->document().history().undo.empty()) << "an empty new text records nothing";

    model->chooseTool(Tool::text);
    click({50, 50});
    typeText(QStringLiteral("Hello"));
    // Plain Return inserts a line break rather than committing.
    QTest::keyClick(canvas->textView(), Qt::Key_Return);
    typeText(QStringLiteral("world "));
    click({300, 250});
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    const Mark &mark = model->document().record().marks[0];
    EXPECT_EQ(mark.text, QStringLiteral("Hello\nworld ")) << "whitespace is kept";
    // The committed mark has the default width 240 and size 24, and committing switches the tool
    // back to select.
    EXPECT_EQ(mark.textBoxWidth, 240);
    EXPECT_EQ(mark.fontSize, 24);
    EXPECT_EQ(model->document().history().undo.size(), 1u);
    EXPECT_EQ(model->style().tool(), Tool::select);
    EXPECT_FALSE(model->isEditingText());
    expectDiskMatchesModel();

    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(model->document().record().marks.empty()) << "after committing, undo takes the whole edit back";
}

TEST_F(TextEditingTest, EmptiedTextRemovesTheMarkAndSpacesCountAsEmpty)
{
    // The first pass empties the text; the second leaves only spaces and a line break, which
    // counts as empty too.
    for (const QString &replacement : {QString(), QStringLiteral("  \n ")}) {
        open(QSize(400, 300));
        showCanvas();
        const Mark text = addText({40, 40}, QStringLiteral("Old words"), 200);
        doubleClick({60, 50});
        ASSERT_TRUE(canvas->isEditingTextInline());
        QTest::keyClick(canvas->textView(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(canvas->textView(), Qt::Key_Backspace);
        typeText(replacement);
        // Ctrl+Return commits. An empty or whitespace-only result deletes the mark as one undo
        // step after the one that added it, and clears the selection.
        QTest::keyClick(canvas->textView(), Qt::Key_Return, Qt::ControlModifier);
        EXPECT_FALSE(canvas->isEditingTextInline());
        EXPECT_TRUE(model->document().record().marks.empty());
        EXPECT_EQ(model->document().history().undo.size(), 2u) << "adding, then one step for the removal";
        EXPECT_FALSE(model->document().selected().has_value());
        expectDiskMatchesModel();
    }
}

TEST_F(TextEditingTest, OpeningAndClosingWithoutTypingChangesNothing)
{
    showCanvas();
    const Mark text = addText({40, 40}, QStringLiteral("Free text"));
    for (Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        // The first pass cancels with Escape and the second commits with Ctrl+Return. Neither may
        // change the mark, add history or drop the selection.
        const Qt::Key key = modifiers ? Qt::Key_Return : Qt::Key_Escape;
        doubleClick({50, 50});
        ASSERT_TRUE(canvas->isEditingTextInline());
        // A text mark added without a width is given a box width while it is edited.
        EXPECT_TRUE(canvas->preview()->textBoxWidth.has_value()) << "free text is boxed while edited";
        QTest::keyClick(canvas->textView(), key, modifiers);
        EXPECT_FALSE(canvas->isEditingTextInline());
        EXPECT_TRUE(model->document().record().marks[0] == text);
        EXPECT_EQ(model->document().history().undo.size(), 1u);
        EXPECT_EQ(model->document().selected(), text.id);
    }
}

TEST_F(TextEditingTest, UndoWhileTypingTouchesOnlyTheTypedText)
{
    showCanvas();
    addText({40, 40}, QStringLiteral("Keep"), 200);
    addMark(MarkKind::rectangle, {{200, 200}, {300, 280}});
    doubleClick({50, 50});
    ASSERT_TRUE(canvas->isEditingTextInline());
    typeText(QStringLiteral(" this"));
    ASSERT_EQ(editedText(*canvas), QStringLiteral("Keep this"));

    // Ctrl+Z in the editor removes only the typed " this". Both marks and the two history steps
    // stay, and no redo step is recorded.
    QTest::keyClick(canvas->textView(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editedText(*canvas), QStringLiteral("Keep"));
    EXPECT_EQ(model->document().record().marks.size(), 2u);
    EXPECT_EQ(model->document().history().undo.size(), 2u);
    EXPECT_TRUE(model->document().history().redo.empty());

    // The model forwards its own undo and redo to the text while it is edited.
    model->redo();
    EXPECT_EQ(editedText(*canvas), QStringLiteral("Keep this"));
    model->undo();
    EXPECT_EQ(editedText(*canvas), QStringLiteral("Keep"));
    EXPECT_EQ(model->document().history().undo.size(), 2u);
    EXPECT_TRUE(canvas->isEditingTextInline());
}

TEST_F(TextEditingTest, TypingThatWouldOutgrowTheImageIsRefusedAndTheBoxMovesUp)
{
    open(QSize(300, 120));
    showCanvas();
    // The image is 120 high, the font is 24 and the box starts at y 80. Each new line either moves
    // the box up or is refused, so the box never reaches past the bottom edge.
    model->style().setFontSize(24);
    model->chooseTool(Tool::text);
    click({20, 80});
    ASSERT_TRUE(canvas->isEditingTextInline());
    typeText(QStringLiteral("a"));
    double lastY = canvas->preview()->points.front().y();
    QString accepted = QStringLiteral("a");
    for (int line = 0; line < 10; ++line) {
        QTest::keyClick(canvas->textView(), Qt::Key_Return);
        typeText(QStringLiteral("b"));
        const Mark draft = *canvas->preview();
        const QSizeF size = TextLayout::size(draft);
        ASSERT_LE(size.height(), 120) << "never taller than the image";
        ASSERT_GE(draft.points.front().y(), 0);
        // The 1e-9 allows for floating-point rounding when the box sits flush with the bottom
        // edge.
        EXPECT_LE(draft.points.front().y() + size.height(), 120.0 + 1e-9) << "the box stays inside the image";
        EXPECT_LE(draft.points.front().y(), lastY);
        lastY = draft.points.front().y();
    }
    const QString text = editedText(*canvas);
    EXPECT_LT(text.count(QLatin1Char('\n')), 10) << "further lines are refused";
    EXPECT_LT(lastY, 80) << "the box moved up as it grew";
    // The longer copy has one more line than the editor accepted. It must be taller than 120,
    // which shows the refusal was caused only by the height limit.
    Mark longer = *canvas->preview();
    longer.text += QStringLiteral("\nb");
    EXPECT_GT(TextLayout::size(longer).height(), 120) << "refused only because the next line would not fit";
    // A click far from the box at (250, 10) commits the accepted text unchanged.
    click({250, 10});
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_EQ(model->document().record().marks[0].text, text);
    expectDiskMatchesModel();
}

TEST_F(TextEditingTest, ClipboardWhileTypingIsPlainTextOnly)
{
    showCanvas();
    model->chooseTool(Tool::text);
    click({50, 50});
    typeText(QStringLiteral("copy me"));
    // Two Shift+Left presses select the last two characters, "me".
    QTest::keyClick(canvas->textView(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(canvas->textView(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(canvas->textView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("me")) << "Ctrl+C copies the selected text";
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());

    auto *styled = new QMimeData;
    styled->setHtml(QStringLiteral("<b style='color:blue;font-size:40px'>bold</b>"));
    styled->setText(QStringLiteral("bold"));
    // The clipboard takes ownership of the mime data, which carries styled HTML alongside plain
    // text; the paste must insert only the plain text.
    QGuiApplication::clipboard()->setMimeData(styled);
    QTest::keyClick(canvas->textView(), Qt::Key_End);
    QTest::keyClick(canvas->textView(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editedText(*canvas), QStringLiteral("copy mebold"));
    QTest::keyClick(canvas->textView(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    const Mark &mark = model->document().record().marks[0];
    EXPECT_EQ(mark.text, QStringLiteral("copy mebold"));
    // The pasted part looks like the rest: the canvas draws the stored mark like the export.
    expectDiskMatchesModel();
}

} // namespace

namespace {

// The stored text is not drawn under the inline editor, or deleting typed characters
// would leave them showing.
TEST_F(TextEditingTest, StoredTextIsHiddenWhileEdited)
{
    showCanvas();
    const Mark text = addText({60, 60}, QStringLiteral("MMMMMM"), 200, 30);
    doubleClick({70, 70});
    ASSERT_TRUE(canvas->isEditingTextInline());
    QTest::keyClick(canvas->textView(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(canvas->textView(), Qt::Key_Backspace);
    canvas->repaint();
    // Select-all and Backspace have emptied the editor, so the stored "MMMMMM" must not show
    // through.
    const QImage shown = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Inside the box, clear of its outline and of the caret at its left edge.
    const QRect inside = AnnotationGeometry::frame(text).toAlignedRect().adjusted(4, 2, -2, -2);
    // The image is drawn 20 px in from the canvas's corner, so the grabbed area is shifted by (20,
    // 20) before it is compared with the unannotated original.
    EXPECT_EQ(shown.copy(inside.translated(20, 20)),
              model->document().original().copy(inside).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(model->document().record().marks[0].text, QStringLiteral("MMMMMM"))
        << "nothing is stored before the commit";
}

} // namespace

namespace {

TEST_F(TextEditingTest, InputMethodCompositionIsShownThenCommitted)
{
    showCanvas();
    model->chooseTool(Tool::text);
    click({50, 50});
    typeText(QStringLiteral("caf"));
    // The preedit string, e followed by a combining acute, shows in the block layout's preedit
    // area but is not yet part of the document text.
    QInputMethodEvent composing(QStringLiteral("e\u0301"), {});
    QApplication::sendEvent(canvas->textView(), &composing);
    EXPECT_EQ(canvas->textView()->textCursor().block().layout()->preeditAreaText(), QStringLiteral("e\u0301"));
    EXPECT_EQ(editedText(*canvas), QStringLiteral("caf")) << "composition is not text yet";

    QInputMethodEvent committed;
    // Committing the single precomposed é clears the preedit and appends it after "caf".
    committed.setCommitString(QStringLiteral("\u00e9"));
    QApplication::sendEvent(canvas->textView(), &committed);
    EXPECT_TRUE(canvas->textView()->textCursor().block().layout()->preeditAreaText().isEmpty());
    QTest::keyClick(canvas->textView(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    EXPECT_EQ(model->document().record().marks[0].text, QStringLiteral("caf\u00e9"));
}

} // namespace

namespace {

// Letters typed outside the crop are darkened like everything else there, exactly as
// they look once committed.
TEST_F(TextEditingTest, TextTypedOutsideTheCropIsShaded)
{
    showCanvas();
    // The crop covers only (200, 150) to (350, 250), so the text placed at (20, 40) lies wholly in
    // the shaded area.
    model->document().change([](CaptureRecord &record) { record.crop = QRectF(200, 150, 150, 100); });
    model->chooseTool(Tool::text);
    click({20, 40});
    typeText(QStringLiteral("MMMM"));
    canvas->repaint();
    const QImage typing = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QTest::keyClick(canvas->textView(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(model->document().record().marks.size(), 1u);
    // Clearing the selection keeps a selection frame out of the committed grab, so the two grabs
    // differ only in how the letters are drawn.
    model->select(std::nullopt);
    canvas->repaint();
    const QImage committed = canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // The letters, clear of the box's outline and of the caret after the last one.
    Mark letters = model->document().record().marks[0];
    // Without a box width the frame hugs the typed letters instead of the 240-wide box.
    letters.textBoxWidth.reset();
    const QRect inside = AnnotationGeometry::frame(letters).toAlignedRect().adjusted(2, 2, -6, -2).translated(20, 20);
    int worst = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb a = typing.pixel(x, y), b = committed.pixel(x, y);
            // The difference per pixel is the sum of the red, green and blue differences, and the
            // worst one may be at most 6. This tolerates small anti-aliasing differences while
            // still catching unshaded letters.
            worst = std::max(worst, std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b))
                                        + std::abs(qBlue(a) - qBlue(b)));
        }
    }
    EXPECT_LE(worst, 6);
}

} // namespace

namespace {

// Lines typed after the box reached the image height are refused, not run on into its
// last line; deleting makes room again.
TEST_F(TextEditingTest, TypingAfterAFullBoxIsRefusedNotRunOn)
{
    open(QSize(300, 120));
    showCanvas();
    model->chooseTool(Tool::text);
    click({20, 80});
    // Six one-letter lines are typed as one string into a box starting at y 80 in a 120-high
    // image. Only some lines fit, and "f" must not appear.
    typeText(QStringLiteral("a\nb\nc\nd\ne\nf"));
    const QString full = editedText(*canvas);
    EXPECT_TRUE(full.startsWith(QStringLiteral("a\nb\nc\n"))) << full.toStdString();
    EXPECT_FALSE(full.contains(QLatin1Char('f'))) << "lines beyond the image are refused: " << full.toStdString();
    const QStringList lines = full.split(QLatin1Char('\n'));
    // A refused line break must not let the following letters run onto the last line, so that line
    // holds just one character.
    EXPECT_EQ(lines.back().size(), 1) << "the last line holds only its own letter: " << full.toStdString();

    // Backspace frees room, so the next letter is judged against the new height and accepted.
    QTest::keyClick(canvas->textView(), Qt::Key_Backspace);
    typeText(QStringLiteral("z"));
    EXPECT_TRUE(editedText(*canvas).endsWith(QLatin1Char('z'))) << "after a deletion typing is judged afresh";
}

} // namespace
