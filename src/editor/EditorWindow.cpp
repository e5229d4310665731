// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorWindow.h"

#include "editor/AnnotationCanvas.h"
#include "editor/ColorWell.h"
#include "editor/EditorModel.h"
#include "editor/ExportName.h"
#include "editor/FontSizeScrubber.h"
#include "editor/InlineTextView.h"
#include "editor/ToolIcons.h"
#include "storage/FontSizeFormat.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tessaloom {
namespace {

// Stroke widths are kept in tenths of a pixel on the slider.
constexpr int widthSteps = 10;

// Returns a new, unparented sunken line; adding it to a layout gives it a parent. The window uses
// horizontal ones between the toolbar, the canvas and the status bar, and a vertical one between
// the tool buttons and the style controls.
QFrame *divider(QFrame::Shape shape)
{
    auto *line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The palette's placeholder-text colour serves as the muted colour for the status captions and as
// the second colour of the tool icons.
QColor secondaryColor(const QPalette &palette) { return palette.color(QPalette::PlaceholderText); }

// The Edit menu's commands that the inline text editor and a line edit both take; false
// for any other command.
template <typename Editor>
bool editText(Editor &editor, const QString &name)
{
    // Only the six names below are handled; "delete" and "save" fall through to false, so the
    // caller decides what they mean for its kind of editor. For example, "selectAll" on a line
    // edit selects its whole text and returns true.
    if (name == QLatin1String("undo"))
        editor.undo();
    else if (name == QLatin1String("redo"))
        editor.redo();
    else if (name == QLatin1String("cut"))
        editor.cut();
    else if (name == QLatin1String("copy"))
        editor.copy();
    else if (name == QLatin1String("paste"))
        editor.paste();
    else if (name == QLatin1String("selectAll"))
        editor.selectAll();
    else
        return false;
    return true;
}

// Which commands a text editor can take now.
std::map<QString, bool> textCommands(bool undo, bool redo, bool selection, bool canPaste, bool hasText)
{
    // Cut, copy and delete all depend on the selection, and Select All depends on there being any
    // text. "save" is absent here because updateEditMenu enables it for every focus.
    return {{QStringLiteral("undo"), undo},        {QStringLiteral("redo"), redo},
            {QStringLiteral("cut"), selection},    {QStringLiteral("copy"), selection},
            {QStringLiteral("paste"), canPaste},   {QStringLiteral("delete"), selection},
            {QStringLiteral("selectAll"), hasText}};
}

} // namespace

// The canvas fills its background with the window's Dark colour, so the area around the image
// differs from the toolbar and the status bar; without autoFillBackground the palette change would
// not be painted.
EditorWindow::EditorWindow(EditorModel &model, QWidget *parent) : QMainWindow(parent), model_(model), export_(model)
{
    setWindowTitle(model.document().record().title);
    setMinimumSize(1040, 500);

    canvas_ = new AnnotationCanvas(model);
    canvas_->setAutoFillBackground(true);
    QPalette background = canvas_->palette();
    background.setColor(QPalette::Window, palette().color(QPalette::Dark));
    canvas_->setPalette(background);

    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The canvas is the only widget with stretch 1, so it takes all the height the toolbar, the
    // two dividers and the status bar leave over.
    layout->addWidget(makeToolbar());
    layout->addWidget(divider(QFrame::HLine));
    layout->addWidget(canvas_, 1);
    layout->addWidget(divider(QFrame::HLine));
    layout->addWidget(makeStatusBar());
    setCentralWidget(central);
    // Built after the toolbar and the status bar, so the tab-order pass below only sees those
    // widgets.
    makeEditMenu();

    // Keyboard order: the toolbar left to right, the canvas, then the status bar.
    QWidget *previous = nullptr;
    // The children come in creation order, which is the toolbar left to right. The canvas and its
    // children (the inline text view) are skipped, as is every widget of the status row; they are
    // chained explicitly after the loop.
    for (QWidget *widget : central->findChildren<QWidget *>()) {
        if (!(widget->focusPolicy() & Qt::TabFocus) || widget == canvas_ || widget->parentWidget() == canvas_)
            continue;
        if (widget->parentWidget() && widget->parentWidget()->objectName() == QLatin1String("statusRow"))
            continue;
        if (previous)
            setTabOrder(previous, widget);
        previous = widget;
    }
    if (previous)
        setTabOrder(previous, canvas_);
    // After the canvas, the keyboard goes to Reset Crop, Undo and Redo. The labels in the status
    // row take no focus.
    setTabOrder(canvas_, resetCrop_);
    setTabOrder(resetCrop_, undo_);
    setTabOrder(undo_, redo_);

    // The lambda captures this, so the destructor clears the chooser before the window's widgets
    // go away.
    export_.setFileChooser(
        [this](const QString &folder, const QString &name) { return chooseExportFile(folder, name); });
    // Shortcuts on the canvas reach the same copy and save as the toolbar buttons, and their
    // errors are reported the same way.
    connect(canvas_, &AnnotationCanvas::copyRequested, this, &EditorWindow::copy);
    connect(canvas_, &AnnotationCanvas::saveRequested, this, &EditorWindow::save);

    EditorDocument &document = model.document();
    // Every change to the record, the selection, the history, the tool, the style or the editing
    // state redraws all controls at once through refresh.
    for (auto signal :
         {&EditorDocument::recordChanged, &EditorDocument::selectionChanged, &EditorDocument::historyChanged})
        connect(&document, signal, this, &EditorWindow::refresh);
    for (auto signal : {&EditorStyle::toolChanged, &EditorStyle::styleChanged})
        connect(&model.style(), signal, this, &EditorWindow::refresh);
    for (auto signal : {&EditorModel::editingTextChanged, &EditorModel::usesTextStyleChanged})
        connect(&model, signal, this, &EditorWindow::refresh);
    connect(&document, &EditorDocument::errorChanged, this, &EditorWindow::showError);
    // Fills the controls with the style and the document before the window is first shown.
    refresh();
    canvas_->setFocus();
}

// The order matters. Settling commits the gesture or text edit while the controls can still
// refresh. The window is then disconnected from the model so that finishExport's changes cannot
// call refresh. The file chooser is cleared so the export never opens a dialog on this window.
EditorWindow::~EditorWindow()
{
    // Settled while the controls still exist: the commit refreshes them.
    model_.settle();
    disconnect(&model_, nullptr, this, nullptr);
    disconnect(&model_.document(), nullptr, this, nullptr);
    disconnect(&model_.style(), nullptr, this, nullptr);
    export_.setFileChooser(nullptr);
    // Whoever looks at the export next (the history, a file manager) sees this window's
    // last edit.
    model_.finishExport();
    // Controls going away still signal (the font-size field finishes editing when it loses
    // the keyboard); none of that may reach this half-destroyed window.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

// Returns none when the dialog is cancelled, returns no file, returns an empty name, or when the
// user declines to replace a file that the dialog did not ask about.
std::optional<QString> EditorWindow::chooseExportFile(const QString &folder, const QString &name)
{
    const QString png = tr("PNG image (*.png)");
    const QString jpeg = tr("JPEG image (*.jpg *.jpeg)");
    QFileDialog dialog(this, tr("Save As"), QDir(folder).filePath(name), png + QStringLiteral(";;") + jpeg);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without a suffix takes the one of the chosen type before the dialog
    // asks about replacing an existing file.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    // Picking the JPEG filter switches the default suffix to jpg, and any other filter switches it
    // back to png. For example, "shot" with the JPEG filter becomes "shot.jpg" before the dialog
    // checks whether that file exists.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &filter) {
        dialog.setDefaultSuffix(filter == jpeg ? QStringLiteral("jpg") : QStringLiteral("png"));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty())
        return std::nullopt;
    // The format follows the chosen filter, not the typed name, and ExportName::completed may then
    // change the path to match it.
    const ExportName::Format format =
        dialog.selectedNameFilter() == jpeg ? ExportName::Format::jpeg : ExportName::Format::png;
    const QString path = ExportName::completed(chosen, format);
    // The dialog only adds a suffix to a name without any dot; a suffix added here names
    // a file the dialog did not ask about.
    if (path != chosen && QFileInfo::exists(path)
        && QMessageBox::question(this, QStringLiteral("Tessaloom"),
                                 tr("“%1” already exists. Do you want to replace it?").arg(QFileInfo(path).fileName()))
               != QMessageBox::Yes)
        return std::nullopt;
    return path;
}

// Shown in the status bar while isEditingText is true; selectHint is shown otherwise.
QString EditorWindow::typingHint() { return tr("Ctrl+Return to finish · Esc to cancel"); }

QString EditorWindow::selectHint() { return tr("Select to move or resize · Double-click text to edit"); }

// Success shows nothing. A failure becomes the document's error, which errorChanged turns into an
// alert through showError.
void EditorWindow::copy() { report(export_.copy()); }

void EditorWindow::save() { report(export_.save()); }

void EditorWindow::report(const Result<void> &result)
{
    if (!result)
        model_.document().setError(result.error().description);
}

// Null for a tool that has no button, so callers must check the result.
QToolButton *EditorWindow::toolButton(Tool tool) const
{
    const auto it = toolButtons_.find(tool);
    return it == toolButtons_.end() ? nullptr : it->second;
}

QWidget *EditorWindow::makeToolbar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);

    // The icons are drawn once, in the palette's colours at construction; a later palette change
    // does not redraw them.
    const QColor accent = palette().color(QPalette::Highlight);
    const QColor secondary = secondaryColor(palette());
    // One checkable button per tool. Its checked state is owned by refresh, not by the click.
    for (const Tool tool : Tool::all()) {
        const char *label = tool.label();
        auto *button = new QToolButton;
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(ToolIcons::icon(toolName(tool), accent, secondary));
        button->setIconSize(QSize(24, 24));
        button->setToolTip(tr(label));
        button->setAccessibleName(tr(label));
        // Tab-only focus, so clicking a button leaves the keyboard where it was.
        button->setFocusPolicy(Qt::TabFocus);
        connect(button, &QToolButton::clicked, this, [this, tool] {
            model_.chooseTool(tool);
            // Choosing a tool hands the keyboard to the canvas.
            canvas_->takeFocus();
            // Clicking the checked button unchecks it, and choosing the same tool again emits no
            // toolChanged. This call checks it again.
            refresh();
        });
        toolButtons_[tool] = button;
        row->addWidget(button);
    }

    auto *line = divider(QFrame::VLine);
    line->setFixedHeight(24);
    row->addWidget(line);

    colorWell_ = new ColorWell;
    colorWell_->setFocusPolicy(Qt::TabFocus);
    // A chosen colour only changes the style for new marks. It reaches a selected mark only
    // through Apply Style.
    connect(colorWell_, &ColorWell::colorChosen, this, [this](const QColor &color) { model_.style().setColor(color); });
    row->addWidget(colorWell_);

    // The scrubber, the field and the slider are shown together, in place of the width slider,
    // when the model says the text style applies.
    textStyle_ = new QWidget;
    auto *textRow = new QHBoxLayout(textStyle_);
    textRow->setContentsMargins(0, 0, 0, 0);
    textRow->setSpacing(8);
    scrubber_ = new FontSizeScrubber(model_);
    textRow->addWidget(scrubber_);
    fontSizeField_ = new QLineEdit;
    fontSizeField_->setObjectName(QStringLiteral("fontSizeField"));
    fontSizeField_->setFixedWidth(42);
    fontSizeField_->setAlignment(Qt::AlignRight);
    fontSizeField_->setAccessibleName(tr("Font size"));
    fontSizeField_->setToolTip(tr("Font size"));
    // editingFinished fires both on Return and when the field loses the keyboard, so both commit
    // the typed size.
    connect(fontSizeField_, &QLineEdit::editingFinished, this, &EditorWindow::commitFontSizeField);
    textRow->addWidget(fontSizeField_);
    fontSizeSlider_ = new QSlider(Qt::Horizontal);
    fontSizeSlider_->setObjectName(QStringLiteral("fontSizeSlider"));
    fontSizeSlider_->setRange(FontSizeFormat::minimum, FontSizeFormat::maximum);
    fontSizeSlider_->setSingleStep(1);
    fontSizeSlider_->setFixedWidth(70);
    fontSizeSlider_->setToolTip(tr("Drag to change the selected text size"));
    fontSizeSlider_->setAccessibleName(tr("Font size"));
    // A drag from press to release is one adjustment: press begins it, each value updates the
    // size, and release ends it, so the whole drag is one undo step.
    connect(fontSizeSlider_, &QSlider::sliderPressed, this, [this] { model_.beginFontSizeAdjustment(); });
    connect(fontSizeSlider_, &QSlider::valueChanged, this, [this](int value) {
        // refresh sets the slider's value programmatically. Without this guard that value would
        // come back as a user change and start an adjustment of its own.
        if (refreshing_)
            return;
        model_.updateFontSize(value);
        // A step by keyboard or wheel is a whole adjustment of its own.
        if (!fontSizeSlider_->isSliderDown())
            model_.endFontSizeAdjustment();
    });
    connect(fontSizeSlider_, &QSlider::sliderReleased, this, [this] { model_.endFontSizeAdjustment(); });
    textRow->addWidget(fontSizeSlider_);
    row->addWidget(textStyle_);

    widthSlider_ = new QSlider(Qt::Horizontal);
    widthSlider_->setObjectName(QStringLiteral("widthSlider"));
    // The range is 20 to 160 tenths, which is 2 to 16 pixels. A width of 4.5 sits at 45, and the
    // default width of 4.0 sits at 40.
    widthSlider_->setRange(2 * widthSteps, 16 * widthSteps);
    widthSlider_->setFixedWidth(70);
    widthSlider_->setToolTip(tr("Stroke width"));
    widthSlider_->setAccessibleName(tr("Stroke width"));
    connect(widthSlider_, &QSlider::valueChanged, this, [this](int value) {
        // setWidth ignores an unchanged value, so dragging back and forth over one position emits
        // nothing.
        if (!refreshing_)
            model_.style().setWidth(double(value) / widthSteps);
    });
    row->addWidget(widthSlider_);

    applyStyle_ = new QPushButton(tr("Apply Style"));
    applyStyle_->setToolTip(tr("Apply current color and size to the selected annotation"));
    applyStyle_->setFocusPolicy(Qt::TabFocus);
    // Applies the toolbar's colour and size to the selected mark; refresh enables the button only
    // while something is selected.
    connect(applyStyle_, &QPushButton::clicked, this, [this] { model_.applyStyle(); });
    row->addWidget(applyStyle_);

    delete_ = new QToolButton;
    delete_->setIcon(ToolIcons::icon(QStringLiteral("trash"), palette().color(QPalette::ButtonText),
                                     palette().color(QPalette::ButtonText)));
    delete_->setIconSize(QSize(24, 24));
    delete_->setAutoRaise(true);
    delete_->setToolTip(tr("Delete selected annotation"));
    delete_->setAccessibleName(tr("Delete"));
    delete_->setFocusPolicy(Qt::TabFocus);
    connect(delete_, &QToolButton::clicked, this, [this] { model_.remove(); });
    row->addWidget(delete_);

    row->addSpacing(4);
    row->addStretch(1);

    // Copies the exported image. While text is typed, Ctrl+C goes to the inline editor through the
    // Edit menu's routing instead.
    auto *copy = new QPushButton(tr("Copy"));
    copy->setToolTip(tr("Copy the finished image. While typing, Ctrl+C copies selected text."));
    copy->setFocusPolicy(Qt::TabFocus);
    connect(copy, &QPushButton::clicked, this, &EditorWindow::copy);
    row->addWidget(copy);

    auto *save = new QPushButton(tr("Save As…"));
    save->setFocusPolicy(Qt::TabFocus);
    connect(save, &QPushButton::clicked, this, &EditorWindow::save);
    row->addWidget(save);
    return bar;
}

QWidget *EditorWindow::makeStatusBar()
{
    auto *bar = new QWidget;
    // The tab-order pass in the constructor recognises the status row's widgets by this name.
    bar->setObjectName(QStringLiteral("statusRow"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 10, 10, 10);

    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, secondaryColor(palette()));
    const QSize size = model_.document().original().size();
    // The size is that of the original image, not of the crop, and is set once.
    auto *pixels = new QLabel(tr("%1 × %2 px").arg(size.width()).arg(size.height()));
    pixels->setObjectName(QStringLiteral("pixelSize"));
    pixels->setTextFormat(Qt::PlainText);
    pixels->setPalette(secondary);
    row->addWidget(pixels);

    hint_ = new QLabel;
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setTextFormat(Qt::PlainText);
    hint_->setPalette(secondary);
    QFont caption = hint_->font();
    // The hint is set in a caption size, 85% of the label's default font.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    hint_->setFont(caption);
    row->addWidget(hint_);

    resetCrop_ = new QPushButton(tr("Reset Crop"));
    resetCrop_->setFocusPolicy(Qt::TabFocus);
    connect(resetCrop_, &QPushButton::clicked, this, &EditorWindow::resetCrop);
    row->addWidget(resetCrop_);
    row->addStretch(1);

    undo_ = new QPushButton(tr("Undo"));
    undo_->setFocusPolicy(Qt::TabFocus);
    // While text is typed, the model sends undo and redo to the inline editor's own history. These
    // buttons carry the canvas's keepsTextEditing property for that case.
    undo_->setProperty(AnnotationCanvas::keepsTextEditing, true);
    connect(undo_, &QPushButton::clicked, this, [this] { model_.undo(); });
    row->addWidget(undo_);
    redo_ = new QPushButton(tr("Redo"));
    redo_->setFocusPolicy(Qt::TabFocus);
    redo_->setProperty(AnnotationCanvas::keepsTextEditing, true);
    connect(redo_, &QPushButton::clicked, this, [this] { model_.redo(); });
    row->addWidget(redo_);
    return bar;
}

void EditorWindow::makeEditMenu()
{
    editMenu_ = menuBar()->addMenu(tr("&Edit"));
    struct Item {
        QString name;
        QString title;
        QKeySequence keys;
    };
    const Item items[] = {
        {QStringLiteral("undo"), tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {QStringLiteral("redo"), tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {QString(), QString(), {}},
        {QStringLiteral("save"), tr("Save As…"), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {QStringLiteral("cut"), tr("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X)},
        {QStringLiteral("copy"), tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C)},
        {QStringLiteral("paste"), tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V)},
        {QStringLiteral("delete"), tr("Delete"), QKeySequence(Qt::Key_Delete)},
        {QStringLiteral("selectAll"), tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    // An item with an empty name becomes a separator. Every other item becomes an action, keyed by
    // its name, that the router and updateEditMenu look up.
    for (const Item &item : items) {
        if (item.name.isEmpty()) {
            editMenu_->addSeparator();
            continue;
        }
        QAction *action = editMenu_->addAction(item.title);
        action->setShortcut(item.keys);
        action->setObjectName(item.name);
        editActions_[item.name] = action;
    }

    // Each command goes to the widget that has the keyboard: the inline text editor and
    // the font-size field edit their own text, everything else in the window edits the
    // capture.
    const auto route = [this](const QString &name) {
        QWidget *focus = QApplication::focusWidget();
        // Save As acts on the capture whatever has the keyboard, so Ctrl+S works while typing too.
        if (name == QLatin1String("save")) {
            save();
        } else if (auto *text = qobject_cast<InlineTextView *>(focus)) {
            // editText has no "delete", so deleting in the inline editor inserts an empty string,
            // which removes the selected text.
            if (!editText(*text, name) && name == QLatin1String("delete"))
                text->insert(QString());
        } else if (auto *field = qobject_cast<QLineEdit *>(focus)) {
            // QLineEdit::del removes the selected text, or the character after the cursor when
            // nothing is selected.
            if (!editText(*field, name) && name == QLatin1String("delete"))
                field->del();
        } else if (name == QLatin1String("undo")) {
            model_.undo();
        } else if (name == QLatin1String("redo")) {
            model_.redo();
        } else if (name == QLatin1String("copy")) {
            copy();
        } else if (name == QLatin1String("delete")) {
            model_.remove();
        }
    };
    // The name is copied into the lambda because a structured binding cannot be captured by a
    // lambda before C++20.
    for (const auto &[name, action] : editActions_)
        connect(action, &QAction::triggered, this, [route, name = name] { route(name); });
    connect(editMenu_, &QMenu::aboutToShow, this, &EditorWindow::updateEditMenu);
    // Between openings of the menu every shortcut stays live; the routing ignores a
    // command that the focused widget cannot take.
    connect(editMenu_, &QMenu::aboutToHide, this, [this] {
        for (const auto &[name, action] : editActions_)
            action->setEnabled(true);
    });
}

void EditorWindow::updateEditMenu()
{
    // Enables each command by what the widget with the keyboard can take right now, just before
    // the menu opens.
    QWidget *focus = QApplication::focusWidget();
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    // Pasting is offered only when the clipboard holds text; an image on it does not count.
    const bool canPaste = clipboard && clipboard->hasText();
    std::map<QString, bool> enabled;
    if (auto *text = qobject_cast<InlineTextView *>(focus)) {
        enabled = textCommands(text->document()->isUndoAvailable(), text->document()->isRedoAvailable(),
                               text->textCursor().hasSelection(), canPaste, true);
    } else if (auto *field = qobject_cast<QLineEdit *>(focus)) {
        enabled = textCommands(field->isUndoAvailable(), field->isRedoAvailable(), field->hasSelectedText(), canPaste,
                               !field->text().isEmpty());
    } else {
        const EditorDocument &document = model_.document();
        enabled = {{QStringLiteral("undo"), !document.history().undo.empty()},
                   {QStringLiteral("redo"), !document.history().redo.empty()},
                   {QStringLiteral("copy"), true},
                   {QStringLiteral("delete"), document.selected().has_value()}};
    }
    enabled[QStringLiteral("save")] = true;
    for (const auto &[name, action] : editActions_)
        action->setEnabled(enabled[name]);
}

void EditorWindow::refresh()
{
    // The guard keeps the slider handlers from treating the values set here as user changes until
    // the flag is cleared below.
    refreshing_ = true;
    const EditorStyle &style = model_.style();
    const EditorDocument &document = model_.document();
    for (const auto &[tool, button] : toolButtons_)
        button->setChecked(tool == style.tool());
    colorWell_->setColor(style.color());

    const bool text = model_.usesTextStyle();
    textStyle_->setVisible(text);
    widthSlider_->setVisible(!text);
    // The field is not rewritten while it has the keyboard, so a size being typed is not replaced.
    // Likewise the slider is not moved while it is being dragged.
    if (!fontSizeField_->hasFocus())
        fontSizeField_->setText(FontSizeFormat::text(style.fontSize()));
    if (!fontSizeSlider_->isSliderDown())
        fontSizeSlider_->setValue(int(std::lround(style.fontSize())));
    widthSlider_->setValue(int(std::lround(style.width() * widthSteps)));

    const bool selected = document.selected().has_value();
    applyStyle_->setEnabled(selected);
    delete_->setEnabled(selected);

    const bool typing = model_.isEditingText();
    hint_->setText(typing ? typingHint() : selectHint());
    resetCrop_->setVisible(document.record().crop.has_value());
    // While typing, Undo and Redo stay enabled, because the inline editor's history is not tracked
    // here.
    undo_->setEnabled(typing || !document.history().undo.empty());
    redo_->setEnabled(typing || !document.history().redo.empty());
    refreshing_ = false;

    // The canvas is updated after the flag is cleared, since updating it does not go through the
    // guarded handlers.
    canvas_->updateTextFrame();
    canvas_->update();
}

void EditorWindow::commitFontSizeField()
{
    // A size the formatter rejects leaves the model's size as it is; either way the
    // current size is applied once more and shown again.
    if (const std::optional<int> size = FontSizeFormat::number(fontSizeField_->text()))
        model_.style().setFontSize(*size);
    // Treats the entry as one adjustment: the current size is applied, then the adjustment is
    // ended. Example: typing "abc" leaves the size at 24, and the field then shows 24 again.
    model_.updateFontSize(model_.style().fontSize());
    model_.endFontSizeAdjustment();
    fontSizeField_->setText(FontSizeFormat::text(model_.style().fontSize()));
    // Return hands the keyboard back to the canvas, so that Ctrl+Z and Delete act on the
    // capture again; leaving the field by other means leaves the keyboard where it went.
    if (fontSizeField_->hasFocus())
        canvas_->takeFocus();
}

void EditorWindow::resetCrop()
{
    // Settles first, so a gesture or text edit in progress reaches the record before the crop is
    // removed.
    model_.settle();
    model_.document().change([](CaptureRecord &record) { record.crop.reset(); });
}

void EditorWindow::showError()
{
    const std::optional<QString> &error = model_.document().error();
    // A cleared error closes the alert that is open, if there is one.
    if (!error) {
        if (alert_)
            alert_->close();
        return;
    }
    // A new error while an alert is open only replaces its text, so at most one alert is shown at
    // a time.
    if (alert_) {
        alert_->setText(*error);
        return;
    }
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessaloom"), *error, QMessageBox::Ok, this);
    alert_->setTextFormat(Qt::PlainText);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // Dismissing the alert clears the document's error.
    connect(alert_, &QMessageBox::finished, this, [this] { model_.document().setError(std::nullopt); });
    // open() shows the alert window-modal and returns at once, unlike exec().
    alert_->open();
}

void EditorWindow::closeEvent(QCloseEvent *event)
{
    // The export is brought up to date before the window closes; the destructor does this once
    // more after settling.
    model_.finishExport();
    QMainWindow::closeEvent(event);
}

} // namespace tessaloom
