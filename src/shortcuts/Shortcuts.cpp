// SPDX-License-Identifier: GPL-3.0-or-later
#include "shortcuts/Shortcuts.h"

#include "shortcuts/ShortcutDialog.h"

#include <QCoro/QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QKeySequence>

#include <cmath>
#include <map>
#include <set>

namespace tessaloom {
namespace {

// Default form of a command: the given table key code with Ctrl and Shift.
constexpr Shortcut controlShift(std::uint32_t key) { return {.key = key, .control = true, .shift = true}; }

const QString keyMember = QStringLiteral("key");
const QString commandMember = QStringLiteral("command");
const QString controlMember = QStringLiteral("control");
const QString optionMember = QStringLiteral("option");
const QString shiftMember = QStringLiteral("shift");

// Any missing or mistyped member rejects this object, and decode() then rejects the whole list.
std::optional<Shortcut> decodeOne(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue key = object.value(keyMember);
    // The key code is an unsigned 32-bit number: whole, not negative, not too large.
    if (!key.isDouble())
        return std::nullopt;
    const double code = key.toDouble();
    // JSON numbers arrive as doubles, so 4294967295.0 bounds the 32-bit range and floor() rejects
    // fractions such as 18.5.
    if (code < 0 || code > 4294967295.0 || std::floor(code) != code)
        return std::nullopt;
    Shortcut shortcut{.key = std::uint32_t(code)};
    // Each member name is paired with a reference into `shortcut`, so the loop fills the four
    // flags in place; all four must be present and boolean.
    const std::pair<const QString &, bool &> flags[] = {{commandMember, shortcut.command},
                                                        {controlMember, shortcut.control},
                                                        {optionMember, shortcut.option},
                                                        {shiftMember, shortcut.shift}};
    for (const auto &[name, flag] : flags) {
        const QJsonValue member = object.value(name);
        if (!member.isBool())
            return std::nullopt;
        flag = member.toBool();
    }
    return shortcut;
}

// Disconnects when the registration that made it ends, also when its coroutine is
// destroyed while waiting.
struct ScopedConnection {
    QMetaObject::Connection connection;
    ~ScopedConnection() { QObject::disconnect(connection); }
};

} // namespace

// These three lists are parallel: entry r of each names, identifies and describes the command
// whose shortcut is values_[r].
const QStringList Shortcuts::commandNames{QStringLiteral("Region"), QStringLiteral("Window"), QStringLiteral("Display"),
                                          QStringLiteral("Record")};

const QStringList Shortcuts::commandIds{QStringLiteral("region"), QStringLiteral("window"), QStringLiteral("display"),
                                        QStringLiteral("record")};

const QStringList Shortcuts::commandDescriptions{QStringLiteral("Capture a region"), QStringLiteral("Capture a window"),
                                                 QStringLiteral("Capture a display"),
                                                 QStringLiteral("Start or stop recording")};

// One line per command id, for example "tessaloom region".
QStringList Shortcuts::commandLines()
{
    QStringList lines;
    for (const QString &id : commandIds)
        lines.append(QStringLiteral("tessaloom ") + id);
    return lines;
}

// nullopt until registerAll() has finished once; after that, the native text of each grabbed
// command's keys in bound_ order, which is empty when the desktop picks the keys.
std::optional<QStringList> Shortcuts::takenKeys() const
{
    if (!bound_)
        return std::nullopt;
    QStringList keys;
    for (int index : *bound_)
        keys.append(QKeySequence(values_[index].keys()).toString(QKeySequence::NativeText));
    return keys;
}

const QString Shortcuts::invalidChangeMessage =
    QStringLiteral("Shortcuts must be distinct and include Control, Alt, or Super. Previous shortcuts were kept.");

ShortcutSet Shortcuts::defaults()
{
    return {controlShift(digitKeys[0]), controlShift(digitKeys[1]), controlShift(digitKeys[2]),
            controlShift(digitKeys[3])};
}

// Takes JSON text, as a string or as bytes, or a variant list; any other type, a document that is
// not an array, or one bad entry gives nullopt, never part of a list.
std::optional<std::vector<Shortcut>> Shortcuts::decode(const QVariant &stored)
{
    QJsonArray array;
    switch (stored.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray());
        if (!document.isArray())
            return std::nullopt;
        array = document.array();
        break;
    }
    case QMetaType::QVariantList:
        array = QJsonArray::fromVariantList(stored.toList());
        break;
    default:
        return std::nullopt;
    }
    std::vector<Shortcut> shortcuts;
    for (const QJsonValue &value : array) {
        auto shortcut = decodeOne(value);
        if (!shortcut)
            return std::nullopt;
        shortcuts.push_back(*shortcut);
    }
    return shortcuts;
}

ShortcutSet Shortcuts::load(const QSettings &settings)
{
    // A missing or invalid value decodes to nullopt and the defaults stay; a list of any length
    // other than 3 or 4 is ignored in full.
    const auto decoded = decode(settings.value(settingsKey));
    ShortcutSet shortcuts = defaults();
    // Three entries come from before there was a recording shortcut; they keep theirs
    // and recording gets its default.
    if (decoded && (decoded->size() == 4 || decoded->size() == 3))
        std::ranges::copy(*decoded, shortcuts.begin());
    return shortcuts;
}

// Each shortcut becomes a map with the members decodeOne() reads back; the key goes through
// qlonglong so the whole unsigned 32-bit range fits.
QVariant Shortcuts::encode(const ShortcutSet &shortcuts)
{
    QVariantList list;
    for (const Shortcut &shortcut : shortcuts)
        list.append(QVariantMap{{keyMember, qlonglong(shortcut.key)},
                                {commandMember, shortcut.command},
                                {controlMember, shortcut.control},
                                {optionMember, shortcut.option},
                                {shiftMember, shortcut.shift}});
    return list;
}

// Example: index 3 with an empty description and code 5 gives "Record shortcut is unavailable (5).
// Choose another combination in Settings."
QString Shortcuts::unavailableMessage(int index, const Error &refusal)
{
    // The backend's reason says what the user can act on; a bare status code only when
    // it gave none.
    QString reason = refusal.description.trimmed();
    if (reason.isEmpty())
        return commandNames.value(index) + QStringLiteral(" shortcut is unavailable (") + QString::number(refusal.code)
               + QStringLiteral("). Choose another combination in Settings.");
    if (!reason.endsWith(u'.'))
        reason += u'.';
    return commandNames.value(index) + QStringLiteral(" shortcut is unavailable: ") + reason
           + QStringLiteral(" Choose another combination in Settings.");
}

// Cleared commands are skipped, so several may be None; every other one needs Super, Ctrl or Alt
// (Shift alone fails), and two with the same key code and modifier mask fail.
bool Shortcuts::acceptable(const ShortcutSet &shortcuts)
{
    std::set<std::pair<std::uint32_t, int>> seen;
    for (const Shortcut &shortcut : shortcuts) {
        if (shortcut.isNone())
            continue;
        if (!shortcut.command && !shortcut.control && !shortcut.option)
            return false;
        if (!seen.emplace(shortcut.key, shortcut.modifierMask()).second)
            return false;
    }
    return true;
}

Shortcuts::Shortcuts(std::shared_ptr<QSettings> settings, ShortcutBackend &backend, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), backend_(backend), values_(load(*settings_))
{
    // Backend ids are command indices; an id outside the four commands is dropped and never
    // reaches listeners.
    connect(&backend_, &ShortcutBackend::activated, this, [this](int id) {
        if (id >= 0 && id < int(values_.size()))
            emit activated(id);
    });
}

QCoro::Task<QStringList> Shortcuts::registerAll()
{
    // The lambdas capture these locals by reference; the connections are declared after them, so
    // they are destroyed first when the coroutine frame goes, before their captures dangle.
    std::map<int, Error> refusals;
    std::optional<Error> unavailable;
    bool settled = false;
    ScopedConnection refused{connect(&backend_, &ShortcutBackend::refused, this,
                                     [&refusals](int id, const Error &error) { refusals.emplace(id, error); })};
    ScopedConnection none{connect(&backend_, &ShortcutBackend::unavailable, this,
                                  [&unavailable](const Error &error) { unavailable = error; })};
    // Refusals and unavailability must arrive before bound, because only what has arrived by then
    // is read below.
    ScopedConnection bound{connect(&backend_, &ShortcutBackend::bound, this, [&settled] { settled = true; })};

    // Keys the application grabs are left alone for a cleared command; a desktop that
    // lets the user pick the keys still lists it, with none proposed.
    const bool grabs = keyChoice() == ShortcutBackend::KeyChoice::application;
    std::vector<ShortcutBackend::Binding> bindings;
    for (int index = 0; index < int(values_.size()); ++index)
        if (!grabs || !values_[index].isNone())
            bindings.push_back({index, values_[index].keys(), commandDescriptions[index], commandIds[index]});
    backend_.bind(bindings);
    // The flag also covers a backend that emits bound inside bind(), before any co_await could
    // catch it; the loop then never waits.
    while (!settled)
        co_await qCoro(&backend_, &ShortcutBackend::bound);

    std::vector<int> taken;
    // Keys count as taken only when the application grabs them and the backend as a whole is
    // available: each requested binding not refused. Bindings 0, 1 and 3 with 1 refused leave
    // bound_ as {0, 3}.
    if (grabs && !unavailable)
        for (const ShortcutBackend::Binding &binding : bindings)
            if (!refusals.contains(binding.id))
                taken.push_back(binding.id);
    bound_ = std::move(taken);
    emit takenChanged();
    // A failure of the whole backend replaces the per-command messages with its own description.
    if (unavailable)
        co_return QStringList{unavailable->description};
    QStringList messages;
    for (const auto &[index, error] : refusals)
        messages.append(unavailableMessage(index, error));
    co_return messages;
}

// The settings are written only after every binding of the proposed set succeeds, so a refused set
// is never stored.
QCoro::Task<QStringList> Shortcuts::change(ShortcutSet proposed)
{
    if (!acceptable(proposed))
        co_return QStringList{invalidChangeMessage};
    const ShortcutSet previous = values_;
    values_ = proposed;
    const QStringList messages = co_await registerAll();
    if (!messages.isEmpty()) {
        // Restores the previous set in memory and registers it again; the caller still gets the
        // proposed set's messages and the second result is discarded.
        values_ = previous;
        // The previous set worked before; what it says now is not the user's question.
        co_await registerAll();
        co_return messages;
    }
    settings_->setValue(settingsKey, encode(values_));
    // sync() writes the new set to storage before valuesChanged is emitted.
    settings_->sync();
    emit valuesChanged();
    co_return QStringList{};
}

QCoro::Task<std::optional<QStringList>> Shortcuts::configure(QWidget *parent)
{
    // QPointer turns null if the parent deletes the dialog while the coroutine waits, which the
    // check after finished relies on.
    QPointer dialog(new ShortcutDialog(values_, parent));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    // Gone with its parent, the dialog was not saved.
    if (!dialog)
        co_return std::nullopt;
    // The controls are read before deleteLater(), which frees the dialog only once control returns
    // to the event loop.
    const ShortcutSet proposed = dialog->chosen();
    dialog->deleteLater();
    // nullopt means cancelled or closed; an empty list from change() means saved.
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return co_await change(proposed);
}

} // namespace tessaloom
