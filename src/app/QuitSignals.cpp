// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaloom {
namespace {

// Shared by the signal handler and the notifier. Both stay -1 when socketpair fails; no handler is
// installed then and requested() never fires.
int pipeEnds[2] = {-1, -1};

// The handler only calls write(), which may run inside a signal handler; on the nonblocking end a
// full buffer drops the byte instead of blocking.
void onSignal(int)
{
    const char byte = 1;
    // Nothing useful can be done about a full pipe: a quit is already pending then.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Drains every pending byte, so several signals before the event loop runs give one
        // requested().
        while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {}
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        std::signal(signal, SIG_DFL);
}

} // namespace tessaloom
