// SPDX-License-Identifier: GPL-3.0-or-later
// The GlobalShortcuts portal backend in the headless Wayland session, whose portal
// serves GlobalShortcuts through Plasma's backend on kglobalaccel. kglobalaccel grabs no
// keys there, so a shortcut is fired through its D-Bus interface, which is what a key
// press on a Plasma desktop comes to; the portal turns it into Activated.
#include "platform/ShortcutBackend.h"
#include "platform/portal/PortalShortcutBackend.h"

#include "Printers.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace tessaloom::portal {
namespace {

using Binding = ShortcutBackend::Binding;

// Both modifiers of the default shortcuts; the trigger cases and the command bindings below
// combine them with a key.
constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// The expected strings write modifiers in upper case, joined by '+', with CTRL before ALT, ALT
// before LOGO (the Meta modifier) and SHIFT just before the key. For example, Ctrl+Shift+1 gives
// "CTRL+SHIFT+1".
TEST(PortalShortcutTriggers, NameTheKeysInThePortalsNotation)
{
    const struct {
        QKeyCombination keys;
        const char *trigger;
    } cases[] = {
        {QKeyCombination(ctrlShift, Qt::Key_1), "CTRL+SHIFT+1"},
        {QKeyCombination(Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier, Qt::Key_0), "CTRL+ALT+LOGO+0"},
        {QKeyCombination(Qt::AltModifier, Qt::Key_F12), "ALT+F12"},
        {QKeyCombination(Qt::ShiftModifier, Qt::Key_Q), "SHIFT+Q"},
        // A key outside the digit table has no key: nothing is proposed.
        {QKeyCombination(ctrlShift, Qt::Key_unknown), ""},
    };
    // The trigger is streamed after a failed comparison so the failing case can be told apart,
    // including the empty one.
    for (const auto &test : cases)
        EXPECT_EQ(PortalShortcutBackend::preferredTrigger(test.keys), QString::fromLatin1(test.trigger))
            << test.trigger;
}

// The fixture runs against the session's real portal. It builds the backend the application would
// choose and records every activated, refused, unavailable and bound report for the tests to wait
// on.
class PortalShortcutBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // create() is a coroutine, and waitFor runs the event loop until it finishes, so the
        // backend exists before any signal is connected.
        backend_ = QCoro::waitFor(ShortcutBackend::create());
        ASSERT_TRUE(backend_);
        // Any other key choice means some other backend was built, and the static_cast in portal()
        // would not hold, so the test stops here.
        ASSERT_EQ(backend_->keyChoice(), ShortcutBackend::KeyChoice::desktop) << "the portal was not chosen";
        QObject::connect(backend_.get(), &ShortcutBackend::activated, [this](int id) { activated_.push_back(id); });
        QObject::connect(backend_.get(), &ShortcutBackend::refused,
                         [this](int id, const Error &error) { refused_.emplace_back(id, error); });
        QObject::connect(backend_.get(), &ShortcutBackend::unavailable,
                         [this](const Error &error) { unavailable_ = error; });
        // bound_ only grows, and bindAndWait compares it with its value from before the call, so a
        // bind answered earlier does not count.
        QObject::connect(backend_.get(), &ShortcutBackend::bound, [this] { ++bound_; });
    }

    // This is valid only after SetUp has asserted the desktop key choice.
    PortalShortcutBackend &portal() { return static_cast<PortalShortcutBackend &>(*backend_); }

    // It binds, then waits up to 20 s for the bound report. It then expects no whole-set failure
    // and no refusal, because the headless desktop holds none of these keys.
    void bindAndWait(const std::vector<Binding> &bindings)
    {
        const int before = bound_;
        backend_->bind(bindings);
        // The report comes from the event loop, which qWaitFor keeps running while it polls.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bound_ > before; }, 20000));
        // The streamed message is built only when the assertion fails, that is, when unavailable_
        // holds a value, so the dereference always meets a set optional.
        ASSERT_FALSE(unavailable_) << unavailable_->description.toStdString();
        EXPECT_TRUE(refused_.empty());
    }

    // Fires the shortcut `name` of our session as the desktop does on a key press.
    static void fire(const QString &name)
    {
        QDBusInterface accel(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                             QStringLiteral("org.kde.KGlobalAccel"));
        // The component is looked up by PortalShortcutBackend::sessionToken. An invalid reply
        // means kglobalaccel holds no component under that token.
        const QDBusReply<QDBusObjectPath> component =
            accel.call(QStringLiteral("getComponent"), PortalShortcutBackend::sessionToken);
        ASSERT_TRUE(component.isValid()) << component.error().message().toStdString();
        QDBusInterface shortcuts(QStringLiteral("org.kde.kglobalaccel"), component.value().path(),
                                 QStringLiteral("org.kde.kglobalaccel.Component"));
        // invokeShortcut runs a shortcut by its name, for example "display". An error reply means
        // that name was never registered.
        const QDBusMessage reply = shortcuts.call(QStringLiteral("invokeShortcut"), name);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // Earlier activations are cleared first, so the one id expected comes from this press alone; a
    // second, stray activation fails the comparison.
    void expectActivation(const QString &name, int expected)
    {
        activated_.clear();
        fire(name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !activated_.empty(); }, 10000)) << name.toStdString();
        EXPECT_EQ(activated_, std::vector<int>{expected});
    }

    // These are the four commands with ids 0 to 3, keys Ctrl+Shift+1 to 4, and the names that
    // presses are fired by.
    static std::vector<Binding> commands()
    {
        return {{0, QKeyCombination(ctrlShift, Qt::Key_1), "Capture a region", "region"},
                {1, QKeyCombination(ctrlShift, Qt::Key_2), "Capture a window", "window"},
                {2, QKeyCombination(ctrlShift, Qt::Key_3), "Capture a display", "display"},
                {3, QKeyCombination(ctrlShift, Qt::Key_4), "Start or stop recording", "record"}};
    }

    std::unique_ptr<ShortcutBackend> backend_;
    std::vector<int> activated_;
    std::vector<std::pair<int, Error>> refused_;
    std::optional<Error> unavailable_;
    int bound_ = 0;
};

TEST_F(PortalShortcutBackendTest, BoundShortcutsReachTheirCommands)
{
    bindAndWait(commands());
    // The backend keeps a session path only while it has shortcuts bound.
    EXPECT_FALSE(portal().session().isEmpty());
    expectActivation(QStringLiteral("display"), 2);
    expectActivation(QStringLiteral("region"), 0);
    expectActivation(QStringLiteral("record"), 3);
}

TEST_F(PortalShortcutBackendTest, RebindingReplacesTheSession)
{
    bindAndWait(commands());
    // The same names under other ids: presses now go to the new ids.
    std::vector<Binding> swapped = commands();
    // Ids 0 and 1 are swapped while names and keys stay, so "region" must now report 1 and
    // "window" 0.
    std::swap(swapped[0].id, swapped[1].id);
    bindAndWait(swapped);
    EXPECT_NE(portal().session(), QString());
    expectActivation(QStringLiteral("region"), 1);
    expectActivation(QStringLiteral("window"), 0);

    // An empty set binds nothing, and the backend is expected to drop its session then.
    bindAndWait({});
    EXPECT_EQ(portal().session(), QString()) << "unbinding everything closes the session";
}

} // namespace
} // namespace tessaloom::portal
