// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <functional>

namespace tessaloom {

// One shortcut as the portal passes it: a(sa{sv}).
struct FakePortalShortcut {
    QString name;
    QVariantMap properties;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const FakePortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.name << shortcut.properties;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument &operator>>(const QDBusArgument &argument, FakePortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.name >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace tessaloom

Q_DECLARE_METATYPE(tessaloom::FakePortalShortcut)

namespace tessaloom {

using FakePortalShortcuts = QList<FakePortalShortcut>;

// org.freedesktop.portal.Session of one session of the fake portal.
class FakePortalSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    FakePortalSession(std::function<void()> onClose, QObject *parent) : QObject(parent), onClose_(std::move(onClose)) {}

public slots:
    void Close() { onClose_(); }

private:
    std::function<void()> onClose_;
};

// A GlobalShortcuts portal as the interface describes it, on a bus connection of its
// own: CreateSession ignores the shortcuts in its options, a new session lists none,
// and BindShortcuts binds every shortcut whose preferred trigger is not `taken`, or
// answers `bindAnswer` when that is not 0 (1: the user cancelled). Answers come from
// the event loop, after the call's reply, as a real portal's do.
//
// As strict as a real portal about whose a session is: only the connection that
// created a session may list or bind its shortcuts, and Activated goes to that
// connection alone, for a shortcut the session has bound, never to the whole bus.
class FakeShortcutPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    QSet<QString> taken;
    uint bindAnswer = 0;
    // What BindShortcuts was asked for, and the sessions closed.
    int bindCalls = 0;
    QStringList closed;

    explicit FakeShortcutPortal(QDBusConnection bus) : bus_(std::move(bus))
    {
        qDBusRegisterMetaType<FakePortalShortcut>();
        qDBusRegisterMetaType<FakePortalShortcuts>();
        // Slots are matched by their argument types' names, as written in the slot.
        qRegisterMetaType<FakePortalShortcuts>("FakePortalShortcuts");
        bus_.registerObject(desktopPath(), this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    uint version() const { return 1; }
    static QString desktopPath() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

    // Ends `session` from the desktop's side (its Closed signal), forgetting what it bound.
    void end(const QString &session)
    {
        bound_.remove(session);
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            owners_.take(session), session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariantMap();
        bus_.send(signal);
    }

    // Emits Activated for `name` in `session` to the session's owner, as the desktop
    // does on a key press; false, with nothing sent, when the session is unknown or
    // has not bound `name` (no key press can reach such a shortcut).
    bool activate(const QString &session, const QString &name)
    {
        const auto bound = bound_.constFind(session);
        if (bound == bound_.cend() || !owners_.contains(session))
            return false;
        if (std::none_of(bound->cbegin(), bound->cend(),
                         [&](const FakePortalShortcut &shortcut) { return shortcut.name == name; }))
            return false;
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            owners_.value(session), desktopPath(), QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
            QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << name << qulonglong(0) << QVariantMap();
        bus_.send(signal);
        return true;
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        const QString session =
            QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                .arg(sender(message), options.value(QStringLiteral("session_handle_token")).toString());
        bound_.remove(session);
        owners_.insert(session, message.service());
        return respond(message, options, 0, {{QStringLiteral("session_handle"), session}});
    }

    QDBusObjectPath ListShortcuts(const QDBusObjectPath &session, const QVariantMap &options,
                                  const QDBusMessage &message)
    {
        if (!owns(message, session))
            return {};
        return respond(message, options, 0,
                       {{QStringLiteral("shortcuts"), QVariant::fromValue(bound_.value(session.path()))}});
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session, const FakePortalShortcuts &shortcuts, const QString &,
                                  const QVariantMap &options, const QDBusMessage &message)
    {
        if (!owns(message, session))
            return {};
        ++bindCalls;
        if (bindAnswer != 0)
            return respond(message, options, bindAnswer, {});
        FakePortalShortcuts granted;
        for (const FakePortalShortcut &shortcut : shortcuts)
            if (!taken.contains(shortcut.properties.value(QStringLiteral("preferred_trigger")).toString()))
                granted.append(shortcut);
        bound_.insert(session.path(), granted);
        if (!closers_.contains(session.path())) {
            auto *closer = new FakePortalSession(
                [this, path = session.path()] {
                    closed.append(path);
                    bound_.remove(path);
                    owners_.remove(path);
                },
                this);
            bus_.registerObject(session.path(), closer, QDBusConnection::ExportAllSlots);
            closers_.insert(session.path());
        }
        return respond(message, options, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(granted)}});
    }

private:
    // Whether the caller of `message` created `session`; answers the call with an
    // error when not.
    bool owns(const QDBusMessage &message, const QDBusObjectPath &session)
    {
        if (owners_.value(session.path()) == message.service())
            return true;
        message.setDelayedReply(true);
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"),
                                           QStringLiteral("Session %1 is not yours.").arg(session.path())));
        return false;
    }

    static QString sender(const QDBusMessage &message)
    {
        return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    }

    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint code, QVariantMap results)
    {
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender(message), options.value(QStringLiteral("handle_token")).toString());
        QTimer::singleShot(0, this, [this, request, code, results] {
            QDBusMessage response = QDBusMessage::createSignal(
                request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << code << results;
            bus_.send(response);
        });
        return QDBusObjectPath(request);
    }

    QDBusConnection bus_;
    QMap<QString, FakePortalShortcuts> bound_;
    // The unique bus name that created each session.
    QMap<QString, QString> owners_;
    QSet<QString> closers_;
};

} // namespace tessaloom
