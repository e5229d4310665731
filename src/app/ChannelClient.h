// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The client side of the command channel, in plain POSIX and without Qt, so the small
// launcher that hands a command to the running instance loads next to nothing. The
// running instance (CommandChannel) uses the same folder, names and checks.
//
// The channel lives in a private folder ($XDG_RUNTIME_DIR/tessaloom, else
// /tmp/tessaloom-UID): a real folder owned by this user with no access for others. Per
// display there is a lock file, held by the running instance, and a socket on which it
// takes one command word per connection ("region\n") and answers "ok\n".

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace tessaloom::channel {

// The words the running instance takes, in the order of AppCommand (CommandLine.h);
// "show" is what a command line without a word asks for.
inline constexpr std::array<std::string_view, 8> commandWords{"show",   "region",  "window",   "display",
                                                              "record", "history", "settings", "quit"};

// The folder, created with mode 0700 when missing. Empty, with `problem` set, when it
// cannot be made or is not private to this user.
std::string folder(std::string &problem);
// The display this instance belongs to as a file-name-safe key: "wayland-0", "x11-_1".
std::string displayKey();
std::string lockPath(const std::string &folder);
std::string socketPath(const std::string &folder);

// Whether another process holds the folder's lock for this display.
bool heldElsewhere(const std::string &folder);

enum class SendResult {
    taken,
    // Nothing was written: no instance listens (yet).
    notConnected,
    // Written, but no "ok" came back in time.
    notTaken,
};
// Connects (retrying while the instance is still starting, until `timeout`), sends the
// word and waits for the answer.
SendResult send(const std::string &folder, const std::string &word, std::chrono::milliseconds timeout);

} // namespace tessaloom::channel
