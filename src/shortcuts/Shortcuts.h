// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ShortcutBackend.h"
#include "shortcuts/Shortcut.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tessaloom {

// The four global shortcuts of the application (region, window and display capture,
// start or stop recording): their values, loaded from and stored under "shortcuts" in
// the settings store, and their registration through a shortcut backend, whose
// refusals become the texts the user is shown.
//
// The composition root makes the one instance at launch, connects `activated` to the
// commands and awaits registerAll(); the shortcut dialog goes through change(). Main
// thread only; one registration at a time.
class Shortcuts : public QObject {
    Q_OBJECT
public:
    static inline const QString settingsKey = QStringLiteral("shortcuts");
    // The names of the commands, in command order, as the messages use them.
    static const QStringList commandNames;
    // The stable names of the commands, in command order: the words of their command
    // lines ("tessaloom region" …) and the names a desktop keeps the user's keys under.
    static const QStringList commandIds;
    // What a desktop that lists the shortcuts shows for them, in command order.
    static const QStringList commandDescriptions;
    // The text of a change that is refused before anything is registered.
    static const QString invalidChangeMessage;

    // Ctrl+Shift+1, 2, 3 and 4.
    static ShortcutSet defaults();
    // The stored set: a list of four is used, a list of three gets the default Record
    // shortcut, anything else (nothing, unreadable, another count) gives the defaults.
    static ShortcutSet load(const QSettings &settings);
    // The shortcuts in a stored value (a JSON array, or its text); none when it cannot
    // be read, or any entry misses one of the five members or has the wrong type.
    static std::optional<std::vector<Shortcut>> decode(const QVariant &stored);
    static QVariant encode(const ShortcutSet &shortcuts);
    // What the user is told when the desktop refused the shortcut of `index`: the
    // refusal's reason, or its status code when it has no description.
    static QString unavailableMessage(int index, const Error &refusal);
    // Every shortcut but those cleared has Ctrl, Alt or Super, and no two are the same.
    static bool acceptable(const ShortcutSet &shortcuts);

    // Loads the values; reads the settings, writes nothing.
    Shortcuts(std::shared_ptr<QSettings> settings, ShortcutBackend &backend, QObject *parent = nullptr);

    const ShortcutSet &values() const { return values_; }
    // Who picks the keys: the application (then the shortcut dialog applies) or the
    // desktop, in its own keyboard settings.
    ShortcutBackend::KeyChoice keyChoice() const { return backend_.keyChoice(); }
    // The command lines a user binds in the desktop's keyboard settings, in command
    // order: "tessaloom region" …
    static QStringList commandLines();
    // The keys Tessaloom takes from every other application while it runs, as the user
    // reads them ("Ctrl+Shift+1"), in command order: those the desktop bound at the last
    // registration where the application picks the keys; none elsewhere. Nothing is
    // known before the first registration settles.
    std::optional<QStringList> takenKeys() const;

    // Binds the current values in place of whatever was bound; the texts of the
    // shortcuts that were refused, in command order, empty when all of them work. When
    // the desktop binds none of them, the one text it gave says why and what to do. A
    // cleared shortcut takes no key; a desktop that lists the commands still lists it,
    // without a key to propose.
    QCoro::Task<QStringList> registerAll();

    // Replaces the shortcuts by `proposed`: an unacceptable set gives
    // invalidChangeMessage and changes nothing; a set the desktop refuses in part gives
    // its texts, and the previous set is bound again; only a set that was bound
    // completely is kept and stored.
    QCoro::Task<QStringList> change(ShortcutSet proposed);

    // Shows the shortcut dialog (window-modal over `parent`, if any) and applies what
    // the user saved through change(): none when the user cancelled, otherwise the
    // texts change() gave, empty when the new shortcuts were stored.
    QCoro::Task<std::optional<QStringList>> configure(QWidget *parent = nullptr);

signals:
    // The shortcut of the command `index` (0 Region … 3 Record) was pressed.
    void activated(int index);
    void valuesChanged();
    // A registration settled; takenKeys() tells what it took.
    void takenChanged();

private:
    std::shared_ptr<QSettings> settings_;
    ShortcutBackend &backend_;
    ShortcutSet values_;
    // The commands whose keys the last registration bound; none before the first.
    std::optional<std::vector<int>> bound_;
};

} // namespace tessaloom
