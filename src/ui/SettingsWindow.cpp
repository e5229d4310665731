// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SettingsWindow.h"

#include "ui/Alert.h"

#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaloom {
namespace {

// Every label built here shows plain text, wraps and belongs to parent.
QLabel *textLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QFont scaled(QFont font, double factor, QFont::Weight weight)
{
    // Sizes scale from the given font: 10 points times 1.6 is a 16-point title.
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// Secondary text: the palette's text colour, faded.
void makeSecondary(QLabel *label)
{
    QPalette palette = label->palette();
    QColor text = palette.color(QPalette::WindowText);
    // Only this label's own palette copy changes: the text colour's alpha is set to 0.65, and its
    // font drops to 92 %, e.g. 10 to 9.2 points.
    text.setAlphaF(0.65);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
    label->setFont(scaled(label->font(), 0.92, QFont::Normal));
}

// Also the first sentence of every hint showTakenKeys writes.
const QString defaultShortcutHint = QStringLiteral("Ctrl+Shift+4 starts or stops recording by default.");

} // namespace

// actions_ is moved in before the body runs, which reads chooseScreensAgain to size the window.
SettingsWindow::SettingsWindow(AppPreferences &preferences, Actions actions, QWidget *parent)
    : QWidget(parent), preferences_(preferences), actions_(std::move(actions))
{
    setWindowTitle(QStringLiteral("Tessaloom Settings"));
    // A row more where the desktop asks which screens to share.
    setFixedSize(540, actions_.chooseScreensAgain ? 470 : 420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    QLabel *title = textLabel(QStringLiteral("Settings"), this);
    title->setFont(scaled(font(), 1.6, QFont::Bold));
    layout->addWidget(title);

    QLabel *headline = textLabel(QStringLiteral("Captures are saved in Downloads"), this);
    headline->setFont(scaled(font(), 1.1, QFont::DemiBold));
    layout->addWidget(headline);

    // A folder stored in the preferences wins; otherwise the label shows the Downloads folder.
    folder_ = textLabel(preferences_.screenshotFolder().value_or(CapturePaths::downloadsFolder()), this);
    folder_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    folder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folder_);

    openDownloads_ = new QPushButton(QStringLiteral("Open Downloads"), this);
    connect(openDownloads_, &QPushButton::clicked, this, [this] {
        // Each action may be empty, so it is checked at click time.
        if (actions_.openDownloads)
            actions_.openDownloads();
    });
    // Aligned left, the button keeps its own width instead of spanning the window.
    layout->addWidget(openDownloads_, 0, Qt::AlignLeft);

    QLabel *where = textLabel(QStringLiteral("Screenshots and videos stay in Downloads. Editable history and recording "
                                             "recovery files are in Downloads/Tessaloom."),
                              this);
    makeSecondary(where);
    layout->addWidget(where);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    countdown_ = bindSwitch(QStringLiteral("Three-second recording countdown"), preferences_.recordingCountdown(),
                            &AppPreferences::setRecordingCountdown, &AppPreferences::recordingCountdownChanged);
    layout->addWidget(countdown_);
    cursor_ = bindSwitch(QStringLiteral("Include cursor in recordings"), preferences_.recordingCursor(),
                         &AppPreferences::setRecordingCursor, &AppPreferences::recordingCursorChanged);
    layout->addWidget(cursor_);

    login_ = new QCheckBox(QStringLiteral("Start Tessaloom at login"), this);
    connect(login_, &QCheckBox::toggled, this, [this](bool on) {
        // With no setStartAtLogin action the box toggles without any effect.
        if (!actions_.setStartAtLogin)
            return;
        if (const std::optional<QString> problem = actions_.setStartAtLogin(on)) {
            // The blocker keeps the revert from calling setStartAtLogin again with the old state,
            // so the box returns to where it was before the click, then showAlert runs modally.
            const QSignalBlocker blocker(login_);
            login_->setChecked(!on);
            showAlert(*problem, this);
        }
    });
    layout->addWidget(login_);

    if (actions_.chooseScreensAgain) {
        chooseScreens_ = new QPushButton(QStringLiteral("Choose Screens Again…"), this);
        chooseScreens_->setToolTip(
            QStringLiteral("Forget which screens were shared with Tessaloom and ask the desktop again."));
        // No check here: the button only exists when chooseScreensAgain is set.
        connect(chooseScreens_, &QPushButton::clicked, this, [this] { actions_.chooseScreensAgain(); });
        layout->addWidget(chooseScreens_, 0, Qt::AlignLeft);
    }

    shortcuts_ = new QPushButton(QStringLiteral("Configure Capture and Recording Shortcuts…"), this);
    connect(shortcuts_, &QPushButton::clicked, this, [this] {
        if (actions_.configureShortcuts)
            actions_.configureShortcuts();
    });
    layout->addWidget(shortcuts_, 0, Qt::AlignLeft);

    shortcutsHint_ = textLabel(defaultShortcutHint, this);
    makeSecondary(shortcutsHint_);
    layout->addWidget(shortcutsHint_);

    // Empty and hidden until showDesktopShortcuts fills them.
    desktopShortcuts_ = textLabel({}, this);
    desktopShortcuts_->hide();
    layout->addWidget(desktopShortcuts_);
    commandLines_ = textLabel({}, this);
    // Command lines are not broken inside; the layout gives them the lines they need.
    commandLines_->setWordWrap(false);
    // A fixed font lets the padding in showDesktopShortcuts line the second column up.
    commandLines_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    commandLines_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    commandLines_->hide();
    layout->addWidget(commandLines_);
    // The stretch keeps the rows together at the top of the fixed-size window.
    layout->addStretch(1);
}

void SettingsWindow::showTakenKeys(const QStringList &keys)
{
    // Keys are joined as prose: ["A"] gives A, ["A", "B"] gives A or B, ["A", "B", "C"] gives A, B
    // or C.
    QString list;
    for (qsizetype i = 0; i < keys.size(); ++i)
        list += (i == 0 ? QString() : i + 1 == keys.size() ? QStringLiteral(" or ") : QStringLiteral(", ")) + keys[i];
    // One label with the default's line keeps the window's height.
    shortcutsHint_->setText(
        defaultShortcutHint + QLatin1Char(' ')
        + (keys.isEmpty() ? QStringLiteral("Tessaloom takes no keys from other applications.")
                          : QStringLiteral("While Tessaloom runs, no other application receives %1; choose None in "
                                           "the shortcut dialog to give a key back.")
                                .arg(list)));
}

void SettingsWindow::showDesktopShortcuts(bool listed, const QStringList &commandLines)
{
    // Once called, the shortcut button and its hint stay hidden; a second call only replaces the
    // texts.
    shortcuts_->hide();
    shortcutsHint_->hide();
    const QString where = listed ? QStringLiteral("Shortcuts are set in the desktop's keyboard settings, which list "
                                                  "Tessaloom's commands. These commands can also be bound there:")
                                 : QStringLiteral("Shortcuts are set in the desktop's keyboard settings. Bind these "
                                                  "commands there:");
    // Two commands a line keep the window's height; the second ones line up.
    qsizetype firstColumn = 0;
    // Only even-indexed commands, the first of each pair, set the column width.
    for (qsizetype i = 0; i < commandLines.size(); i += 2)
        firstColumn = std::max(firstColumn, commandLines[i].size());
    QStringList lines;
    // Traced: abc, x, de, y give a width of 3, then abc padded to 7 plus x and de padded to 7 plus
    // y; an odd last command stands alone.
    for (qsizetype i = 0; i < commandLines.size(); i += 2)
        lines.append(i + 1 < commandLines.size() ? commandLines[i].leftJustified(firstColumn + 4) + commandLines[i + 1]
                                                 : commandLines[i]);
    desktopShortcuts_->setText(where);
    commandLines_->setText(lines.join(QLatin1Char('\n')));
    commandLines_->show();
    desktopShortcuts_->show();
}

QCheckBox *SettingsWindow::bindSwitch(const QString &title, bool on, void (AppPreferences::*store)(bool),
                                      void (AppPreferences::*changed)(bool))
{
    auto *box = new QCheckBox(title, this);
    // The box starts at the value passed in and from then on writes each toggle straight to store.
    box->setChecked(on);
    connect(box, &QCheckBox::toggled, &preferences_, store);
    // Setting the box with signals blocked follows an outside change without storing the same
    // value back; the box as context ends this connection when it goes.
    connect(&preferences_, changed, box, [box](bool value) {
        const QSignalBlocker blocker(box);
        box->setChecked(value);
    });
    return box;
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    // The entry may have been changed outside since the window was last shown.
    if (actions_.startsAtLogin) {
        // Blocked so that reading the current state does not write it back through
        // setStartAtLogin.
        const QSignalBlocker blocker(login_);
        login_->setChecked(actions_.startsAtLogin());
    }
    QWidget::showEvent(event);
}

} // namespace tessaloom
