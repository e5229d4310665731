// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ChannelClient.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tessaloom::channel {
namespace {

using Clock = std::chrono::steady_clock;

std::string privateFolder(const std::string &path, std::string &problem)
{
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = path + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        problem = path + ": " + std::strerror(errno);
        return {};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        problem = path
                  + " is not a private folder of this user, so Tessaloom cannot safely talk to its running "
                    "instance there.";
        return {};
    }
    return path;
}

// Milliseconds left until `deadline`, at least 0.
int remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

std::string folder(std::string &problem)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return privateFolder(std::string(runtime) + "/tessaloom", problem);
    return privateFolder("/tmp/tessaloom-" + std::to_string(::geteuid()), problem);
}

std::string displayKey()
{
    std::string key;
    if (const char *wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        key = std::string("wayland-") + wayland;
    else if (const char *x11 = std::getenv("DISPLAY"); x11 && *x11)
        key = std::string("x11-") + x11;
    else
        key = "nodisplay";
    for (char &c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    return key.substr(0, 100);
}

std::string lockPath(const std::string &folder) { return folder + '/' + displayKey() + ".lock"; }
std::string socketPath(const std::string &folder) { return folder + '/' + displayKey() + ".socket"; }

bool heldElsewhere(const std::string &folder)
{
    const int fd = ::open(lockPath(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SendResult send(const std::string &folder, const std::string &word, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath(folder);
    if (path.size() >= sizeof address.sun_path)
        return SendResult::notConnected;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    int fd = -1;
    // The running instance may still be starting: it holds the lock before it listens.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return SendResult::notConnected;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        if (remaining(deadline) == 0)
            return SendResult::notConnected;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::string line = word + '\n';
    bool written = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    std::string answer;
    while (written && answer.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, remaining(deadline)) <= 0)
            break;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, size_t(got));
    }
    ::close(fd);
    return answer.starts_with("ok\n") ? SendResult::taken : SendResult::notTaken;
}

} // namespace tessaloom::channel
