// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The client side of the command channel, in plain POSIX and without Qt, so the small
// launcher that hands a command to the running instance loads next to nothing. The
// running instance (CommandChannel) uses the same endpoint, names and checks.
//
// The channel lives in a private folder ($XDG_RUNTIME_DIR/tessaloom, else
// /tmp/tessaloom-UID): a real folder owned by this user with no access for others. Per
// display there is a lock file, held by the running instance, and a socket on which it
// takes one command word per connection ("region\n") and answers "ok\n".
//
// Where that folder cannot be used (another user made /tmp/tessaloom-UID, the runtime
// folder is not private) or the socket's path would not fit a socket address (107
// bytes), the channel is an abstract socket named after the user and the display
// instead: the bound name is then the lock (the kernel frees it with the process), and
// since anyone may connect to or bind such a name, both ends check that the other runs
// as this user. Every process of this user on this display picks the same endpoint from
// the same environment, so they still find each other.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

namespace tessaloom::channel {

// The words the running instance takes, in the order of AppCommand (CommandLine.h);
// "show" is what a command line without a word asks for.
inline constexpr std::array<std::string_view, 8> commandWords{"show",   "region",  "window",   "display",
                                                              "record", "history", "settings", "quit"};

// Where the instance of this user and display listens.
struct Endpoint {
    // The private folder's lock file and socket path; for an abstract socket, no lock
    // file and the name without its leading NUL.
    std::string lock;
    std::string socket;
    bool abstract = false;
    // Why the private folder is not used, for an abstract endpoint.
    std::string problem;

    // One line naming the socket, as other processes are told it: the path, or "@" and
    // the abstract name.
    std::string address() const { return abstract ? '@' + socket : socket; }
};

// The endpoint for this environment; the folder is created with mode 0700 when missing.
Endpoint endpoint();

// The folder, created with mode 0700 when missing. Empty, with `problem` set, when it
// cannot be made or is not private to this user.
std::string folder(std::string &problem);
// The display this instance belongs to as a file-name-safe key: "wayland-0", "x11-_1".
std::string displayKey();
std::string lockPath(const std::string &folder);
std::string socketPath(const std::string &folder);
// The abstract socket name of this user and display.
std::string abstractName();

// Whether another process of this user holds the endpoint now.
bool heldElsewhere(const Endpoint &endpoint);

enum class SendResult {
    taken,
    // Nothing was written: no instance of this user listens (yet).
    notConnected,
    // Written, but no "ok" came back in time.
    notTaken,
};
// Connects to `address` (as Endpoint::address() gives it), retrying while the instance
// is still starting, until `timeout`; checks that the other end runs as this user;
// sends the word and waits for the answer.
SendResult send(const std::string &address, const std::string &word, std::chrono::milliseconds timeout);

} // namespace tessaloom::channel
