// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ShortcutBackend.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>

namespace tessaloom::portal {

// Global shortcuts through the org.freedesktop.portal.GlobalShortcuts interface of
// xdg-desktop-portal, for Wayland sessions, where no client may grab keys. bind() opens
// a session (closing the previous one first) and binds the commands with their keys as
// preferred triggers; the desktop may ask the user and lets them pick other keys in
// its own settings, which it keeps under the session's fixed token and the shortcuts'
// names. The shortcuts go into CreateSession's options too, because Plasma 5.27 takes
// them only from there (its BindShortcuts opens System Settings instead), and when the
// session already lists every shortcut, BindShortcuts is not called at all.
//
// A session the desktop ends (the portal restarted, the user revoked it) is bound
// again at once, under the same token, so the user's keys come back; should the
// desktop end it again within a minute, the shortcuts are reported unavailable.
//
// Made by ShortcutBackend::create() on the GUI thread; used and destroyed there. The
// portal's answers and `Activated` arrive through Qt's session bus connection on the
// GUI thread.
class PortalShortcutBackend : public ShortcutBackend {
    Q_OBJECT
public:
    static inline const QString sessionToken = QStringLiteral("tessaloom");

    // Whether the session bus has a portal that offers GlobalShortcuts.
    static QCoro::Task<bool> offered();
    // `keys` in the notation of preferred triggers ("CTRL+SHIFT+1"); empty when the key
    // has no name there.
    static QString preferredTrigger(QKeyCombination keys);

    explicit PortalShortcutBackend(QObject *parent = nullptr);
    // Closes the session, which unbinds its shortcuts.
    ~PortalShortcutBackend() override;

    KeyChoice keyChoice() const override { return KeyChoice::desktop; }
    void bind(const std::vector<Binding> &bindings) override;

    // The session's object path while one is open.
    const QString &session() const { return session_; }

private slots:
    // The desktop ended a session (its Closed signal).
    void onSessionClosed(const QDBusMessage &message);
    void onActivated(const QDBusObjectPath &session, const QString &shortcut, qulonglong timestamp,
                     const QVariantMap &options);

private:
    // A request's outcome: the portal's response code (0 done, 1 cancelled by the user,
    // 2 other) and results, or a failed call, with its text.
    struct Answer {
        uint code = 2;
        QVariantMap results;
        QString failure;
    };
    using Continuation = std::function<void(const Answer &)>;

    // Calls `method` through requestPortal() and hands the request's Response to `then`,
    // unless the backend is gone or a later bind() superseded `generation`.
    void request(std::uint64_t generation, const QString &method, QVariantList arguments, QVariantMap options,
                 Continuation then);
    void createSession(std::uint64_t generation);
    void listShortcuts(std::uint64_t generation, bool afterBinding);
    void bindShortcuts(std::uint64_t generation);
    // Reports the bindings missing from `bound` as refused, then `bound`.
    void settle(std::uint64_t generation, const QStringList &boundNames);
    void failAll(std::uint64_t generation, const Answer &answer);
    // Closes the open session, if any; `then` runs once the portal closed it.
    void closeSession(std::function<void()> then);
    QVariant shortcutList() const;

    // Listens to the Closed signal of `session_`, or stops listening.
    void watchSession(bool watch);

    std::vector<Binding> bindings_;
    QString session_;
    // Since the shortcuts were last bound again after the desktop ended their session.
    QElapsedTimer sinceRebound_;
    std::uint64_t generation_ = 0;
};

} // namespace tessaloom::portal
