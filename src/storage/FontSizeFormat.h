// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "annotation/AnnotationLimits.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace tessaloom::FontSizeFormat {

// The shared conversion between the editor's font-size field and its number: whole
// numbers from 8 to 144, shown without a fraction. Stateless; main thread (the editor
// window's toolbar).

inline constexpr int minimum = AnnotationLimits::minimumFontSize;
inline constexpr int maximum = AnnotationLimits::maximumFontSize;

// The number in the text, or none when the text is not a whole number from 8 to 144.
// Surrounding spaces are ignored; the user's locale and the C locale are both read, so
// "12" is 12 everywhere. A fraction ("12.5") is rejected rather than rounded, so the
// field keeps its last valid size instead of silently choosing one the user did not type.
std::optional<int> number(QStringView text);

// The size as the field shows it: rounded to a whole number, no fraction, no grouping.
QString text(double size);

} // namespace tessaloom::FontSizeFormat
