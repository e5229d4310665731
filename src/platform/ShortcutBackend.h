// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"

#include <QCoro/QCoroTask>
#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tessaloom {

// System-wide keyboard shortcuts, apart from the screen backend because they come
// from elsewhere: on X11 key grabs on the root window arrive through Qt's own
// connection, on Wayland a portal's GlobalShortcuts session binds them asynchronously
// and may ask the user first, and a session with neither leaves the user to bind the
// application's commands in the desktop's keyboard settings. One implementation per
// desktop, picked by create(); created, called and destroyed on the GUI thread.
//
// Registration is asynchronous: bind() returns at once, and each shortcut the desktop
// refused is told later through `refused` (perhaps after the user answered a dialog),
// or the whole set through one `unavailable`, followed by one `bound` when the set is
// settled. Pressing a bound shortcut emits `activated` on the GUI thread.
class ShortcutBackend : public QObject {
    Q_OBJECT
public:
    // One shortcut to bind: the command's id (the index of Region, Window, Display,
    // Record), the keys, a text naming the command for desktops that list it, and a
    // stable name (`region` …) under which a desktop keeps what the user chose.
    struct Binding {
        int id = 0;
        QKeyCombination keys;
        QString description;
        QString name;

        bool operator==(const Binding &) const = default;
    };

    // Who decides which keys trigger the commands.
    enum class KeyChoice {
        // The keys asked for are the keys bound (X11 grabs).
        application,
        // The desktop binds the commands and lets the user pick the keys in its own
        // settings; the keys asked for are only proposed (the GlobalShortcuts portal).
        desktop,
        // Nothing binds keys for us: the user binds the commands' command lines in the
        // desktop's keyboard settings.
        desktopCommands,
    };

    // The backend for this session: the portal where a Wayland session's portal offers
    // GlobalShortcuts, X11 grabs where Qt runs on X11, otherwise the null backend.
    // TESSALOOM_SHORTCUT_BACKEND=x11, portal or null forces one (null when the forced
    // one cannot work here). Asks the session bus on Wayland, hence asynchronous.
    static QCoro::Task<std::unique_ptr<ShortcutBackend>> create();

    using QObject::QObject;
    ~ShortcutBackend() override = default;

    virtual KeyChoice keyChoice() const = 0;

    // Replaces the bound set by `bindings`; an empty list unbinds everything.
    virtual void bind(const std::vector<Binding> &bindings) = 0;

signals:
    // The shortcut with `id` was pressed.
    void activated(int id);
    // The desktop refused the shortcut with `id` (taken by another application, not
    // allowed by the user); the others of the set still work.
    void refused(int id, const tessaloom::Error &error);
    // No shortcut of the set could be bound; `error` says why, and what the user can do
    // instead.
    void unavailable(const tessaloom::Error &error);
    // Every shortcut of the last bind() was bound or refused.
    void bound();
};

} // namespace tessaloom
