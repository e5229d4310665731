// SPDX-License-Identifier: GPL-3.0-or-later
#include "shortcuts/Shortcut.h"

#include <algorithm>

namespace tessaloom {

// Each modifier adds its own power of two, so every combination of the four flags gives a
// different sum; acceptable() pairs this sum with the key code to find duplicates.
int Shortcut::modifierMask() const
{
    return (command ? 256 : 0) + (shift ? 512 : 0) + (option ? 2048 : 0) + (control ? 4096 : 0);
}

QKeyCombination Shortcut::keys() const
{
    Qt::KeyboardModifiers modifiers;
    modifiers.setFlag(Qt::MetaModifier, command);
    modifiers.setFlag(Qt::ControlModifier, control);
    modifiers.setFlag(Qt::AltModifier, option);
    modifiers.setFlag(Qt::ShiftModifier, shift);
    // The position comes from the stored key code, not a Qt key; for example, the third table
    // entry (position 2) becomes Qt::Key_3.
    const int position = digitPosition(key);
    // Positions 0 … 8 are the digits 1 … 9, position 9 is 0.
    const Qt::Key digit = position < 0 ? Qt::Key_unknown : position == 9 ? Qt::Key_0 : Qt::Key(Qt::Key_1 + position);
    return QKeyCombination(modifiers, digit);
}

int digitPosition(std::uint32_t key)
{
    // Returns the first match; the table holds no value twice, so each code has at most one
    // position.
    const auto found = std::ranges::find(digitKeys, key);
    return found == digitKeys.end() ? -1 : int(found - digitKeys.begin());
}

} // namespace tessaloom
