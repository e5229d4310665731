// SPDX-License-Identifier: GPL-3.0-or-later
#include "shortcuts/ShortcutDialog.h"

#include "shortcuts/Shortcuts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaloom {
namespace {

// The pop-up's "None", after the ten digits.
constexpr int noneIndex = int(digitKeys.size());

// Builds one modifier box named after its member and row, for example "shift2" for row 2, as the
// header's naming requires.
QCheckBox *checkBox(const QString &title, const QString &name, int row, bool checked, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(name + QString::number(row));
    box->setChecked(checked);
    return box;
}

} // namespace

ShortcutDialog::ShortcutDialog(const ShortcutSet &current, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Tessaloom"));
    auto *layout = new QVBoxLayout(this);
    auto *message = new QLabel(messageText, this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    auto *informative = new QLabel(informativeText, this);
    informative->setWordWrap(true);
    layout->addWidget(informative);

    auto *grid = new QGridLayout;
    // Row r reads current[r] and shows Shortcuts::commandNames[r], so the set, the names and rows_
    // must keep the same command order.
    for (int r = 0; r < int(rows_.size()); ++r) {
        const Shortcut &shortcut = current[r];
        Row &row = rows_[r];
        grid->addWidget(new QLabel(Shortcuts::commandNames[r], this), r, 0);
        row.key = new QComboBox(this);
        row.key->setObjectName(QStringLiteral("key") + QString::number(r));
        // Items 0 to 8 show "1" to "9" and item 9 shows "0" ((position + 1) % 10), so a pop-up
        // index is also a digitKeys position and "None" sits at index 10.
        for (int position = 0; position < int(digitKeys.size()); ++position)
            row.key->addItem(QString::number((position + 1) % 10));
        row.key->addItem(noneTitle);
        // A key code the table does not have shows the row's own digit.
        const int position = digitPosition(shortcut.key);
        // For example, an unknown key code on row 1 (Window) selects index 1, shown as "2"; saving
        // then stores digitKeys[1], not the unknown code.
        row.key->setCurrentIndex(shortcut.isNone() ? noneIndex : position < 0 ? r : position);
        grid->addWidget(row.key, r, 1);
        row.control = checkBox(QStringLiteral("Ctrl"), QStringLiteral("control"), r, shortcut.control, this);
        row.shift = checkBox(QStringLiteral("Shift"), QStringLiteral("shift"), r, shortcut.shift, this);
        row.option = checkBox(QStringLiteral("Alt"), QStringLiteral("option"), r, shortcut.option, this);
        row.command = checkBox(QStringLiteral("Super"), QStringLiteral("command"), r, shortcut.command, this);
        grid->addWidget(row.control, r, 2);
        grid->addWidget(row.shift, r, 3);
        grid->addWidget(row.option, r, 4);
        grid->addWidget(row.command, r, 5);
        // Modifiers without a key mean nothing; picking a digit again starts from Ctrl+Shift.
        const auto follow = [row](int index) {
            const bool none = index == noneIndex;
            const bool wasNone = !row.control->isEnabled();
            for (QCheckBox *box : {row.control, row.shift, row.option, row.command}) {
                box->setEnabled(!none);
                if (none)
                    box->setChecked(false);
            }
            if (wasNone && !none) {
                row.control->setChecked(true);
                row.shift->setChecked(true);
            }
        };
        // Runs once before connecting, so a stored None opens with its boxes cleared and disabled
        // rather than enabled.
        follow(row.key->currentIndex());
        connect(row.key, &QComboBox::currentIndexChanged, this, follow);
    }
    layout->addLayout(grid);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

ShortcutSet ShortcutDialog::chosen() const
{
    ShortcutSet shortcuts;
    for (int r = 0; r < int(rows_.size()); ++r) {
        const Row &row = rows_[r];
        // None gives Shortcut::none() whatever the boxes show; follow has already cleared them.
        if (row.key->currentIndex() == noneIndex) {
            shortcuts[r] = Shortcut::none();
            continue;
        }
        // The pop-up index doubles as the digitKeys position, so index 0 stores digitKeys[0] with
        // the checked modifiers.
        shortcuts[r] = Shortcut{.key = digitKeys[row.key->currentIndex()],
                                .command = row.command->isChecked(),
                                .control = row.control->isChecked(),
                                .option = row.option->isChecked(),
                                .shift = row.shift->isChecked()};
    }
    return shortcuts;
}

} // namespace tessaloom
