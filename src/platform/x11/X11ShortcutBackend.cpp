// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/x11/X11ShortcutBackend.h"

#include "platform/x11/XcbPointers.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <optional>

namespace tessaloom::x11 {
namespace {

Q_LOGGING_CATEGORY(shortcutLog, "tessaloom.shortcuts")

constexpr xcb_keysym_t numLockSym = 0xff7f;
constexpr xcb_keysym_t scrollLockSym = 0xff14;
constexpr xcb_keysym_t f1Sym = 0xffbe;
// Keeps the low eight bits of an event's state, the modifier bits, and drops the pointer-button
// bits above them.
constexpr std::uint16_t modifierBits = 0xff;

// The keysym a key of Qt names: Latin-1 keys share their numbers with the keysyms
// (letters in lower case, the unshifted level), function keys count up from F1. Zero
// for keys without one here.
xcb_keysym_t keysymOf(Qt::Key key)
{
    const int value = int(key);
    // Qt names letters by their upper-case code, so Qt::Key_A maps to the keysym 'a'. That is the
    // key's unshifted level, the one the keyboard table is searched for.
    if (value >= Qt::Key_A && value <= Qt::Key_Z)
        return xcb_keysym_t(value - Qt::Key_A + 'a');
    if (value >= 0x20 && value <= 0xff)
        return xcb_keysym_t(value);
    // Function keys are consecutive in both numberings: Qt::Key_F3 gives f1Sym + 2.
    if (value >= Qt::Key_F1 && value <= Qt::Key_F35)
        return f1Sym + xcb_keysym_t(value - Qt::Key_F1);
    return 0;
}

std::uint16_t modifiersOf(Qt::KeyboardModifiers modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    // Alt and Meta map to Mod1 and Mod4. Any other Qt modifier, such as Keypad, adds no bit.
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

Error refusal(int code, const QString &description) { return Error(ErrorDomain::x11, code, description); }

} // namespace

std::unique_ptr<X11ShortcutBackend> X11ShortcutBackend::forApplication(QObject *parent)
{
    // The backend needs Qt's own connection, so it exists only on the xcb platform. Its grabs go
    // on the root window of the first screen listed in the connection setup.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t *connection = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return nullptr;
    return std::make_unique<X11ShortcutBackend>(connection, screen->root, parent);
}

X11ShortcutBackend::X11ShortcutBackend(xcb_connection_t *connection, std::uint32_t root, QObject *parent)
    : ShortcutBackend(parent), connection_(connection), root_(root), keySymbols_(xcb_key_symbols_alloc(connection))
{
    // From here on the filter sees every native event Qt receives. The destructor removes it
    // before ungrabbing.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ShortcutBackend::~X11ShortcutBackend()
{
    if (auto *application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
    ungrabAll();
}

void X11ShortcutBackend::KeySymbolsDeleter::operator()(_XCBKeySymbols *symbols) const { xcb_key_symbols_free(symbols); }

void X11ShortcutBackend::bind(const std::vector<Binding> &bindings)
{
    // ungrabAll() must run before grabAll(). Ungrabbing uses the lock combinations of the previous
    // grab, and grabAll() recomputes them.
    ungrabAll();
    bindings_ = bindings;
    auto refusals = grabAll();
    const std::uint64_t generation = ++generation_;
    // Results are announced from a zero-delay timer, so they reach connections made after bind()
    // returns. The generation check drops them when another bind() has come in between.
    QTimer::singleShot(0, this, [this, generation, refusals = std::move(refusals)] {
        if (generation != generation_)
            return;
        // A slot connected to `refused` may delete the backend or call bind() again. The guard and
        // the generation check end the loop before it goes on with a dead or superseded state.
        QPointer guard(this);
        for (const auto &[id, error] : refusals) {
            emit refused(id, error);
            if (!guard || generation != generation_)
                return;
        }
        emit bound();
    });
}

std::uint16_t X11ShortcutBackend::lockModifiers()
{
    std::uint16_t locks = XCB_MOD_MASK_LOCK;
    // This is a blocking round trip. When it fails, only the Caps Lock bit is ignored.
    const XcbPtr<xcb_get_modifier_mapping_reply_t> mapping(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!mapping)
        return locks;
    const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    // The reply lists eight modifiers, each with keycodes_per_modifier key codes, and zero marks
    // an unused slot. A modifier whose key gives Num Lock or Scroll Lock at level 0 joins the lock
    // bits. For example, Num Lock on Mod2 gives Lock | Mod2.
    const int perModifier = mapping->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            if (keycode == 0)
                continue;
            const xcb_keysym_t sym = xcb_key_symbols_get_keysym(keySymbols_.get(), keycode, 0);
            if (sym == numLockSym || sym == scrollLockSym)
                locks |= std::uint16_t(1u << modifier);
        }
    }
    // Only real modifiers can stand in for a lock; Shift and Control never do.
    return locks & ~std::uint16_t(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
}

std::vector<std::pair<int, Error>> X11ShortcutBackend::grabAll()
{
    ignoredModifiers_ = lockModifiers();
    // Every subset of the lock bits, the empty one first.
    lockCombinations_.clear();
    // Counting down with (subset - 1) & mask visits each subset once. For Lock | Mod2 (bits 0x02
    // and 0x10) it yields 0x12, 0x10, 0x02, 0x00, which the reverse below turns into 0x00, 0x02,
    // 0x10, 0x12.
    for (std::uint16_t subset = ignoredModifiers_;; subset = (subset - 1) & ignoredModifiers_) {
        lockCombinations_.push_back(subset);
        if (subset == 0)
            break;
    }
    std::ranges::reverse(lockCombinations_);

    std::vector<std::pair<int, Error>> refusals;
    for (const Binding &binding : bindings_) {
        const xcb_keysym_t sym = keysymOf(binding.keys.key());
        // A keysym may sit on several key codes, and the list ends at XCB_NO_SYMBOL. A zero
        // keysym, or a keysym with no key code, becomes a badValue refusal.
        XcbPtr<xcb_keycode_t> keycodes(sym ? xcb_key_symbols_get_keycode(keySymbols_.get(), sym) : nullptr);
        if (!keycodes || keycodes.get()[0] == XCB_NO_SYMBOL) {
            refusals.emplace_back(binding.id, refusal(badValue, QStringLiteral("This keyboard has no such key.")));
            continue;
        }
        const std::uint16_t modifiers = modifiersOf(binding.keys.keyboardModifiers());
        struct Pending {
            Grab grab;
            xcb_void_cookie_t cookie;
        };
        std::vector<Pending> pending;
        for (const xcb_keycode_t *keycode = keycodes.get(); *keycode != XCB_NO_SYMBOL; ++keycode) {
            for (const std::uint16_t locks : lockCombinations_) {
                const Grab grab{binding.id, *keycode, modifiers};
                // Every checked grab of the binding is sent before any is checked, so the checks
                // cost about one round trip rather than one per grab.
                pending.push_back({grab, xcb_grab_key_checked(connection_, 0, root_, modifiers | locks, *keycode,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)});
            }
        }
        std::optional<int> failure;
        std::vector<Grab> granted;
        for (const Pending &request : pending) {
            const XcbPtr<xcb_generic_error_t> error(xcb_request_check(connection_, request.cookie));
            // value_or keeps the first error code. Later errors of the same binding do not replace
            // it, and that code decides the refusal text.
            if (error)
                failure = failure.value_or(error->error_code);
            else
                granted.push_back(request.grab);
        }
        if (failure) {
            // Half a shortcut would fire only with some lock keys lit: let go of the rest.
            for (const Grab &grab : granted)
                for (const std::uint16_t locks : lockCombinations_)
                    xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers | locks);
            const QString text = *failure == badAccess
                                     ? QStringLiteral("Another application already uses this combination.")
                                     : QStringLiteral("The X server refused the key grab.");
            refusals.emplace_back(binding.id, refusal(*failure, text));
            continue;
        }
        // Each key code is kept once, with the binding's own modifiers. ungrabAll() adds the lock
        // combinations back, and nativeEventFilter() strips them from presses.
        for (const xcb_keycode_t *keycode = keycodes.get(); *keycode != XCB_NO_SYMBOL; ++keycode)
            grabs_.push_back({binding.id, *keycode, modifiers});
    }
    // Ungrab requests from refused bindings are only queued until this flush.
    xcb_flush(connection_);
    return refusals;
}

void X11ShortcutBackend::ungrabAll()
{
    // On a broken connection no ungrab request is sent.
    if (xcb_connection_has_error(connection_))
        return;
    for (const Grab &grab : grabs_)
        for (const std::uint16_t locks : lockCombinations_)
            xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers | locks);
    grabs_.clear();
    xcb_flush(connection_);
}

bool X11ShortcutBackend::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit of response_type marks events that another client sent. Masking it treats them
    // like the server's own events.
    switch (event->response_type & 0x7f) {
    case XCB_KEY_PRESS: {
        const auto *press = static_cast<const xcb_key_press_event_t *>(message);
        // Only presses reported on the root window, where the grabs are, count. All others pass on
        // to Qt.
        if (press->event != root_)
            return false;
        // Lock bits are stripped, so a press with a lock lit matches the stored grab. For example,
        // Control with Num Lock on Mod2 gives state Control | Mod2, which is reduced to Control.
        const std::uint16_t modifiers = press->state & modifierBits & ~ignoredModifiers_;
        const auto grab = std::ranges::find_if(
            grabs_, [&](const Grab &g) { return g.keycode == press->detail && g.modifiers == modifiers; });
        if (grab == grabs_.end())
            return false;
        emit activated(grab->id);
        // Returning true keeps a matched press away from Qt's own key handling.
        return true;
    }
    case XCB_MAPPING_NOTIFY: {
        auto *mapping = static_cast<xcb_mapping_notify_event_t *>(message);
        // The key symbol table is refreshed on every mapping change, so later keysym lookups see
        // the new layout. A pointer mapping change needs no new grabs.
        xcb_refresh_keyboard_mapping(keySymbols_.get(), mapping);
        if (mapping->request == XCB_MAPPING_POINTER)
            return false;
        // The same keys now sit on other key codes, or the locks on other modifiers.
        ungrabAll();
        // After a keyboard change, refusals are only logged, and `refused` is not emitted.
        for (const auto &[id, error] : grabAll())
            qCWarning(shortcutLog) << "Shortcut" << id << "lost after a keyboard change:" << error.description;
        // Mapping events always reach Qt as well.
        return false;
    }
    default:
        return false;
    }
}

} // namespace tessaloom::x11
