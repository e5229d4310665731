// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandChannel.h"

#include "app/ChannelClient.h"
#include "app/CommandLine.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace tessaloom {
namespace {

// A command line is a short word; anything longer is not one of ours.
constexpr qint64 longestLine = 64;
const QString channelErrorDomain = QStringLiteral("Tessaloom.Channel");

enum class ChannelError {
    noAnswer = 2,
    refused = 3,
};

Error channelError(ChannelError code, const QString &text) { return Error(channelErrorDomain, int(code), text); }

bool sameUser(const QLocalSocket &socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
}

} // namespace

CommandChannel::CommandChannel(std::optional<LockFile> lock, QObject *parent) : QObject(parent), lock_(std::move(lock))
{}

// The socket file goes first, while the lock is still held (the members go after this
// body), so a new instance never finds our socket after taking the lock.
CommandChannel::~CommandChannel()
{
    if (server_)
        server_->close();
}

bool CommandChannel::heldElsewhere() { return channel::heldElsewhere(channel::endpoint()); }

QString CommandChannel::address() const { return address_; }

Result<std::optional<std::unique_ptr<CommandChannel>>> CommandChannel::claim(QObject *parent)
{
    const channel::Endpoint endpoint = channel::endpoint();
    const QString socket = QFile::decodeName(endpoint.socket.c_str());
    std::optional<LockFile> lock;
    if (!endpoint.abstract) {
        Result<std::optional<LockFile>> taken = LockFile::take(QFile::decodeName(endpoint.lock.c_str()));
        if (!taken)
            return fail(std::move(taken.error()));
        if (!*taken)
            return std::optional<std::unique_ptr<CommandChannel>>();
        lock = std::move(*taken);
        // Holding the lock, any socket file left is a dead instance's.
        QLocalServer::removeServer(socket);
    }
    std::unique_ptr<CommandChannel> channel(new CommandChannel(std::move(lock), parent));
    channel->address_ = QFile::decodeName(endpoint.address().c_str());
    channel->server_ = new QLocalServer(channel.get());
    channel->server_->setSocketOptions(endpoint.abstract ? QLocalServer::AbstractNamespaceOption
                                                         : QLocalServer::UserAccessOption);
    if (!channel->server_->listen(socket)) {
        // An abstract name is its own lock: bound by an instance of ours, it is taken;
        // bound by anyone else, nobody can reach us through it.
        if (endpoint.abstract && channel->server_->serverError() == QAbstractSocket::AddressInUseError
            && channel::heldElsewhere(endpoint))
            return std::optional<std::unique_ptr<CommandChannel>>();
        return fail(Error(channelErrorDomain, int(ChannelError::refused),
                          QStringLiteral("%1: %2").arg(channel->address_, channel->server_->errorString())));
    }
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
    return send(QFile::decodeName(channel::endpoint().address().c_str()), command, timeout);
}

Result<void> CommandChannel::send(const QString &address, AppCommand command, std::chrono::milliseconds timeout)
{
    switch (channel::send(QFile::encodeName(address).toStdString(), commandWord(command).toStdString(), timeout)) {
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
