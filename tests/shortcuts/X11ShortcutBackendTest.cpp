// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 shortcut backend against a private Xvfb, with keys typed by xdotool through
// XTest, as a user's keyboard would.
#include "platform/x11/X11ShortcutBackend.h"

#include "platform/x11/XcbPointers.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <optional>
#include <vector>

namespace tessaloom::x11 {
namespace {

using Binding = ShortcutBackend::Binding;

// The Ctrl+Shift pair that OtherClient grabs as XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, so the
// backend and the other client compete for the same combinations.
constexpr auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;

void typeKeys(const QStringList &arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(u' ').toStdString();
}

// Another X client: it owns a focused window and may hold key grabs of its own.
class OtherClient {
public:
    // A second connection to the display named by DISPLAY, so the server sees a client separate
    // from the backend; its grabs and windows live on the first screen's root.
    OtherClient() : connection_(xcb_connect(nullptr, nullptr))
    {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
    }

    void focusOwnWindow()
    {
        const xcb_window_t window = xcb_generate_id(connection_.get());
        xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, window, screen_->root, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_map_window(connection_.get(), window);
        xcb_set_input_focus(connection_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        // The GetInputFocus round trip sends the earlier requests and confirms that focus really
        // moved, so later typed keys target this window and not one of the backend's.
        const XcbPtr<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()), nullptr));
        ASSERT_TRUE(focus);
        EXPECT_EQ(focus->focus, window);
    }

    // Grabs Ctrl+Shift (and `extra`) with the key of `digit`; the X error code, if any.
    std::optional<int> grabDigit(char digit, std::uint16_t extra = 0)
    {
        const xcb_keycode_t keycode = keycodeOf(digit);
        // The checked grab with xcb_request_check blocks until the server answers, so a clash with
        // an existing grab comes back here as BadAccess before the method returns; `extra`, such
        // as XCB_MOD_MASK_LOCK, grabs one lock variant only.
        const XcbPtr<xcb_generic_error_t> error(xcb_request_check(
            connection_.get(),
            xcb_grab_key_checked(connection_.get(), 0, screen_->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | extra,
                                 keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        if (error)
            return error->error_code;
        return std::nullopt;
    }

private:
    // Fetches the mapping of every key code from min to max and compares only each key's first
    // keysym; for '0' to '9' the ASCII code equals the keysym, e.g. '2' is 0x32.
    xcb_keycode_t keycodeOf(char digit)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection_.get());
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const XcbPtr<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
            connection_.get(), xcb_get_keyboard_mapping(connection_.get(), setup->min_keycode, count), nullptr));
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        for (int i = 0; i < count; ++i)
            if (syms[i * mapping->keysyms_per_keycode] == xcb_keysym_t(digit))
                return xcb_keycode_t(setup->min_keycode + i);
        // Reached when no key carries the digit unshifted.
        return 0;
    }

    ConnectionPtr connection_;
    xcb_screen_t *screen_ = nullptr;
};

class X11ShortcutBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend_ = X11ShortcutBackend::forApplication();
        ASSERT_TRUE(backend_) << "Qt does not run on X11";
        // Each signal is only recorded; the cases read these vectors after waiting on the event
        // loop.
        QObject::connect(backend_.get(), &ShortcutBackend::activated, [this](int id) { activated_.push_back(id); });
        QObject::connect(backend_.get(), &ShortcutBackend::refused,
                         [this](int id, const Error &error) { refused_.emplace_back(id, error); });
        QObject::connect(backend_.get(), &ShortcutBackend::bound, [this] { ++bound_; });
    }

    // bind completes asynchronously; counting against `before` lets several binds in one case each
    // wait for their own bound signal, up to 5 s.
    void bindAndWait(const std::vector<Binding> &bindings)
    {
        const int before = bound_;
        backend_->bind(bindings);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bound_ > before; }, 5000));
    }

    // Types the keys and waits until the backend reports `expected` as pressed.
    void expectActivation(const QStringList &keys, int expected)
    {
        // Cleared first so that only presses caused by these keys count; after the first
        // activation, anything but exactly `expected` fails.
        activated_.clear();
        typeKeys(keys);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !activated_.empty(); }, 5000)) << keys.join(u' ').toStdString();
        EXPECT_EQ(activated_, std::vector<int>{expected});
    }

    // Ids 0 to 2; the Alt+Meta binding is the one xdotool types as alt+super.
    static std::vector<Binding> digits()
    {
        return {{0, QKeyCombination(ctrlShift, Qt::Key_1), QStringLiteral("Region")},
                {1, QKeyCombination(ctrlShift, Qt::Key_2), QStringLiteral("Window")},
                {2, QKeyCombination(Qt::AltModifier | Qt::MetaModifier, Qt::Key_0), QStringLiteral("Display")}};
    }

    std::unique_ptr<X11ShortcutBackend> backend_;
    std::vector<int> activated_;
    std::vector<std::pair<int, Error>> refused_;
    int bound_ = 0;
};

// Key presses reach the backend through its grabs while the focus sits on a foreign window.
TEST_F(X11ShortcutBackendTest, FiresWhileAnotherWindowHasFocus)
{
    OtherClient other;
    other.focusOwnWindow();
    bindAndWait(digits());
    EXPECT_TRUE(refused_.empty());
    expectActivation({"key", "ctrl+shift+2"}, 1);
    expectActivation({"key", "ctrl+shift+1"}, 0);
    expectActivation({"key", "alt+super+0"}, 2);
}

TEST_F(X11ShortcutBackendTest, CombinationHeldByAnotherClientIsRefusedAndTheOthersWork)
{
    OtherClient other;
    // The other client takes Ctrl+Shift+2 first, so binding id 1 must fail with X11 BadAccess
    // while ids 0 and 2 bind.
    ASSERT_EQ(other.grabDigit('2'), std::nullopt);
    bindAndWait(digits());
    ASSERT_EQ(refused_.size(), 1u);
    EXPECT_EQ(refused_[0].first, 1);
    EXPECT_EQ(refused_[0].second.domain, ErrorDomain::x11);
    EXPECT_EQ(refused_[0].second.code, X11ShortcutBackend::badAccess);
    expectActivation({"key", "ctrl+shift+1"}, 0);
    // The refused shortcut left no partial grab behind: its variants with Caps Lock,
    // which the other client did not hold, are free again.
    OtherClient third;
    EXPECT_EQ(third.grabDigit('2', XCB_MOD_MASK_LOCK), std::nullopt);
    // Caps Lock with 1 is still held by the backend, which shows that it grabs the lock variants
    // too.
    EXPECT_EQ(third.grabDigit('1', XCB_MOD_MASK_LOCK), X11ShortcutBackend::badAccess);
}

TEST_F(X11ShortcutBackendTest, LockKeysDoNotMatter)
{
    bindAndWait(digits());
    // Each xdotool Lock press toggles that lock, so the three checks run with Num Lock on, with
    // Num and Caps Lock on, and with both off again.
    typeKeys({"key", "Num_Lock"});
    expectActivation({"key", "ctrl+shift+1"}, 0);
    typeKeys({"key", "Caps_Lock"});
    expectActivation({"key", "ctrl+shift+2"}, 1);
    typeKeys({"key", "Num_Lock", "Caps_Lock"});
    expectActivation({"key", "ctrl+shift+1"}, 0);
}

TEST_F(X11ShortcutBackendTest, RebindingReleasesTheOldGrabs)
{
    bindAndWait(digits());
    OtherClient other;
    // While the digits are bound, Ctrl+Shift+1 belongs to the backend.
    EXPECT_EQ(other.grabDigit('1'), X11ShortcutBackend::badAccess);
    // A new bind replaces the whole set: the grab on 1 goes away, and the empty bind later frees
    // 4.
    bindAndWait({{3, QKeyCombination(ctrlShift, Qt::Key_4), QStringLiteral("Record")}});
    EXPECT_EQ(other.grabDigit('1'), std::nullopt);
    expectActivation({"key", "ctrl+shift+4"}, 3);
    bindAndWait({});
    EXPECT_EQ(other.grabDigit('4'), std::nullopt);
}

TEST_F(X11ShortcutBackendTest, KeyWithoutKeyCodeIsRefused)
{
    // Key_unknown maps to no key code and is refused with BadValue; the refusal does not stop the
    // other binding in the same call.
    bindAndWait({{0, QKeyCombination(ctrlShift, Qt::Key_unknown), QString()},
                 {1, QKeyCombination(ctrlShift, Qt::Key_1), QString()}});
    ASSERT_EQ(refused_.size(), 1u);
    EXPECT_EQ(refused_[0].first, 0);
    EXPECT_EQ(refused_[0].second.code, X11ShortcutBackend::badValue);
    expectActivation({"key", "ctrl+shift+1"}, 1);
}

TEST_F(X11ShortcutBackendTest, KeyboardMappingChangeGrabsTheKeysAgain)
{
    bindAndWait(digits());
    // The digit 1 moves to another key code, as with a layout switch; xdotool then types
    // it on the new key code, which only a fresh grab catches.
    const auto remap = [](const QStringList &expressions) {
        QStringList arguments;
        for (const QString &expression : expressions)
            arguments << "-e" << expression;
        ASSERT_EQ(QProcess::execute(QStringLiteral("xmodmap"), arguments), 0) << expressions.join(u';').toStdString();
    };
    // Per xmodmap, the first expression puts F20 where 1 was, and the second places 1 and exclam
    // on key code 200.
    remap({"keysym 1 = F20", "keycode 200 = 1 exclam"});
    // The server's notice of the change reaches us through the event loop: try until it
    // has, with a bound well beyond what it takes.
    activated_.clear();
    // At most 20 tries of 250 ms each, so about 5 s in all.
    for (int attempt = 0; attempt < 20 && activated_.empty(); ++attempt) {
        typeKeys({"key", "ctrl+shift+1"});
        (void)QTest::qWaitFor([&] { return !activated_.empty(); }, 250);
    }
    EXPECT_EQ(activated_, std::vector<int>{0});
    // Restores the layout for later cases on the same server; EXPECT above does not return early,
    // so this runs even when the activation check failed.
    remap({"keysym F20 = 1 exclam", "keycode 200 ="});
}

} // namespace
} // namespace tessaloom::x11
