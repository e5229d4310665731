// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "base/LockFile.h"

#include <QString>

#include <variant>

namespace tessaloom {

// Keeps the capture history to one writer: the instance takes a lock on
// ".tessaloom.lock" in the history root for the life of the process and leaves in it
// its process id, display and command channel address. The command channel alone
// cannot promise this, since processes that see different runtime folders or
// displays find different channels, while they share one history.
//
// Taken once by main() on the GUI thread before the application is built.
class HistoryLock {
public:
    // Who holds the lock, as its note says; empty fields where it said nothing.
    struct Holder {
        QString process;
        QString display;
        QString displayKey;
        QString address;
    };

    // Creates `root` when missing and takes its lock, noting `address` (the channel of
    // this instance, empty when it has none). The holder when another process has it.
    static Result<std::variant<LockFile, Holder>> take(const QString &root, const QString &address);

    static QString fileName();
};

} // namespace tessaloom
