// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Readable Qt values in GoogleTest's failure messages. GoogleTest finds these through
// argument-dependent lookup, so they sit in Qt's namespace (the global one).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray &bytes, std::ostream *out) { *out << bytes.toHex().toStdString(); }
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i)
            *out << ", ";
        PrintTo(list[i], out);
    }
    *out << ']';
}
