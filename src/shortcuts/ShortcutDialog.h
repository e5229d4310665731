// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shortcuts/Shortcut.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QComboBox;

namespace tessaloom {

// The dialog in which the user picks, for each of the four commands, a digit and the
// modifiers: one row per command with its name, a pop-up of the ten digits and "None"
// (no shortcut: the row's check boxes are then off and disabled), and the check boxes
// "Ctrl", "Shift", "Alt" and "Super". It only shows and collects; checking and applying
// the choice is Shortcuts::change().
//
// Opened by Shortcuts::configure() on the main thread. The pop-up of row r is named
// "key<r>", its check boxes "control<r>", "shift<r>", "option<r>" and "command<r>".
class ShortcutDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString messageText = QStringLiteral("Capture Shortcuts");
    static inline const QString informativeText =
        QStringLiteral("Choose a number and modifiers for each capture mode. At least Control, Alt, or Super is "
                       "required. While Tessaloom runs, these keys are taken from every other application; choose "
                       "None to leave a command without a shortcut.");
    // The pop-up's last entry, after the ten digits.
    static inline const QString noneTitle = QStringLiteral("None");

    explicit ShortcutDialog(const ShortcutSet &current, QWidget *parent = nullptr);

    // The shortcuts as the controls show them now.
    ShortcutSet chosen() const;

private:
    struct Row {
        QComboBox *key = nullptr;
        QCheckBox *control = nullptr;
        QCheckBox *shift = nullptr;
        QCheckBox *option = nullptr;
        QCheckBox *command = nullptr;
    };
    std::array<Row, 4> rows_;
};

} // namespace tessaloom
