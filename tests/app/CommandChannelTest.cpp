// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ChannelClient.h"
#include "app/CommandChannel.h"

#include "Printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessaloom;

namespace {

// Runs `body` on another thread (a second process would block the same way) while this
// thread's event loop serves the channel.
template <typename Body>
auto whileServing(Body body)
{
    // std::launch::async forces a new thread, so the body can block in socket calls while this
    // thread keeps serving.
    auto result = std::async(std::launch::async, body);
    // Polls every 5 milliseconds and runs the event loop in between. A plain get() would stall the
    // event loop the body is talking to.
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return result.get();
}

class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own runtime folder and the fixed display ":42". The paths built
        // below, such as "x11-_42.socket", belong to this display.
        ASSERT_TRUE(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        qputenv("DISPLAY", ":42");
    }
    QTemporaryDir runtime_;
};

} // namespace

TEST_F(CommandChannelTest, FirstInstanceClaimsTheChannelAndReceivesLaterCommands)
{
    // The outer result fails on an error, and an empty inner value means another instance already
    // holds the channel.
    auto first = CommandChannel::claim();
    ASSERT_TRUE(first.has_value()) << first.error().description.toStdString();
    ASSERT_TRUE(first->has_value());
    std::vector<AppCommand> received;
    QObject::connect(first->value().get(), &CommandChannel::received, [&](AppCommand c) { received.push_back(c); });

    auto second = CommandChannel::claim();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value()) << "a second instance on the same display";

    for (AppCommand command : {AppCommand::region, AppCommand::record, AppCommand::quit}) {
        const Result<void> sent = whileServing([command] { return CommandChannel::send(command); });
        EXPECT_TRUE(sent.has_value()) << sent.error().description.toStdString();
    }
    // Delivers anything still queued, so all three received signals have arrived before the
    // comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, (std::vector{AppCommand::region, AppCommand::record, AppCommand::quit}));

    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime_.path() + QStringLiteral("/tessaloom")).constData(), &folder), 0);
    // The private folder must be open to its owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // Another display is another instance.
    qputenv("DISPLAY", ":43");
    auto other = CommandChannel::claim();
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->has_value());
}

TEST_F(CommandChannelTest, TheChannelIsFreeAgainOnceTheInstanceIsGoneAndGarbageIsRefused)
{
    {
        // The instance ends with this scope, so the claim below must succeed.
        auto first = CommandChannel::claim();
        ASSERT_TRUE(first.has_value() && first->has_value());
    }
    auto again = CommandChannel::claim();
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->has_value()) << "the lock of an ended instance must not block the next";
    int received = 0;
    QObject::connect(again->value().get(), &CommandChannel::received, [&] { ++received; });

    const QString socketPath = runtime_.path() + QStringLiteral("/tessaloom/x11-_42.socket");
    // The second is a command word, then more than a command line may hold: the word at
    // its start is not the line.
    for (const QByteArray &line : {QByteArray("rm -rf /\n"), "region" + QByteArray(60, ' ') + "and more\n"}) {
        SCOPED_TRACE(line.toStdString());
        // A raw socket sends arbitrary bytes and reads the answer, bypassing send.
        const QByteArray answer = whileServing([socketPath, line] {
            QLocalSocket socket;
            socket.connectToServer(socketPath);
            if (!socket.waitForConnected(5000))
                return QByteArray("not connected");
            socket.write(line);
            socket.waitForReadyRead(5000);
            return socket.readAll();
        });
        // Each line gets the same refusal and emits no received signal.
        EXPECT_EQ(answer, QByteArray("unknown command\n"));
        QCoreApplication::processEvents();
        EXPECT_EQ(received, 0);
    }
}

// Something other than a regular file where the lock belongs (a FIFO here) is not taken
// for a lock: the claim fails naming it, and nothing listens.
TEST_F(CommandChannelTest, ALockPathThatIsNoRegularFileIsRefused)
{
    const QString folder = runtime_.path() + QStringLiteral("/tessaloom");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    const QString lock = folder + QStringLiteral("/x11-_42.lock");
    // A FIFO takes the exact path of the lock file inside an otherwise proper 0700 folder.
    ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);

    auto claimed = CommandChannel::claim();
    ASSERT_FALSE(claimed.has_value()) << "a FIFO was taken for the lock file";
    EXPECT_TRUE(claimed.error().description.contains(lock)) << claimed.error().description.toStdString();
    // The failed claim must leave no socket behind.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/x11-_42.socket")));
}

// Where the private folder cannot be used, the channel moves to an abstract socket of
// this user and display: a later process still reaches the first instance, and nothing
// is made in the refused folder.
TEST_F(CommandChannelTest, AnUnusableFolderOrTooLongAPathFallsBackToAnAbstractSocket)
{
    const QString folder = runtime_.path() + QStringLiteral("/tessaloom");
    QTemporaryDir elsewhere;
    // Two 60-character folders push the socket path past the 107 bytes the case name gives as the
    // limit.
    const QString deep =
        runtime_.path() + QStringLiteral("/") + QString(60, u'd') + QStringLiteral("/") + QString(60, u'e');
    struct Case {
        const char *name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a folder others can enter",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
         }},
        {"a folder that is a link", [&] { ASSERT_TRUE(QFile::link(elsewhere.path(), folder)); }},
        {"a socket path over 107 bytes",
         [&] {
             ASSERT_TRUE(QDir().mkpath(deep));
             ASSERT_EQ(::chmod(QFile::encodeName(deep).constData(), 0700), 0);
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case restores the runtime folder and drops any folder or link left by the previous
        // case, so the cases stay independent.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        c.arrange();
        // An ASSERT inside the lambda only leaves the lambda, so HasFailure stops the case here.
        ASSERT_FALSE(HasFailure());

        auto first = CommandChannel::claim();
        ASSERT_TRUE(first.has_value()) << first.error().description.toStdString();
        ASSERT_TRUE(first->has_value());
        // The address of an abstract socket is reported with a leading '@'.
        EXPECT_TRUE(first->value()->address().startsWith(u'@')) << first->value()->address().toStdString();
        EXPECT_TRUE(CommandChannel::heldElsewhere());
        auto second = CommandChannel::claim();
        ASSERT_TRUE(second.has_value());
        EXPECT_FALSE(second->has_value()) << "a second instance on the same display";

        std::vector<AppCommand> received;
        QObject::connect(first->value().get(), &CommandChannel::received,
                         [&](AppCommand command) { received.push_back(command); });
        const Result<void> sent = whileServing([] { return CommandChannel::send(AppCommand::settings); });
        EXPECT_TRUE(sent.has_value()) << sent.error().description.toStdString();
        QCoreApplication::processEvents();
        EXPECT_EQ(received, std::vector{AppCommand::settings});
        // Nothing was written through the link into the folder it points to.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "written through the link";
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/x11-_42.lock")));

        // Ending the instance must free the abstract name at once.
        first->reset();
        EXPECT_FALSE(CommandChannel::heldElsewhere()) << "the name is freed with the instance";
    }
}

// Anyone may bind an abstract name: one bound by another user is neither taken for an
// instance of ours nor sent our commands.
TEST_F(CommandChannelTest, AnAbstractNameBoundByAnotherUserIsNotTrusted)
{
    // Changing to another user needs root, so other runs skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const QString folder = runtime_.path() + QStringLiteral("/tessaloom");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    const std::string name = channel::abstractName();

    // The child writes one byte once its socket is bound and listening, so the parent only checks
    // after the name is taken.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        // The other user binds our name, listens and waits to be ended.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path[0] stays zero from the value-initialisation, which makes the name abstract. The
        // length counts the name bytes with no terminating NUL.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 8) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not bind the name";
    ::close(ready[0]);

    EXPECT_FALSE(CommandChannel::heldElsewhere());
    const auto claimed = CommandChannel::claim();
    EXPECT_FALSE(claimed.has_value()) << "the name is another user's: neither ours nor free";
    // The 300-millisecond timeout keeps the refused send from waiting long.
    EXPECT_FALSE(CommandChannel::send(AppCommand::region, std::chrono::milliseconds(300)).has_value());

    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

TEST_F(CommandChannelTest, SendingWithoutAnInstanceFailsInTime)
{
    // No instance exists in the fresh runtime folder, so the send must fail within the given
    // timeout.
    const Result<void> sent = CommandChannel::send(AppCommand::region, std::chrono::milliseconds(300));
    ASSERT_FALSE(sent.has_value());
    EXPECT_FALSE(sent.error().description.isEmpty());
}
