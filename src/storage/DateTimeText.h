// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tessaloom::DateTimeText {

// A moment as capture titles and the history show it: the date in the locale's medium
// style and the time in its short style, joined as the locale joins them ("16.12.2026,
// 15:04" in German, "2026/12/16 15:04" in Japanese). The wall-clock time of `when` is
// shown, in whatever zone it is given.
//
// Qt has no medium date style (its short one has two-digit years, its long one the
// weekday and the full month name), so the patterns come from the locale data Qt itself
// is built on, through ICU, as a desktop's own date formatter shows them. Two departures
// keep English titles as they have always read: English joins date and time with a
// plain space ("Dec 16, 2026 3:04 PM", not "Dec 16, 2026, 3:04 PM"), and the narrow
// no-break space newer locale data puts before "PM" is a plain space. The C locale reads
// as English with a 24-hour clock.
//
// The user's own locale (the system locale) is the one their time category names
// (LC_ALL, LC_TIME, then LANG), which may differ from the language of the messages.
//
// Any thread; the formatter is kept per thread for the last locale asked for.
QString mediumDateShortTime(const QDateTime &when, const QLocale &locale = QLocale());

} // namespace tessaloom::DateTimeText
