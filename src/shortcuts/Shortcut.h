// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QKeyCombination>

#include <array>
#include <cstdint>

namespace tessaloom {

// One global shortcut as stored: a key code of the digit table (see digitKeys) and the
// modifiers. `command` is Super and `option` is Alt on this desktop; the stored names
// and numbers stay those of the settings format, so files move between systems.
//
// A command may have no shortcut at all: key code 0 without any modifier (the value
// none() gives). It is stored as any other shortcut, so a version that knows nothing of
// it still reads the other three; no key is taken for it.
struct Shortcut {
    std::uint32_t key = 0;
    bool command = false;
    bool control = false;
    bool option = false;
    bool shift = false;

    bool operator==(const Shortcut &) const = default;

    // No shortcut for the command.
    static constexpr Shortcut none() { return {}; }
    bool isNone() const { return *this == none(); }

    // Command 256, Shift 512, Option 2048, Control 4096, added together.
    int modifierMask() const;
    // The keys to bind: the table's digit with Ctrl, Shift, Alt and Super. A key code
    // outside the table has no key here (Qt::Key_unknown), which no desktop binds.
    QKeyCombination keys() const;
};

// The four shortcuts, in command order: Region, Window, Display, Record.
using ShortcutSet = std::array<Shortcut, 4>;

// The digit keys the shortcuts may use, by pop-up position: the titles "1" … "9", "0"
// and their stored key codes.
inline constexpr std::array<std::uint32_t, 10> digitKeys{18, 19, 20, 21, 23, 22, 26, 28, 25, 29};

// The position of `key` in digitKeys, or -1.
int digitPosition(std::uint32_t key);

} // namespace tessaloom
