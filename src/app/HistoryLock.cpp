// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/HistoryLock.h"

#include "app/ChannelClient.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace tessaloom {
namespace {

// The display this process talks to: the Wayland socket name when set, else the X display, else
// "none".
QString displayName()
{
    for (const char *name : {"WAYLAND_DISPLAY", "DISPLAY"})
        if (const QString value = qEnvironmentVariable(name); !value.isEmpty())
            return value;
    return QStringLiteral("none");
}

// The note is a few "key value" lines; values are single lines by construction.
QByteArray line(const char *key, const QString &value)
{
    // Newlines become spaces, so a value cannot start a key line of its own and be read back as
    // another key.
    QString single = value;
    single.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QByteArray(key) + ' ' + single.toUtf8() + '\n';
}

HistoryLock::Holder readNote(const QByteArray &note)
{
    HistoryLock::Holder holder;
    // Lines with no space, or starting with one, are skipped; unknown keys are ignored and a
    // repeated key keeps its last value, so an empty or garbled note yields a Holder of empty
    // fields.
    for (const QByteArray &text : note.split('\n')) {
        const qsizetype space = text.indexOf(' ');
        if (space <= 0)
            continue;
        const QByteArray key = text.left(space);
        const QString value = QString::fromUtf8(text.mid(space + 1));
        if (key == "process")
            holder.process = value;
        else if (key == "display")
            holder.display = value;
        else if (key == "display-key")
            holder.displayKey = value;
        else if (key == "address")
            holder.address = value;
    }
    return holder;
}

} // namespace

QString HistoryLock::fileName() { return QStringLiteral(".tessaloom.lock"); }

Result<std::variant<LockFile, HistoryLock::Holder>> HistoryLock::take(const QString &root, const QString &address)
{
    // mkpath may fail without setting errno; EACCES is reported then.
    if (!QDir().mkpath(root))
        return fail(Error::posix(errno ? errno : EACCES, root));
    const QString path = root + QLatin1Char('/') + fileName();
    std::optional<LockFile> lock = TRY(LockFile::take(path));
    // An empty optional means another process holds the lock, so its note is read to say who.
    if (!lock)
        return readNote(LockFile::note(path));
    const QByteArray note = line("process", QString::number(::getpid())) + line("display", displayName())
                            + line("display-key", QString::fromStdString(channel::displayKey()))
                            + line("address", address);
    // The note only helps a later process find us; the lock is what counts.
    (void)lock->publish(note);
    return std::move(*lock);
}

} // namespace tessaloom
