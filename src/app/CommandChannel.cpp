// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandChannel.h"

#include "app/ChannelClient.h"
#include "app/CommandLine.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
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

QString lockPath(const QString &folder)
{
    return QFile::decodeName(channel::lockPath(QFile::encodeName(folder).toStdString()).c_str());
}
QString socketPath(const QString &folder)
{
    return QFile::decodeName(channel::socketPath(QFile::encodeName(folder).toStdString()).c_str());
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
    std::string problem;
    const std::string folder = channel::folder(problem);
    if (folder.empty())
        return fail(channelError(ChannelError::unsafeFolder, QString::fromLocal8Bit(problem.c_str())));
    return QFile::decodeName(folder.c_str());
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
    std::string problem;
    const std::string folder = channel::folder(problem);
    return !folder.empty() && channel::heldElsewhere(folder);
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
            // A line cut at the longest length is not a command, whatever it starts with.
            const QByteArray line = socket->readLine(longestLine + 1);
            const std::optional<AppCommand> command =
                line.endsWith('\n') ? commandFromWord(QString::fromLatin1(line.trimmed())) : std::nullopt;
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
    switch (channel::send(QFile::encodeName(folder).toStdString(), commandWord(command).toStdString(), timeout)) {
    case channel::SendResult::taken:
        return {};
    case channel::SendResult::notConnected:
        return fail(channelError(ChannelError::noAnswer, QStringLiteral("The running Tessaloom does not answer.")));
    case channel::SendResult::notTaken:
        break;
    }
    return fail(
        channelError(ChannelError::noAnswer, QStringLiteral("The running Tessaloom did not take the command.")));
}

} // namespace tessaloom
