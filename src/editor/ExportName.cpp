// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/ExportName.h"

#include <QFileInfo>

namespace tessaloom::ExportName {
namespace {

// Compares case-insensitively, so "PNG", "Jpg" and "JPEG" all count as image suffixes.
bool isImageSuffix(const QString &suffix)
{
    const QString lower = suffix.toLower();
    return lower == QLatin1String("png") || lower == QLatin1String("jpg") || lower == QLatin1String("jpeg");
}

} // namespace

// Works one character at a time, so the name keeps the title's length plus ".png": colons become
// dots, and control characters and the listed path characters become hyphens, so "Shot 12:30"
// gives "Shot 12.30.png".
QString proposed(const QString &title)
{
    QString name;
    name.reserve(title.size() + 4);
    for (const QChar c : title) {
        if (c == QLatin1Char(':'))
            name += QLatin1Char('.');
        else if (c.unicode() < 0x20 || QStringView(u"/\\*?\"<>|").contains(c))
            name += QLatin1Char('-');
        else
            name += c;
    }
    return name + QStringLiteral(".png");
}

Format formatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") ? Format::jpeg : Format::png;
}

// An empty path, or one already ending in an image suffix, is returned as it is. Any other suffix
// is kept and the new one is appended, so "scan.tiff" saved as PNG gives "scan.tiff.png".
QString completed(const QString &path, Format chosen)
{
    if (path.isEmpty() || isImageSuffix(QFileInfo(path).suffix()))
        return path;
    QString result = path;
    // "photo." asks for a suffix as much as "photo" does.
    if (result.endsWith(QLatin1Char('.')))
        result.chop(1);
    return result + (chosen == Format::jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png"));
}

} // namespace tessaloom::ExportName
