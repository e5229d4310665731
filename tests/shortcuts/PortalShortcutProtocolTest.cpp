// SPDX-License-Identifier: GPL-3.0-or-later
// The portal shortcut backend against a portal that follows the GlobalShortcuts
// interface as written (shortcuts bound by BindShortcuts; the desktop may leave some
// out, the user may refuse), served on a private session bus by the test itself.
#include "platform/ShortcutBackend.h"
#include "platform/portal/PortalShortcutBackend.h"
#include "shortcuts/Shortcuts.h"

#include "FakeShortcutPortal.h"
#include "Printers.h"
#include "storage/JsonSettings.h"

#include <QDBusPendingCall>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace tessaloom {
namespace {

using portal::PortalShortcutBackend;

// Each test gets a new FakeShortcutPortal on its own connection to a private dbus-daemon. The
// backend keeps using the process's session bus, which points at the same daemon.
class PortalShortcutProtocolTest : public ::testing::Test {
protected:
    // One bus for the whole suite: the backend uses the process's session bus, which is
    // chosen once, at its first use.
    static void SetUpTestSuite()
    {
        // The daemon is held by a raw pointer for the whole suite; TearDownTestSuite terminates
        // and deletes it.
        bus_ = new QProcess;
        // --print-address=1 writes the bus address to standard output, where it is read on the
        // next lines. --nofork keeps the daemon as the QProcess child, so terminate() reaches it.
        bus_->start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus_->waitForReadyRead(10000)) << "no dbus-daemon";
        // This is set before anything in the process connects to the session bus, since the bus is
        // chosen once. The first line the daemon prints is the address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->readLine().trimmed());
        // This claims a Wayland session for create(); choose() asserts that the portal backend is
        // the result.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
    }

    static void TearDownTestSuite()
    {
        bus_->terminate();
        bus_->waitForFinished();
        delete bus_;
    }

    // A fresh name each time (portal1, then portal2, and so on) makes connectToBus open a new
    // connection rather than return one still registered under an earlier name.
    PortalShortcutProtocolTest()
        : connectionName_(QStringLiteral("portal%1").arg(++connections_)),
          portal_(std::make_unique<FakeShortcutPortal>(
              QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)))
    {}

    // The backend goes before the portal it talks to, and the portal before the connection its
    // objects and service were registered on.
    ~PortalShortcutProtocolTest() override
    {
        backend_.reset();
        portal_.reset();
        QDBusConnection::disconnectFromBus(connectionName_);
    }

    // The backend the application would choose here, with its reports recorded.
    void choose()
    {
        backend_ = QCoro::waitFor(ShortcutBackend::create());
        // Any other key choice would make the static_cast in session() invalid.
        ASSERT_EQ(backend_->keyChoice(), ShortcutBackend::KeyChoice::desktop) << "the portal was not chosen";
        QObject::connect(backend_.get(), &ShortcutBackend::activated, [this](int id) { activated_.push_back(id); });
        QObject::connect(backend_.get(), &ShortcutBackend::refused,
                         [this](int id, const Error &) { refused_.push_back(id); });
        QObject::connect(backend_.get(), &ShortcutBackend::bound, [this] { ++bound_; });
    }

    // It waits up to 10 s for the bound count to pass its value from before the call. The fake
    // portal answers from this thread's event loop, which qWaitFor runs.
    void bindAndWait(const std::vector<ShortcutBackend::Binding> &bindings)
    {
        const int before = bound_;
        backend_->bind(bindings);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bound_ > before; }, 10000));
    }

    // This is the backend's current session path; the fake portal recorded the backend's
    // connection as its owner.
    const QString &session() { return static_cast<PortalShortcutBackend &>(*backend_).session(); }

    static std::vector<ShortcutBackend::Binding> commands()
    {
        constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        return {{0, QKeyCombination(ctrlShift, Qt::Key_1), "Capture a region", "region"},
                {1, QKeyCombination(ctrlShift, Qt::Key_2), "Capture a window", "window"},
                {2, QKeyCombination(ctrlShift, Qt::Key_3), "Capture a display", "display"},
                {3, QKeyCombination(ctrlShift, Qt::Key_4), "Start or stop recording", "record"}};
    }

    // These inline static members give every test in the suite the same daemon and one running
    // counter for connection names.
    static inline QProcess *bus_ = nullptr;
    static inline int connections_ = 0;
    QString connectionName_;
    std::unique_ptr<FakeShortcutPortal> portal_;
    std::unique_ptr<ShortcutBackend> backend_;
    std::vector<int> activated_;
    std::vector<int> refused_;
    int bound_ = 0;
};

TEST_F(PortalShortcutProtocolTest, WhatTheDesktopLeftOutIsRefusedAndTheRestWork)
{
    // This is the window command's trigger (id 1): BindShortcuts grants the other three and leaves
    // this one out.
    portal_->taken = {QStringLiteral("CTRL+SHIFT+2")};
    choose();
    bindAndWait(commands());
    EXPECT_EQ(portal_->bindCalls, 1) << "a fresh session lists nothing, so the shortcuts are bound";
    // Only the shortcut the portal left out is refused, reported under its id.
    EXPECT_EQ(refused_, std::vector<int>{1});

    // The key the desktop left out reaches nobody: only what the portal bound fires.
    EXPECT_FALSE(portal_->activate(session(), QStringLiteral("window")));
    // activate() returns true only once the Activated signal is sent. The backend's report arrives
    // later, through the bus.
    EXPECT_TRUE(portal_->activate(session(), QStringLiteral("display")));
    // Another application's session, and a name we did not bind, are not ours.
    EXPECT_FALSE(portal_->activate(session() + QStringLiteral("x"), QStringLiteral("region")));
    EXPECT_FALSE(portal_->activate(session(), QStringLiteral("screenshot")));
    EXPECT_TRUE(portal_->activate(session(), QStringLiteral("record")));
    // Both activations travel over the bus, so the test waits for two. They arrive as 2 then 3,
    // the order they were sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated_.size() >= 2; }, 10000));
    EXPECT_EQ(activated_, (std::vector<int>{2, 3}));
}

TEST_F(PortalShortcutProtocolTest, AShortcutNeverBoundDoesNotFireAndASessionIsItsOwnersOnly)
{
    choose();
    // Only record (id 3) is bound, so region never enters the portal's list for this session.
    bindAndWait({commands()[3]});
    EXPECT_FALSE(portal_->activate(session(), QStringLiteral("region"))) << "never bound";
    EXPECT_TRUE(portal_->activate(session(), QStringLiteral("record")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !activated_.empty(); }, 10000));
    EXPECT_EQ(activated_, std::vector<int>{3});

    // Another connection may not read or bind our session's shortcuts.
    const QString stranger = connectionName_ + QStringLiteral("stranger");
    {
        // A separate connection gets a unique bus name of its own, which differs from the owner
        // recorded for the session, so the portal refuses it.
        QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, stranger);
        QDBusMessage list = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.portal.Desktop"), FakeShortcutPortal::desktopPath(),
            QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("ListShortcuts"));
        list << QVariant::fromValue(QDBusObjectPath(session())) << QVariantMap();
        // (Not a blocking call: the portal answers from this thread's event loop.)
        QDBusPendingCall reply = other.asyncCall(list, 10000);
        // The reply's 10 s timeout is shorter than the 15 s wait, so the call always finishes,
        // with an answer or a timeout error, within the wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply.isFinished(); }, 15000));
        EXPECT_TRUE(reply.isError());
        EXPECT_EQ(reply.error().name().toStdString(), "org.freedesktop.portal.Error.NotAllowed");
    }
    // The named connection is released only after the local QDBusConnection handle has gone out of
    // scope.
    QDBusConnection::disconnectFromBus(stranger);
}

TEST_F(PortalShortcutProtocolTest, RebindingClosesTheSessionFirst)
{
    choose();
    bindAndWait(commands());
    const QString first = session();
    bindAndWait({commands()[3]});
    // The fake portal records a path when that session's Close is called. Only the first path is
    // expected, so the old session was closed once before the new set was bound.
    EXPECT_EQ(portal_->closed, QStringList{first});
    // There are two BindShortcuts calls, one per set; closing adds none.
    EXPECT_EQ(portal_->bindCalls, 2);
    EXPECT_TRUE(refused_.empty());
    // The return value is not checked here; the activation awaited below shows that the new
    // session delivers record.
    portal_->activate(session(), QStringLiteral("record"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !activated_.empty(); }, 10000));
    EXPECT_EQ(activated_, std::vector<int>{3});
}

TEST_F(PortalShortcutProtocolTest, ASessionTheDesktopEndsIsBoundAgainOnce)
{
    choose();
    std::vector<QString> unavailable;
    // Each unavailable report's description is collected, so the test can tell when the backend
    // gives up.
    QObject::connect(backend_.get(), &ShortcutBackend::unavailable,
                     [&](const Error &error) { unavailable.push_back(error.description); });
    bindAndWait(commands());
    const QString first = session();

    // The count is taken before end(), since the rebinding is answered through the event loop.
    const int before = bound_;
    // end() sends Closed to the session's owner alone and forgets what it bound. The backend
    // answers with a new session and a second BindShortcuts call.
    portal_->end(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bound_ > before; }, 10000)) << "not bound again";
    EXPECT_EQ(portal_->bindCalls, 2);
    // The session that was ended has been replaced by a new one.
    ASSERT_FALSE(session().isEmpty());
    portal_->activate(session(), QStringLiteral("region"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !activated_.empty(); }, 10000));
    EXPECT_EQ(activated_, std::vector<int>{0});
    EXPECT_TRUE(unavailable.empty());

    // Ended again at once: no loop of bindings, but a word that the shortcuts are gone.
    portal_->end(session());
    // The second end, straight after the rebinding, brings no further bind: bindCalls stays at 2,
    // and the backend reports unavailable and keeps no session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !unavailable.empty(); }, 10000));
    EXPECT_EQ(unavailable.front().toStdString(), "The desktop ended Tessaloom's global shortcuts. Shortcuts can be "
                                                 "set in the desktop's keyboard settings.");
    EXPECT_TRUE(session().isEmpty());
    EXPECT_EQ(portal_->bindCalls, 2);
}

TEST_F(PortalShortcutProtocolTest, ARefusalOfTheWholeSetIsOneMessage)
{
    const struct {
        uint answer;
        QString message;
    } cases[] = {
        {1, "The global shortcuts were not allowed. Shortcuts can be set in the desktop's keyboard settings."},
        {2, "The desktop could not bind the global shortcuts (portal answer 2). Shortcuts can be set in the desktop's "
            "keyboard settings."},
    };
    choose();
    QTemporaryDir dir;
    // The settings file in the empty temporary directory does not exist, so the Shortcuts object
    // starts from the defaults.
    Shortcuts shortcuts(JsonSettings::atPath(dir.filePath("settings.json")), *backend_);
    // One Shortcuts object serves both cases; each sets the portal's answer before registering
    // again.
    for (const auto &test : cases) {
        portal_->bindAnswer = test.answer;
        // Whatever the answer, a refusal of the whole set yields a single message rather than one
        // per shortcut. Answer 1 reads as not allowed, and any other answer is named in the text.
        EXPECT_EQ(QCoro::waitFor(shortcuts.registerAll()), QStringList{test.message});
    }
}

} // namespace
} // namespace tessaloom
