// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the messages of the command channel: each input is what one
// client writes on a connection to a real channel served by this process. Besides not
// crashing, the channel must answer only "ok" or "unknown command" (or close unread),
// carry out a command exactly when it answered "ok", carry out only the word the client
// wrote, and take every well-formed command line.

#include "app/ChannelClient.h"
#include "app/CommandChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>
#include <optional>
#include <vector>

using namespace tessaloom;

namespace {

std::unique_ptr<CommandChannel> server;
std::vector<AppCommand> received;
QString socketPath;

[[noreturn]] void failed(const char *what, const QByteArray &input, const QByteArray &answer)
{
    std::fprintf(stderr, "command channel broke: %s\ninput: %s\nanswer: %s\n", what,
                 input.toPercentEncoding().constData(), answer.toPercentEncoding().constData());
    std::abort();
}

// The command a correct client means by `input`: one word and a line feed, maybe with
// white space around the word.
std::optional<AppCommand> wellFormed(const QByteArray &input)
{
    const qsizetype end = input.indexOf('\n');
    if (end < 0 || end + 1 != input.size() || end > 64)
        return std::nullopt;
    return commandFromWord(QString::fromLatin1(input.left(end).trimmed()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // A runtime folder of its own, so no running instance is ever reached.
    static QByteArray runtime =
        QByteArray(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/fuzz-channel.XXXXXX";
    if (!::mkdtemp(runtime.data()))
        std::abort();
    ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    new QCoreApplication(*argc, *argv);
    auto claimed = CommandChannel::claim();
    if (!claimed || !*claimed) {
        std::fprintf(stderr, "the command channel could not be claimed\n");
        std::abort();
    }
    server = std::move(**claimed);
    QObject::connect(server.get(), &CommandChannel::received, [](AppCommand command) { received.push_back(command); });
    std::string problem;
    socketPath = QString::fromStdString(channel::socketPath(channel::folder(problem)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    received.clear();

    QLocalSocket client;
    client.connectToServer(socketPath);
    if (!client.waitForConnected(5000))
        failed("no connection", input, {});
    client.write(input);
    client.flush();

    // A line not finished within the length a command may have keeps the channel
    // waiting for more (until it gives up on the client): hang up instead.
    const bool decides = input.contains('\n') || input.size() > 64;
    QByteArray answer;
    if (decides) {
        while (client.state() != QLocalSocket::UnconnectedState) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            answer += client.readAll();
        }
        answer += client.readAll();
    } else {
        QCoreApplication::processEvents();
        client.abort();
    }
    // Lets the channel see the end of the connection and clean up after it.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (answer != "" && answer != "ok\n" && answer != "unknown command\n")
        failed("an answer the client cannot read", input, answer);
    if ((answer == "ok\n") != (received.size() == 1) || received.size() > 1)
        failed("a command carried out without \"ok\", or \"ok\" without the command", input, answer);
    if (!received.empty()) {
        const QByteArray word = input.left(input.indexOf('\n')).trimmed();
        if (commandWord(received.front()).toLatin1() != word)
            failed("a command other than the one written", input, answer);
    }
    if (const auto meant = wellFormed(input); meant && (received.size() != 1 || received.front() != *meant))
        failed("a well-formed command line was not taken", input, answer);
    return 0;
}
