// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/FontSizeFormat.h"

#include <QLocale>

#include <cmath>

namespace tessaloom::FontSizeFormat {

std::optional<int> number(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    bool ok = false;
    int value = 0;
    // The user's locale is tried first, then C; the first to read the whole trimmed text as an
    // integer wins, so "12.5" fails in both.
    for (QLocale locale : {QLocale(), QLocale::c()}) {
        // Sizes never need grouping; "1,2" is a typo, not twelve.
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        value = locale.toInt(trimmed, &ok);
        if (ok)
            break;
    }
    // A number that parses can still be out of range: "7" gives none.
    if (!ok || value < minimum || value > maximum)
        return std::nullopt;
    return value;
}

QString text(double size)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // std::round takes halves away from zero, so 12.5 shows as "13".
    return locale.toString(std::round(size), 'f', 0);
}

} // namespace tessaloom::FontSizeFormat
