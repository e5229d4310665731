// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/CommandLine.h"
#include "base/Error.h"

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
// (refused unless it is a real folder of ours that nobody else can enter). The lock is
// held for the life of the process, so a crashed instance leaves nothing that blocks
// the next one. A later process finds the lock taken and sends its command: one line
// with the command's word, answered "ok" once the instance has taken it. Connections
// from another user are closed unread, whatever the folder's mode.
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

    // The folder of the lock and the socket, created when missing.
    static Result<QString> folder();

signals:
    void received(tessaloom::AppCommand command);

private:
    CommandChannel(int lockDescriptor, QObject *parent);
    void serve();

    int lockDescriptor_;
    QLocalServer *server_ = nullptr;
};

} // namespace tessaloom
