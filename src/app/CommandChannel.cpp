// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandChannel.h"

#include "base/FileDescriptor.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {
namespace {

// A command line is a short word; anything longer is not one of ours.
constexpr qint64 longestLine = 64;
const QString channelErrorDomain = QStringLiteral("Tessaloom.Channel");

enum class ChannelError {
    unsafeFolder = 1,
    noAnswer = 2,
    refused = 3,
};

Error channelError(ChannelError code, const QString &text) { return Error(channelErrorDomain, int(code), text); }

// The display this instance belongs to, as a file-name-safe key: "wayland-0",
// "x11-:1" → "x11-_1". One user may run one instance on each display.
QString displayKey()
{
    QString key;
    if (const QByteArray wayland = qgetenv("WAYLAND_DISPLAY"); !wayland.isEmpty())
        key = QStringLiteral("wayland-") + QString::fromLocal8Bit(wayland);
    else if (const QByteArray x11 = qgetenv("DISPLAY"); !x11.isEmpty())
        key = QStringLiteral("x11-") + QString::fromLocal8Bit(x11);
    else
        key = QStringLiteral("nodisplay");
    for (QChar &c : key)
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.'))
            c = QLatin1Char('_');
    return key.left(100);
}

// A folder for the channel: created with mode 0700 when missing; an existing one must be
// a real folder (not a link) owned by this user that nobody else can enter.
Result<QString> privateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return fail(Error::posix(errno, path));
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0)
        return fail(Error::posix(errno, path));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return fail(channelError(ChannelError::unsafeFolder,
                                 QStringLiteral("%1 is not a private folder of this user, so Tessaloom cannot "
                                                "safely talk to its running instance there.")
                                     .arg(path)));
    return path;
}

QString lockPath(const QString &folder) { return folder + QLatin1Char('/') + displayKey() + QStringLiteral(".lock"); }
QString socketPath(const QString &folder)
{
    return folder + QLatin1Char('/') + displayKey() + QStringLiteral(".socket");
}

bool sameUser(const QLocalSocket &socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

} // namespace

Result<QString> CommandChannel::folder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return privateFolder(QFile::decodeName(runtime) + QStringLiteral("/tessaloom"));
    return privateFolder(QStringLiteral("/tmp/tessaloom-%1").arg(::geteuid()));
}

CommandChannel::CommandChannel(int lockDescriptor, QObject *parent) : QObject(parent), lockDescriptor_(lockDescriptor)
{}

CommandChannel::~CommandChannel()
{
    if (server_)
        server_->close();
    ::close(lockDescriptor_);
}

bool CommandChannel::heldElsewhere()
{
    const Result<QString> folder = CommandChannel::folder();
    if (!folder)
        return false;
    const int fd = ::open(QFile::encodeName(lockPath(*folder)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

Result<std::optional<std::unique_ptr<CommandChannel>>> CommandChannel::claim(QObject *parent)
{
    const QString folder = TRY(CommandChannel::folder());
    const QString lock = lockPath(folder);
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(Error::posix(errno, lock));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::optional<std::unique_ptr<CommandChannel>>();
        return fail(Error::posix(error, lock));
    }
    std::unique_ptr<CommandChannel> channel(new CommandChannel(fd, parent));
    // Holding the lock, any socket file left is a dead instance's.
    const QString path = socketPath(folder);
    QLocalServer::removeServer(path);
    channel->server_ = new QLocalServer(channel.get());
    channel->server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!channel->server_->listen(path))
        return fail(Error(channelErrorDomain, int(ChannelError::refused),
                          QStringLiteral("%1: %2").arg(path, channel->server_->errorString())));
    connect(channel->server_, &QLocalServer::newConnection, channel.get(), &CommandChannel::serve);
    return std::optional<std::unique_ptr<CommandChannel>>(std::move(channel));
}

void CommandChannel::serve()
{
    while (QLocalSocket *socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            socket->abort();
            continue;
        }
        // A client that never finishes its line is dropped after a while.
        QTimer::singleShot(std::chrono::seconds(5), socket, &QLocalSocket::abort);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer<QLocalSocket>(socket)] {
            if (!socket)
                return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > longestLine)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(longestLine + 1).trimmed();
            const std::optional<AppCommand> command = commandFromWord(QString::fromLatin1(line));
            socket->write(command ? "ok\n" : "unknown command\n");
            socket->flush();
            socket->disconnectFromServer();
            if (command)
                emit received(*command);
        });
    }
}

Result<void> CommandChannel::send(AppCommand command, std::chrono::milliseconds timeout)
{
    const QString folder = TRY(CommandChannel::folder());
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The running instance may still be starting: it holds the lock before it listens.
    for (;;) {
        socket.connectToServer(socketPath(folder));
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        if (deadline.hasExpired())
            return fail(
                channelError(ChannelError::noAnswer,
                             QStringLiteral("The running Tessaloom does not answer (%1).").arg(socket.errorString())));
        QThread::msleep(50);
    }
    socket.write((commandWord(command) + QLatin1Char('\n')).toLatin1());
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n') && socket.state() != QLocalSocket::UnconnectedState) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0))))
            break;
        answer += socket.read(longestLine);
    }
    answer += socket.readAll();
    if (answer.trimmed() != "ok")
        return fail(
            channelError(ChannelError::noAnswer, QStringLiteral("The running Tessaloom did not take the command.")));
    return {};
}

} // namespace tessaloom
