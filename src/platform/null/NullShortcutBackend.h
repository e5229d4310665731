// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ShortcutBackend.h"

namespace tessaloom {

// The shortcut backend of a session where we cannot bind keys ourselves: no X11 grabs
// (a Wayland session, or no display server) and no GlobalShortcuts portal. Binding
// reports, once for the whole set, that the shortcuts are set in the desktop's own
// keyboard settings, naming the command lines to bind there, since the desktop runs
// them and a running Tessaloom takes them over.
//
// Made by ShortcutBackend::create() on the GUI thread; used and destroyed there.
class NullShortcutBackend final : public ShortcutBackend {
    Q_OBJECT
public:
    using ShortcutBackend::ShortcutBackend;

    // The command line that runs the command of `binding`: "tessaloom region" …
    static QString commandLine(const Binding &binding);
    // What bind() reports for `bindings`.
    static Error desktopSettingsError(const std::vector<Binding> &bindings);

    KeyChoice keyChoice() const override { return KeyChoice::desktopCommands; }
    // Reports from the event loop, like a desktop would, so a caller may connect after
    // calling; an empty set is settled without a report.
    void bind(const std::vector<Binding> &bindings) override;

private:
    std::uint64_t generation_ = 0;
};

} // namespace tessaloom
