// SPDX-License-Identifier: GPL-3.0-or-later
// The tessaloom command. A plain command word ("tessaloom region") for an instance that
// already runs on this display is handed over right here, by a process that loads almost
// nothing, so a shortcut bound to the command brings the overlay up at once; everything
// else (starting the application, the one-shot screenshot, the smoke mode, --help, a bad
// command line) is the full program's, which this process becomes. "quit" with no
// instance on this display has nothing to do and ends here.

#include "app/ChannelClient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// A program of the full set: beside this one in a build folder, under libexec once installed.
std::string program(const std::string &name)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string folder(self, size_t(length));
    folder.erase(folder.rfind('/'));
    for (const std::string &candidate : {folder + "/" + name, folder + "/../libexec/tessaloom/" + name})
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return {};
}

bool hasDisplay()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace tessaloom;
    const std::string_view word = argc == 1 ? "show" : argc == 2 ? argv[1] : "";
    // "show" is only what no word means; as a word it is not a command.
    const bool forwardable = argc == 1
                             || (argc == 2 && word != "show"
                                 && std::ranges::find(channel::commandWords, word) != channel::commandWords.end());
    // Quitting what does not run is done: starting an instance only to end it would flash
    // its window and tray icon.
    const bool quit = argc == 2 && word == "quit";
    if (quit && !hasDisplay())
        return 0;
    if (forwardable && hasDisplay()) {
        const channel::Endpoint endpoint = channel::endpoint();
        const bool held = channel::heldElsewhere(endpoint);
        if (quit && !held)
            return 0;
        if (held) {
            switch (channel::send(endpoint.address(), std::string(word), std::chrono::seconds(10))) {
            case channel::SendResult::taken:
                return 0;
            case channel::SendResult::notTaken:
                std::fputs("tessaloom: The running Tessaloom did not take the command.\n", stderr);
                return 1;
            case channel::SendResult::notConnected:
                // Nothing was sent: the full program sorts it out and says what is wrong.
                break;
            }
        }
    }
    // The one-shot screenshot has a program of its own that starts much sooner.
    const bool oneShot = argc >= 3 && word.empty() && std::string_view(argv[1]) == "display";
    if (oneShot)
        if (const std::string shot = program("tessaloom-shot"); !shot.empty())
            ::execv(shot.c_str(), argv);
    const std::string full = program("tessaloom-app");
    if (full.empty()) {
        std::fputs("tessaloom: the program tessaloom-app was not found beside this one\n", stderr);
        return 1;
    }
    ::execv(full.c_str(), argv);
    std::fprintf(stderr, "tessaloom: cannot run %s: %s\n", full.c_str(), std::strerror(errno));
    return 1;
}
