// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <vector>

namespace tessaloom {

// System-wide keyboard shortcuts, apart from the screen backend because they come
// from elsewhere: on X11 key grabs on the root window arrive through Qt's own
// connection, on Wayland a portal's GlobalShortcuts session binds them asynchronously
// and may ask the user first. One implementation per desktop, picked next to the
// screen backend; created, called and destroyed on the GUI thread.
//
// Registration is asynchronous: bind() returns at once, and each shortcut the desktop
// refused is told later through `refused` (perhaps after the user answered a dialog),
// followed by one `bound` when the whole set is settled. Pressing a bound shortcut
// emits `activated` on the GUI thread.
class ShortcutBackend : public QObject {
    Q_OBJECT
public:
    // One shortcut to bind: the command's id (the index of Region, Window, Display,
    // Record), the keys, and a text naming the command for desktops that list it.
    struct Binding {
        int id = 0;
        QKeyCombination keys;
        QString description;

        bool operator==(const Binding &) const = default;
    };

    using QObject::QObject;
    ~ShortcutBackend() override = default;

    // Replaces the bound set by `bindings`; an empty list unbinds everything.
    virtual void bind(const std::vector<Binding> &bindings) = 0;

signals:
    // The shortcut with `id` was pressed.
    void activated(int id);
    // The desktop refused the shortcut with `id` (taken by another application, not
    // allowed by the user); the others of the set still work.
    void refused(int id, const tessaloom::Error &error);
    // Every shortcut of the last bind() was bound or refused.
    void bound();
};

} // namespace tessaloom
