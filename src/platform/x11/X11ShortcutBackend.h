// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ShortcutBackend.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace tessaloom::x11 {

// Global shortcuts on X11: a passive key grab on the root window for each shortcut, on
// Qt's own XCB connection so that the key presses arrive in Qt's event stream, where a
// native event filter picks them out. Each shortcut is grabbed once for every
// combination of the lock modifiers (Caps Lock, Num Lock, Scroll Lock), so that a lit
// lock key does not stop it; Num Lock and Scroll Lock sit on whichever modifier bits
// the server's modifier mapping gives them. Key codes come from the keysyms, so the
// digit row works on every layout, and a keyboard mapping change grabs everything
// again.
//
// Made by the application's composition root, on the GUI thread, only when Qt runs on
// the xcb platform (forApplication() returns null otherwise); used and destroyed there.
class X11ShortcutBackend : public ShortcutBackend, private QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The X error code a grab reports when another client already holds it.
    static constexpr int badAccess = 10;
    // The code reported for keys that have no key code on this keyboard.
    static constexpr int badValue = 2;

    // The backend over Qt's XCB connection, or null when Qt does not run on X11.
    static std::unique_ptr<X11ShortcutBackend> forApplication(QObject *parent = nullptr);

    X11ShortcutBackend(xcb_connection_t *connection, std::uint32_t root, QObject *parent = nullptr);
    ~X11ShortcutBackend() override;

    KeyChoice keyChoice() const override { return KeyChoice::application; }

    // Grabs the keys at once; refusals and `bound` are emitted from the event loop, so
    // a caller may connect to them after calling.
    void bind(const std::vector<Binding> &bindings) override;

private:
    struct Grab {
        int id = 0;
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
    };

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    // Grabs every binding; returns the refusals, keeps the grabs that succeeded.
    std::vector<std::pair<int, Error>> grabAll();
    void ungrabAll();
    std::uint16_t lockModifiers();

    // Frees the key symbol table (xcb_key_symbols_free).
    struct KeySymbolsDeleter {
        void operator()(_XCBKeySymbols *symbols) const;
    };

    xcb_connection_t *connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::unique_ptr<_XCBKeySymbols, KeySymbolsDeleter> keySymbols_;
    std::vector<Binding> bindings_;
    std::vector<Grab> grabs_;
    std::vector<std::uint16_t> lockCombinations_;
    std::uint16_t ignoredModifiers_ = 0;
    // Counts bind() calls, so the result of a superseded one is not announced.
    std::uint64_t generation_ = 0;
};

} // namespace tessaloom::x11
