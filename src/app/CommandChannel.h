// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"
#include "base/Error.h"
#include "base/LockFile.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;

namespace tessaloom {

// Keeps Tessaloom to one instance per user and display, and carries the commands of
// later processes ("tessaloom region") to it.
//
// The first process takes an exclusive lock on "<display>.lock" and listens on the
// socket "<display>.socket", both in a folder only its user can enter:
// $XDG_RUNTIME_DIR/tessaloom, or /tmp/tessaloom-<uid> where there is no runtime folder
// (never used unless it is a real folder of ours that nobody else can enter). The lock
// is held for the life of the process, so a crashed instance leaves nothing that blocks
// the next one. Where that folder is refused or the socket's path is too long for a
// socket address, the instance listens on an abstract socket named after the user and
// the display, whose binding is the lock (see ChannelClient.h). A later process finds
// the lock taken and sends its command: one line with the command's word, answered "ok"
// once the instance has taken it. Connections from another user are closed unread,
// whatever the folder's mode.
//
// Created and used on the GUI thread; commands arrive through `received` on it.
class CommandChannel : public QObject {
    Q_OBJECT
public:
    ~CommandChannel() override;

    // The channel of this process when it is the first instance; nothing when another
    // instance holds the lock (send the command to it instead).
    static Result<std::optional<std::unique_ptr<CommandChannel>>> claim(QObject *parent = nullptr);

    // Whether another process holds the channel now. A cheap look before deciding what
    // kind of process to become; claim() is what settles it.
    static bool heldElsewhere();

    // Hands `command` to the running instance and waits for its answer. A lock held
    // while the socket is not yet listening (an instance starting up) is waited for.
    static Result<void> send(AppCommand command, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same, to the instance listening at `address` (as address() gives it).
    static Result<void> send(const QString &address, AppCommand command,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Where this instance listens: a socket path, or "@" and an abstract name.
    QString address() const;

signals:
    void received(tessaloom::AppCommand command);

private:
    CommandChannel(std::optional<LockFile> lock, QObject *parent);
    void serve();

    // The lock file held; nothing for an abstract socket, whose name is its lock.
    std::optional<LockFile> lock_;
    QString address_;
    QLocalServer *server_ = nullptr;
};

} // namespace tessaloom
