// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandChannel.h"

#include "Printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using namespace tessaloom;

namespace {

// Runs `body` on another thread (a second process would block the same way) while this
// thread's event loop serves the channel.
template <typename Body>
auto whileServing(Body body)
{
    auto result = std::async(std::launch::async, body);
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return result.get();
}

class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
        qputenv("DISPLAY", ":42");
    }
    QTemporaryDir runtime_;
};

} // namespace

TEST_F(CommandChannelTest, FirstInstanceClaimsTheChannelAndReceivesLaterCommands)
{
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
    QCoreApplication::processEvents();
    EXPECT_EQ(received, (std::vector{AppCommand::region, AppCommand::record, AppCommand::quit}));

    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(runtime_.path() + QStringLiteral("/tessaloom")).constData(), &folder), 0);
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
        const QByteArray answer = whileServing([socketPath, line] {
            QLocalSocket socket;
            socket.connectToServer(socketPath);
            if (!socket.waitForConnected(5000))
                return QByteArray("not connected");
            socket.write(line);
            socket.waitForReadyRead(5000);
            return socket.readAll();
        });
        EXPECT_EQ(answer, QByteArray("unknown command\n"));
        QCoreApplication::processEvents();
        EXPECT_EQ(received, 0);
    }
}

TEST_F(CommandChannelTest, RefusesAFolderOthersCanEnterOrThatIsALink)
{
    const QString folder = runtime_.path() + QStringLiteral("/tessaloom");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_FALSE(CommandChannel::claim().has_value());
    EXPECT_FALSE(CommandChannel::send(AppCommand::region).has_value());

    ASSERT_TRUE(QDir(folder).removeRecursively());
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    EXPECT_FALSE(CommandChannel::claim().has_value());
}

TEST_F(CommandChannelTest, SendingWithoutAnInstanceFailsInTime)
{
    const Result<void> sent = CommandChannel::send(AppCommand::region, std::chrono::milliseconds(300));
    ASSERT_FALSE(sent.has_value());
    EXPECT_FALSE(sent.error().description.isEmpty());
}
