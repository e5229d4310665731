// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ChannelClient.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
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
    // An existing entry is not an error here: it goes through the same checks below as a freshly
    // made folder, since mkdir does not say who made it.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = path + ": " + std::strerror(errno);
        return {};
    }
    struct stat info {};
    // lstat rather than stat, so a symlink at `path` is judged as the link itself and fails the
    // directory test instead of being followed.
    if (::lstat(path.c_str(), &info) != 0) {
        problem = path + ": " + std::strerror(errno);
        return {};
    }
    // The folder must be a directory owned by the effective user with no group or other permission
    // bits; for example mode 0755 gives (0755 & 077) = 055 and is refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        problem = path
                  + " is not a private folder of this user, so Tessaloom cannot safely talk to its running "
                    "instance there.";
        return {};
    }
    return path;
}

// The longest socket path a socket address holds, with its terminating NUL.
constexpr size_t longestSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// The socket address of `address`; its length is 0 when the address does not fit.
socklen_t socketAddress(const std::string &address, sockaddr_un &out)
{
    // Zeroing the whole address gives an abstract name its leading NUL and a path its room for a
    // terminator.
    out = {};
    out.sun_family = AF_UNIX;
    // The same limit serves both forms: a path needs one byte for its NUL, and an abstract name's
    // '@' stands in for its leading NUL.
    if (address.size() > longestSocketPath)
        return 0;
    if (address.starts_with('@')) {
        // An abstract name is its bytes after a leading NUL, without a terminator.
        std::memcpy(out.sun_path + 1, address.data() + 1, address.size() - 1);
        // The length counts the family field, the leading NUL and the name bytes; "@ab" gives
        // offset + 3, the '@' counting as the NUL.
        return socklen_t(offsetof(sockaddr_un, sun_path) + address.size());
    }
    std::memcpy(out.sun_path, address.c_str(), address.size() + 1);
    return socklen_t(sizeof out);
}

// Whether the process at the other end of `fd` runs as this user. A path in our private
// folder is ours by construction; an abstract name anyone could have bound.
bool peerIsThisUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    // A failed getsockopt counts as another user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// A connected socket to `address` whose other end runs as this user, or -1.
int connectTo(const std::string &address)
{
    sockaddr_un socketAddr{};
    const socklen_t length = socketAddress(address, socketAddr);
    if (length == 0)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A refused connection and a peer of another user end alike: the socket is closed and callers
    // only see -1.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&socketAddr), length) != 0 || !peerIsThisUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Milliseconds left until `deadline`, at least 0.
int remaining(Clock::time_point deadline)
{
    // The difference turns negative once the deadline has passed; clamping to 0 matters because
    // poll() waits without limit on a negative timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

std::string folder(std::string &problem)
{
    // The runtime folder is used only when the variable holds an absolute path; otherwise a
    // per-user folder under /tmp is used, and both pass the same privateFolder checks.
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
    // Each byte outside letters, digits, '-' and '.' becomes '_', so DISPLAY ":1" gives "x11-_1";
    // the key is then cut to its first 100 characters.
    for (char &c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            c = '_';
    return key.substr(0, 100);
}

std::string lockPath(const std::string &folder) { return folder + '/' + displayKey() + ".lock"; }
std::string socketPath(const std::string &folder) { return folder + '/' + displayKey() + ".socket"; }
// Abstract names share one namespace across users, so the effective uid is part of the name.
std::string abstractName() { return "tessaloom-" + std::to_string(::geteuid()) + '-' + displayKey(); }

Endpoint endpoint()
{
    Endpoint endpoint;
    const std::string folder = channel::folder(endpoint.problem);
    if (!folder.empty()) {
        endpoint.socket = socketPath(folder);
        // A path that fits gets its lock file; one that does not falls through to the abstract
        // name with `problem` explaining why, while an unusable folder arrives here with `problem`
        // already set by folder().
        if (endpoint.socket.size() <= longestSocketPath) {
            endpoint.lock = lockPath(folder);
            return endpoint;
        }
        endpoint.problem = endpoint.socket + " is too long for a socket address";
    }
    endpoint.socket = abstractName();
    endpoint.abstract = true;
    return endpoint;
}

bool heldElsewhere(const Endpoint &endpoint)
{
    // For an abstract endpoint, the endpoint counts as held exactly when a connection reaches a
    // peer of this user; it is closed at once, so the instance sees a connection without a line.
    if (endpoint.abstract) {
        const int fd = connectTo(endpoint.address());
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }
    // A missing lock file means nobody holds it; O_NOFOLLOW refuses a lock path that is a symlink.
    const int fd = ::open(endpoint.lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A non-blocking shared lock fails with EWOULDBLOCK only while another process holds an
    // exclusive lock; any other error counts as not held, and a lock that was granted is dropped
    // by close.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

SendResult send(const std::string &address, const std::string &word, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    int fd = -1;
    // The running instance may still be starting: it holds the lock before it listens.
    while ((fd = connectTo(address)) < 0) {
        if (remaining(deadline) == 0)
            return SendResult::notConnected;
        // Retries every 50 ms, so a 10-second timeout allows about 200 attempts before giving up
        // as notConnected.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::string line = word + '\n';
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; a short write counts as
    // failure and skips the wait for an answer.
    bool written = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    std::string answer;
    // Reading stops at the first newline, when poll runs out of the time left before the same
    // deadline as the connect loop, or when the peer closes or errors.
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
    // Only an answer that begins with "ok\n" counts; "unknown command\n", a cut-off reply or
    // silence all give notTaken.
    return answer.starts_with("ok\n") ? SendResult::taken : SendResult::notTaken;
}

} // namespace tessaloom::channel
