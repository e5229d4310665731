// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Autostart.h"

#include "base/AtomicFile.h"
#include "base/FileOps.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <unistd.h>

namespace tessaloom::Autostart {
namespace {

// A desktop entry's Exec value quotes an argument that holds a reserved character, and
// inside quotes escapes ", `, $ and \ with a backslash; "%" is doubled everywhere.
QString execArgument(const QString &argument)
{
    QString escaped = argument;
    // Percent signs are doubled before anything else, so "50%" becomes "50%%" whether or not it is
    // then quoted.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = escaped.isEmpty();
    for (QChar c : escaped)
        quote = quote || reserved.contains(c);
    if (!quote)
        return escaped;
    QString quoted;
    for (QChar c : escaped) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // The entry file is itself a key file, where a backslash is escaped once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // Example: /opt/my app needs quotes for its space and becomes "/opt/my app"; a\b c becomes
    // a\\b c inside the quotes, then a\\\\b c once the key-file doubling has run.
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/tessaloom.desktop");
}

QString entryText(const QString &program)
{
    QString exec = execArgument(program);
    // A newline has already put the argument in quotes; replacing it with a space keeps the Exec
    // value on its one line of the key file.
    exec.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tessaloom\n"
                          "Comment=Screenshots and screen recordings, kept in Downloads\n"
                          "Exec=%1\n"
                          "Icon=tessaloom\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(exec);
}

bool isEnabled()
{
    QFile file(entryPath());
    // A failing kindOf reads as missing, so any error, like anything other than a regular file,
    // reports disabled.
    if (FileOps::kindOf(entryPath()).value_or(FileOps::Kind::missing) != FileOps::Kind::file
        || !file.open(QIODevice::ReadOnly))
        return false;
    // At most 64 KiB is read; a switch-off key past that is not seen.
    const QByteArray text = file.read(64 * 1024);
    return !text.contains("\nHidden=true") && !text.contains("\nX-GNOME-Autostart-enabled=false");
}

Result<void> setEnabled(bool on, const QString &program)
{
    const QString path = entryPath();
    const FileOps::Kind kind = TRY(FileOps::kindOf(path));
    // A folder or any other kind is reported as EISDIR and left untouched, whether switching on or
    // off.
    if (kind != FileOps::Kind::missing && kind != FileOps::Kind::file && kind != FileOps::Kind::symlink)
        return fail(Error::posix(EISDIR, path));
    if (!on) {
        // unlink removes a symbolic link itself, never the file it points to; a missing entry
        // already counts as off.
        if (kind != FileOps::Kind::missing && ::unlink(QFile::encodeName(path).constData()) != 0)
            return fail(Error::posix(errno, path));
        return {};
    }
    // Dropping the last path part gives the autostart folder:
    // ~/.config/autostart/tessaloom.desktop gives ~/.config/autostart.
    TRY(FileOps::makeFolders(path.section(QLatin1Char('/'), 0, -2)));
    return AtomicFile::write(path, entryText(program).toUtf8());
}

} // namespace tessaloom::Autostart
