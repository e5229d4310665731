// SPDX-License-Identifier: GPL-3.0-or-later
// Loading, registration and changing of the global shortcuts, against a fake desktop.
#include "shortcuts/Shortcuts.h"

#include "shortcuts/ShortcutDialog.h"

#include "FakeShortcutBackend.h"
#include "platform/null/NullShortcutBackend.h"
#include "storage/JsonSettings.h"

#include <QCoro/QCoroTask>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessaloom {
namespace {

// This builds a shortcut with Control and Shift and no other modifier, the form every default
// takes.
constexpr Shortcut ctrlShift(std::uint32_t key) { return {.key = key, .control = true, .shift = true}; }

// It returns the JSON text of one stored shortcut with all five members, Ctrl+Shift unless told
// otherwise. For example, entry(20) gives {"key": 20, "command": false, "control": true, "option":
// false, "shift": true}.
QString entry(int key, bool command = false, bool control = true, bool option = false, bool shift = true)
{
    // The first arg replaces %1. The second call's four strings then take %2 to %5, the lowest
    // markers left.
    return QStringLiteral(R"({"key": %1, "command": %2, "control": %3, "option": %4, "shift": %5})")
        .arg(key)
        .arg(command ? "true" : "false", control ? "true" : "false", option ? "true" : "false",
             shift ? "true" : "false");
}

// Each test gets a fresh temporary directory for its settings file and a FakeShortcutBackend that
// keeps every set bound through it.
class ShortcutsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The file need not exist; several tests check that it is never created.
    QString file() const { return dir.path() + "/settings.json"; }

    // A settings file holding `stored` (JSON text) as the value of "shortcuts".
    std::shared_ptr<QSettings> settingsWith(const QString &stored)
    {
        QFile out(file());
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        // The extra "other" member means a rewrite of the file would show up in the byte
        // comparison of LoadingRules.
        out.write(QStringLiteral(R"({"shortcuts": %1, "other": 1})").arg(stored).toUtf8());
        out.close();
        // The settings are opened only after the file is written and closed, so they read what was
        // just stored.
        return JsonSettings::atPath(file());
    }

    QByteArray fileBytes() const
    {
        QFile in(file());
        // An absent file reads as empty bytes rather than failing the test.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // Every Shortcuts object in a test shares this backend, so its history counts all their binds.
    FakeShortcutBackend backend;
};

TEST_F(ShortcutsTest, LoadingRules)
{
    const ShortcutSet defaults = Shortcuts::defaults();
    // The four defaults are keys 18 to 21, each with Ctrl+Shift.
    EXPECT_EQ(defaults, (ShortcutSet{ctrlShift(18), ctrlShift(19), ctrlShift(20), ctrlShift(21)}));
    const Shortcut superOne{.key = 18, .command = true};
    const Shortcut altZero{.key = 29, .option = true, .shift = true};
    // These are four valid entries mixing modifiers: Super on key 18, Alt+Shift on key 29, and
    // Ctrl+Shift on keys 20 and 25.
    const QString four =
        QStringLiteral("[%1, %2, %3, %4]")
            .arg(entry(18, true, false, false, false), entry(29, false, false, true, true), entry(20), entry(25));
    // Four entries are taken as stored, either as a JSON array or as a string holding one. Three
    // entries keep the fourth default. Anything else falls back to all four defaults: two or five
    // entries, bad text, an object, a missing member, a number for a boolean, or a negative or
    // fractional key.
    const struct {
        const char *name;
        QString stored;
        ShortcutSet expected;
    } cases[] = {
        {"none", QStringLiteral("null"), defaults},
        {"four", four, {superOne, altZero, ctrlShift(20), ctrlShift(25)}},
        {"four as text",
         '"' + QString(four).replace('"', "\\\"") + '"',
         {superOne, altZero, ctrlShift(20), ctrlShift(25)}},
        {"three",
         QStringLiteral("[%1, %2, %3]").arg(entry(23), entry(22), entry(26)),
         {ctrlShift(23), ctrlShift(22), ctrlShift(26), ctrlShift(21)}},
        {"two", QStringLiteral("[%1, %2]").arg(entry(23), entry(22)), defaults},
        {"five", QStringLiteral("[%1, %1, %1, %1, %1]").arg(entry(23)), defaults},
        {"empty list", QStringLiteral("[]"), defaults},
        {"malformed text", QStringLiteral("\"[{\\\"key\\\": 18,\""), defaults},
        {"not a list", QStringLiteral("{\"key\": 18}"), defaults},
        {"member missing",
         QStringLiteral("[%1, %1, %1, {\"key\": 18, \"command\": false, \"control\": true, "
                        "\"option\": false}]")
             .arg(entry(19)),
         defaults},
        {"boolean as number",
         QStringLiteral("[%1, %1, %1, {\"key\": 18, \"command\": 0, \"control\": true, "
                        "\"option\": false, \"shift\": true}]")
             .arg(entry(19)),
         defaults},
        {"negative key", QStringLiteral("[%1, %1, %1, %2]").arg(entry(19), entry(-1)), defaults},
        {"fractional key", QStringLiteral("[%1, %1, %1, %2]").arg(entry(19)).arg(entry(18).replace("18", "18.5")),
         defaults},
        // Any key code is kept as stored, also one outside the digit table.
        {"key outside the table",
         QStringLiteral("[%1, %2, %2]").arg(entry(0), entry(19)),
         {ctrlShift(0), ctrlShift(19), ctrlShift(19), ctrlShift(21)}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        // Each case overwrites the same file and reads it through a new settings object.
        const auto settings = settingsWith(test.stored);
        const QByteArray before = fileBytes();
        Shortcuts shortcuts(settings, backend);
        EXPECT_EQ(shortcuts.values(), test.expected);
        // Loading never rewrites what is stored, whatever it held.
        settings->sync();
        // The file is compared byte for byte with what was written, after sync() has had its
        // chance to flush anything pending.
        EXPECT_EQ(fileBytes(), before);
    }
}

TEST_F(ShortcutsTest, RegistersTheKeysAndPassesPressesOn)
{
    // Three entries are stored: Super+Alt on key 29, Ctrl+Shift on key 0, and Ctrl+Shift on key
    // 25. The fourth command keeps its default.
    Shortcuts shortcuts(
        settingsWith(QStringLiteral("[%1, %2, %3]").arg(entry(29, true, false, true, false), entry(0), entry(25))),
        backend);
    // An empty list means every binding was accepted.
    EXPECT_EQ(QCoro::waitFor(shortcuts.registerAll()), QStringList());
    // Key 0 has no Qt key and becomes Key_unknown, yet it is still bound under its id, 1.
    const std::vector<ShortcutBackend::Binding> expected{
        {0, QKeyCombination(Qt::MetaModifier | Qt::AltModifier, Qt::Key_0), "Capture a region", "region"},
        {1, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_unknown), "Capture a window", "window"},
        {2, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_9), "Capture a display", "display"},
        {3, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_4), "Start or stop recording", "record"}};
    EXPECT_EQ(backend.current(), expected);

    std::vector<int> pressed;
    QObject::connect(&shortcuts, &Shortcuts::activated, [&](int index) { pressed.push_back(index); });
    // Backend ids are passed on as command indexes. 4 is beyond the four commands and is dropped,
    // so only 3 and 0 arrive, in the order they were emitted.
    emit backend.activated(3);
    emit backend.activated(4);
    emit backend.activated(0);
    EXPECT_EQ(pressed, (std::vector<int>{3, 0}));
}

TEST_F(ShortcutsTest, RefusalsBecomeMessagesWithTheirReasonsInCommandOrder)
{
    Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
    // Two keys are refused: Ctrl+Shift+3 with status 10, for which the fake supplies a reason, and
    // Ctrl+Shift+1 with a code that has none.
    backend.taken = {{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_3).toCombined(), 10},
                     {QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_1).toCombined(), -9878}};
    // Messages follow command order, region before display, not the order of the taken map. A code
    // without a reason appears in parentheses; a reason follows a colon.
    EXPECT_EQ(QCoro::waitFor(shortcuts.registerAll()),
              QStringList({"Region shortcut is unavailable (-9878). Choose another combination in Settings.",
                           "Display shortcut is unavailable: Another application already uses this combination. "
                           "Choose another combination in Settings."}));
}

// Where nothing can bind keys for us (a Wayland desktop without the portal), the one
// text says where shortcuts are set and which command lines to bind there, and a change
// cannot succeed either, so nothing is stored.
TEST_F(ShortcutsTest, WithoutAWayToBindKeysTheTextNamesTheDesktopSettingsAndTheCommands)
{
    NullShortcutBackend none;
    Shortcuts shortcuts(JsonSettings::atPath(file()), none);
    // The null backend leaves key choice to the desktop's own settings, bound to command lines.
    EXPECT_EQ(shortcuts.keyChoice(), ShortcutBackend::KeyChoice::desktopCommands);
    const QStringList expected{"Global shortcuts are set in the desktop's own keyboard settings on this desktop. "
                               "Bind these commands there: tessaloom region, tessaloom window, tessaloom display, "
                               "tessaloom record."};
    EXPECT_EQ(QCoro::waitFor(shortcuts.registerAll()), expected);
    EXPECT_EQ(Shortcuts::commandLines(),
              QStringList({"tessaloom region", "tessaloom window", "tessaloom display", "tessaloom record"}));

    // This is a well-formed change of region's key to digitKeys[9], which still cannot be bound
    // here.
    ShortcutSet proposed = Shortcuts::defaults();
    proposed[0].key = digitKeys[9];
    // change() answers with the same text, keeps the old values and writes no file.
    EXPECT_EQ(QCoro::waitFor(shortcuts.change(proposed)), expected);
    EXPECT_EQ(shortcuts.values(), Shortcuts::defaults());
    EXPECT_FALSE(QFile::exists(file()));
}

// Here Qt runs offscreen and no session bus answers: whatever the session claims or the
// environment forces, neither grabs nor the portal can work, and the null backend serves.
TEST(ShortcutBackendChoice, WithoutGrabsOrAPortalTheNullBackendServes)
{
    const struct {
        const char *waylandDisplay;
        const char *forced;
    } cases[] = {
        {nullptr, nullptr}, {"wayland-0", nullptr}, {nullptr, "portal"}, {"wayland-0", "x11"}, {nullptr, "null"}};
    for (const auto &test : cases) {
        // The lambda sets the variable, or removes it when the case gives nullptr, so an earlier
        // case's value cannot leak into the next.
        const auto set = [](const char *name, const char *value) { value ? qputenv(name, value) : qunsetenv(name); };
        set("WAYLAND_DISPLAY", test.waylandDisplay);
        set("TESSALOOM_SHORTCUT_BACKEND", test.forced);
        const std::unique_ptr<ShortcutBackend> backend = QCoro::waitFor(ShortcutBackend::create());
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->keyChoice(), ShortcutBackend::KeyChoice::desktopCommands)
            << (test.waylandDisplay ? test.waylandDisplay : "-") << " " << (test.forced ? test.forced : "-");
    }
    // Both variables are cleared afterwards so later tests in the process do not inherit the last
    // case.
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("TESSALOOM_SHORTCUT_BACKEND");
}

TEST_F(ShortcutsTest, ChangeIsValidatedBeforeAnythingIsRegistered)
{
    // These are key 18 with Shift alone, with Super alone and with Alt alone. Shift alone is
    // rejected; Super or Alt alone is accepted.
    const Shortcut onlyShift{.key = 18, .shift = true};
    const Shortcut superOne{.key = 18, .command = true};
    const Shortcut altOne{.key = 18, .option = true};
    const struct {
        const char *name;
        ShortcutSet proposed;
        bool accepted;
    } cases[] = {
        {"only Shift", {onlyShift, ctrlShift(19), ctrlShift(20), ctrlShift(21)}, false},
        {"same digit, same modifiers", {ctrlShift(19), ctrlShift(19), ctrlShift(20), ctrlShift(21)}, false},
        {"same digit, other modifiers", {ctrlShift(18), superOne, altOne, ctrlShift(21)}, true},
    };
    // Two rows with the same key and the same modifiers clash. The same key under different
    // modifiers does not.
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Shortcuts::acceptable(test.proposed), test.accepted);
    }

    Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
    // registerAll makes the first bind, so the history holds exactly one set before change().
    QCoro::waitFor(shortcuts.registerAll());
    // A rejected change returns invalidChangeMessage without reaching the backend: the history
    // stays at one set, the values stay default and no file appears.
    EXPECT_EQ(QCoro::waitFor(shortcuts.change(cases[0].proposed)), QStringList{Shortcuts::invalidChangeMessage});
    EXPECT_EQ(backend.history.size(), 1u);
    EXPECT_EQ(shortcuts.values(), Shortcuts::defaults());
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(ShortcutsTest, FailedChangeRebindsTheOldSetAndStoresNothing)
{
    Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
    QCoro::waitFor(shortcuts.registerAll());
    // This is the set bound at start, to compare with what is bound after the failed change.
    const auto working = backend.current();
    // Only Alt+2 is taken, and the proposed window shortcut, key 19 with Alt, is refused for it.
    backend.taken = {{QKeyCombination(Qt::AltModifier, Qt::Key_2).toCombined(), 10}};

    const ShortcutSet proposed{ctrlShift(23), Shortcut{.key = 19, .option = true}, ctrlShift(20), ctrlShift(21)};
    EXPECT_EQ(QCoro::waitFor(shortcuts.change(proposed)),
              QStringList{"Window shortcut is unavailable: Another application already uses this combination. "
                          "Choose another combination in Settings."});
    // There are three binds: the start, the proposed set, and the working set bound again after
    // the refusal.
    ASSERT_EQ(backend.history.size(), 3u);
    EXPECT_EQ(backend.current(), working);
    // The loaded values, not only the bound keys, return to the defaults, and nothing is stored.
    EXPECT_EQ(shortcuts.values(), Shortcuts::defaults());
    EXPECT_FALSE(QFile::exists(file()));
}

TEST_F(ShortcutsTest, SuccessfulChangeIsStoredAndLoadedAgain)
{
    const ShortcutSet proposed{ctrlShift(29), Shortcut{.key = 28, .command = true, .option = true}, ctrlShift(20),
                               ctrlShift(21)};
    {
        Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
        // change() binds and stores the set even though registerAll was never called.
        EXPECT_EQ(QCoro::waitFor(shortcuts.change(proposed)), QStringList());
        EXPECT_EQ(shortcuts.values(), proposed);
    }
    // Stored as a JSON array of four objects with the five members.
    const QJsonObject stored = QJsonDocument::fromJson(fileBytes()).object();
    const QJsonArray array = stored.value("shortcuts").toArray();
    ASSERT_EQ(array.size(), 4);
    // Row 1 is stored with every modifier written out, false ones included.
    EXPECT_EQ(array[1].toObject(),
              QJsonObject({{"key", 28}, {"command", true}, {"control", false}, {"option", true}, {"shift", false}}));
    // A new Shortcuts object reads the file back to the same set.
    Shortcuts again(JsonSettings::atPath(file()), backend);
    EXPECT_EQ(again.values(), proposed);
}

// A command may be left without a shortcut: no key is grabbed for it, the others keep
// theirs, and the choice is stored as a whole entry, so it stays cleared after a restart
// and a version that knows nothing of it still reads the other three.
TEST_F(ShortcutsTest, AClearedShortcutTakesNoKeyAndStaysCleared)
{
    const ShortcutSet proposed{Shortcut::none(), ctrlShift(19), Shortcut::none(), ctrlShift(21)};
    // Cleared rows are exempt from the clash check, which would otherwise see two equal entries.
    EXPECT_TRUE(Shortcuts::acceptable(proposed)) << "two cleared commands are not the same shortcut";
    {
        Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
        // takenKeys is an empty optional until a bind has finished.
        EXPECT_EQ(shortcuts.takenKeys(), std::nullopt) << "nothing is known before the keys are bound";
        QCoro::waitFor(shortcuts.registerAll());
        EXPECT_EQ(shortcuts.takenKeys(), QStringList({"Ctrl+Shift+1", "Ctrl+Shift+2", "Ctrl+Shift+3", "Ctrl+Shift+4"}));
        EXPECT_EQ(QCoro::waitFor(shortcuts.change(proposed)), QStringList());
        // Cleared commands are left out of the bound set, so only ids 1 and 3 remain, in command
        // order.
        ASSERT_EQ(backend.current().size(), 2u);
        EXPECT_EQ(backend.current()[0].id, 1);
        EXPECT_EQ(backend.current()[1].id, 3);
        // Only the keys still bound are listed after the change.
        EXPECT_EQ(shortcuts.takenKeys(), QStringList({"Ctrl+Shift+2", "Ctrl+Shift+4"}));
    }
    const QJsonArray stored = QJsonDocument::fromJson(fileBytes()).object().value("shortcuts").toArray();
    ASSERT_EQ(stored.size(), 4);
    // A cleared row is stored as key 0 with every modifier false.
    EXPECT_EQ(stored[0].toObject(),
              QJsonObject({{"key", 0}, {"command", false}, {"control", false}, {"option", false}, {"shift", false}}));

    Shortcuts again(JsonSettings::atPath(file()), backend);
    EXPECT_EQ(again.values(), proposed);
    QCoro::waitFor(again.registerAll());
    // After reloading, the cleared rows again bind nothing.
    EXPECT_EQ(backend.current().size(), 2u);

    // A desktop that lists the commands lists the cleared ones too, proposing no key.
    FakeShortcutBackend desktop;
    // A second fake reports the desktop key choice and keeps its own history.
    desktop.choice = ShortcutBackend::KeyChoice::desktop;
    Shortcuts listed(JsonSettings::atPath(file()), desktop);
    QCoro::waitFor(listed.registerAll());
    // With the desktop choosing keys, all four commands are passed on; the cleared ones carry no
    // modifiers.
    ASSERT_EQ(desktop.current().size(), 4u);
    EXPECT_EQ(desktop.current()[0].keys.keyboardModifiers(), Qt::NoModifier);
    EXPECT_EQ(desktop.current()[0].name, "region");
    // takenKeys is set but empty in this mode, even though the whole set was bound.
    EXPECT_EQ(listed.takenKeys(), QStringList()) << "the desktop, not Tessaloom, holds those keys";
}

// A key another client holds is reported, and is not among the keys said to be taken.
TEST_F(ShortcutsTest, ARefusedKeyIsReportedAndNotListedAsTaken)
{
    Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
    // This is Ctrl+Shift+2, the window command's default, refused with status 10.
    backend.taken = {{QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_2).toCombined(), 10}};
    int changes = 0;
    QObject::connect(&shortcuts, &Shortcuts::takenChanged, [&] { ++changes; });
    EXPECT_EQ(QCoro::waitFor(shortcuts.registerAll()),
              QStringList{"Window shortcut is unavailable: Another application already uses this combination. "
                          "Choose another combination in Settings."});
    EXPECT_EQ(shortcuts.takenKeys(), QStringList({"Ctrl+Shift+1", "Ctrl+Shift+3", "Ctrl+Shift+4"}));
    // takenChanged is emitted exactly once for this registration, despite the refusal.
    EXPECT_EQ(changes, 1);
}

TEST_F(ShortcutsTest, DialogClearsARowWithNone)
{
    // Row 1 starts without a shortcut.
    ShortcutDialog dialog({ctrlShift(18), Shortcut::none(), ctrlShift(20), ctrlShift(21)});
    // Widgets are found by object name: "key" plus the row for the combo box, and the modifier's
    // name plus the row for each check box.
    const auto key = [&](int row) { return dialog.findChild<QComboBox *>("key" + QString::number(row)); };
    const auto box = [&](const char *name, int row) {
        return dialog.findChild<QCheckBox *>(name + QString::number(row));
    };
    EXPECT_EQ(key(1)->currentText(), "None");
    // A cleared row has its modifier boxes disabled.
    EXPECT_FALSE(box("control", 1)->isEnabled());
    // Index 10 is the "None" item, so row 0 is cleared, and its Control box becomes disabled and
    // unchecked.
    key(0)->setCurrentIndex(10);
    EXPECT_FALSE(box("control", 0)->isEnabled());
    EXPECT_FALSE(box("control", 0)->isChecked());
    // A digit again: the row has a usable shortcut, Ctrl+Shift, to start from.
    key(1)->setCurrentIndex(4);
    EXPECT_TRUE(box("shift", 1)->isEnabled());
    EXPECT_EQ(dialog.chosen(), (ShortcutSet{Shortcut::none(), ctrlShift(23), ctrlShift(20), ctrlShift(21)}));
}

// The dialog configure() opened, found the way a user finds it: the one on the screen.
ShortcutDialog *openDialog()
{
    // Only a visible ShortcutDialog counts, so a hidden one left from earlier is skipped; the
    // result is nullptr when none is showing.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<ShortcutDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

void press(ShortcutDialog &dialog, const QString &button)
{
    // The first button whose text matches exactly is clicked. With no match the test is marked
    // failed but goes on.
    for (QPushButton *candidate : dialog.findChildren<QPushButton *>())
        if (candidate->text() == button)
            return candidate->click();
    ADD_FAILURE() << "no button " << button.toStdString();
}

TEST_F(ShortcutsTest, DialogShowsTheRowsAndCollectsTheChoice)
{
    const Shortcut superZero{.key = 29, .command = true};
    // Row 2 holds a key code the table does not have; it shows its own digit, 3.
    ShortcutDialog dialog({superZero, ctrlShift(22), Shortcut{.key = 99, .option = true}, ctrlShift(21)});
    const auto key = [&](int row) { return dialog.findChild<QComboBox *>("key" + QString::number(row)); };
    const auto box = [&](const char *name, int row) {
        return dialog.findChild<QCheckBox *>(name + QString::number(row));
    };
    // There are eleven items: the digits "1" to "0" at indexes 0 to 9, and "None" at index 10.
    ASSERT_EQ(key(0)->count(), 11);
    EXPECT_EQ(key(0)->itemText(0), "1");
    EXPECT_EQ(key(0)->itemText(9), "0");
    EXPECT_EQ(key(0)->itemText(10), "None");
    EXPECT_EQ(key(0)->currentText(), "0");
    EXPECT_EQ(key(1)->currentText(), "6");
    EXPECT_EQ(key(2)->currentText(), "3");
    // The command modifier is labelled "Super" and the option modifier "Alt".
    EXPECT_EQ(box("command", 0)->text(), "Super");
    EXPECT_EQ(box("option", 2)->text(), "Alt");
    EXPECT_TRUE(box("command", 0)->isChecked());
    EXPECT_FALSE(box("control", 0)->isChecked());

    // In the expected set, index 7 comes back as key 28.
    key(0)->setCurrentIndex(7);
    box("control", 0)->setChecked(true);
    EXPECT_EQ(dialog.chosen(), (ShortcutSet{Shortcut{.key = 28, .command = true, .control = true}, ctrlShift(22),
                                            Shortcut{.key = 20, .option = true}, ctrlShift(21)}));
}

TEST_F(ShortcutsTest, ConfigureCancelledChangesNothing)
{
    Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
    // The dialog is already showing when configure() hands back its task, so it can be found and
    // driven before the task is awaited.
    auto task = shortcuts.configure();
    ShortcutDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // This change is made in the dialog and then cancelled.
    dialog->findChild<QCheckBox *>("option0")->setChecked(true);
    press(*dialog, "Cancel");
    // A cancelled dialog yields nullopt rather than a message list, and nothing is bound.
    EXPECT_EQ(QCoro::waitFor(std::move(task)), std::nullopt);
    EXPECT_TRUE(backend.history.empty());
    EXPECT_EQ(shortcuts.values(), Shortcuts::defaults());
}

TEST_F(ShortcutsTest, ConfigureSavedAppliesTheChange)
{
    Shortcuts shortcuts(JsonSettings::atPath(file()), backend);
    auto task = shortcuts.configure();
    ShortcutDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    // Index 9 is the digit "0", which comes back as key 29.
    dialog->findChild<QComboBox *>("key3")->setCurrentIndex(9);
    press(*dialog, "Save");
    // Saving yields an empty message list, as a successful change() does.
    EXPECT_EQ(QCoro::waitFor(std::move(task)), QStringList());
    EXPECT_EQ(shortcuts.values()[3], ctrlShift(29));
    // Shortcuts::load on a fresh settings object reads back exactly the set now in use.
    EXPECT_EQ(Shortcuts::load(*JsonSettings::atPath(file())), shortcuts.values());
}

} // namespace
} // namespace tessaloom
