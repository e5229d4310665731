// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/FontSizeFormat.h"
#include "storage/JsonSettings.h"

#include "StorageTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tessaloom;
using namespace tessaloom::test;

namespace {

class AppPreferencesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // QSettings caches files by name within a process, so each case has its own file.
    QString file(int n = 0) const { return dir.path() + QStringLiteral("/Tessaloom-%1.json").arg(n); }
    // Preferences over settings file `n`, with the screenshot folder at Downloads inside the
    // temporary directory.
    AppPreferences make(int n = 0) { return AppPreferences(JsonSettings::atPath(file(n)), dir.path() + "/Downloads"); }
};

TEST_F(AppPreferencesTest, SwitchesReadOnlyBooleansAndDefaultToOn)
{
    struct Case {
        const char *stored;
        bool countdown;
        bool cursor;
    };
    // Per the table, a missing key, a string, null, an array or text that fails to parse leaves
    // the default true; a number reads false only when it is 0.
    const Case cases[] = {
        {"", true, true},
        {"{}", true, true},
        {R"({"recordingCursor": false})", true, false},
        {R"({"recordingCountdown": false, "recordingCursor": true})", false, true},
        {R"({"recordingCursor": "false"})", true, true},
        {R"({"recordingCursor": 0, "recordingCountdown": 1})", true, false},
        {R"({"recordingCursor": 2, "recordingCountdown": 0.5})", true, true},
        {R"({"recordingCursor": null, "recordingCountdown": [false]})", true, true},
        {"{ not json", true, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // The counter starts at 1, so each case writes its own file.
        writeFile(file(++n), c.stored);
        const AppPreferences preferences = make(n);
        EXPECT_EQ(preferences.recordingCountdown(), c.countdown);
        EXPECT_EQ(preferences.recordingCursor(), c.cursor);
    }
}

TEST_F(AppPreferencesTest, SettersNotifyAndStoreBooleansAtOnce)
{
    // Stored beforehand to show that the setters keep the unrelated keys and their JSON types.
    writeFile(file(), R"({"shortcuts": [{"keyCode": 18, "modifiers": 4608}], "other": "text"})");
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &before), 0);
    // A second name keeps the old file's inode allocated, so the file system cannot hand
    // its number to the new file (several writes happen below).
    ASSERT_EQ(::link(QFile::encodeName(file()).constData(), QFile::encodeName(file() + ".before").constData()), 0);

    AppPreferences preferences = make();
    std::vector<bool> notified;
    QObject::connect(&preferences, &AppPreferences::recordingCountdownChanged,
                     [&](bool on) { notified.push_back(on); });
    // Countdown goes from its default true to false once; the repeated false emits nothing. The
    // cursor setters are not connected here, so `notified` holds exactly {false}.
    preferences.setRecordingCountdown(false);
    preferences.setRecordingCountdown(false);
    preferences.setRecordingCursor(false);
    preferences.setRecordingCursor(true);
    EXPECT_EQ(notified, std::vector<bool>{false});

    // Stored as JSON booleans, without a trip through the event loop, and other
    // settings keep their types.
    const QJsonObject stored = QJsonDocument::fromJson(readFile(file())).object();
    EXPECT_TRUE(stored.value("recordingCountdown").isBool());
    EXPECT_FALSE(stored.value("recordingCountdown").toBool());
    EXPECT_TRUE(stored.value("recordingCursor").isBool());
    EXPECT_TRUE(stored.value("recordingCursor").toBool());
    EXPECT_EQ(stored.value("shortcuts").toArray().at(0).toObject().value("keyCode").toInt(), 18);
    EXPECT_EQ(stored.value("other").toString(), "text");

    // The file was replaced by a new one rather than rewritten in place.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);

    // A fresh instance over the same file reads back false and true.
    const AppPreferences again = make();
    EXPECT_FALSE(again.recordingCountdown());
    EXPECT_TRUE(again.recordingCursor());
}

TEST_F(AppPreferencesTest, AFileThatCannotBeReadIsKeptAsideBeforeAChangeIsStored)
{
    // Cut short, or not an object: the bytes are kept, the defaults used, the change stored.
    int n = 0;
    for (const QByteArray &stored :
         {QByteArray(R"({"shortcuts": [{"key": 49}], "recordingCursor": fal)"), QByteArray("[1, 2]")}) {
        SCOPED_TRACE(stored.toStdString());
        writeFile(file(++n), stored);
        AppPreferences preferences = make(n);
        EXPECT_TRUE(preferences.recordingCursor());
        preferences.setRecordingCountdown(false);
        EXPECT_EQ(readFile(file(n) + ".unreadable"), stored);
        // toBool(true) makes a missing key count as true, so this passes only if false was really
        // stored.
        EXPECT_FALSE(QJsonDocument::fromJson(readFile(file(n))).object().value("recordingCountdown").toBool(true));
    }
    // A name already taken is not reused.
    writeFile(file(9), "{ still not json");
    writeFile(file(9) + ".unreadable", "kept before");
    // Construction alone, with no setter call, already moves the unreadable bytes aside, and
    // because ".unreadable" exists it picks ".unreadable-2".
    make(9);
    EXPECT_EQ(readFile(file(9) + ".unreadable"), "kept before");
    EXPECT_EQ(readFile(file(9) + ".unreadable-2"), "{ still not json");
}

TEST_F(AppPreferencesTest, OnlyAChangeCreatesTheSettingsFile)
{
    const QString file = dir.path() + "/config/Tessaloom/Tessaloom.json";
    // The config folders do not exist yet, and there is no screenshot folder.
    AppPreferences preferences(JsonSettings::atPath(file), std::nullopt);
    EXPECT_TRUE(preferences.recordingCountdown());
    // A read followed by sync still leaves no file; only the setter below creates the folders and
    // the file.
    preferences.settings().sync();
    EXPECT_FALSE(QFileInfo::exists(file));

    preferences.setRecordingCursor(false);
    EXPECT_FALSE(QJsonDocument::fromJson(readFile(file)).object().value("recordingCursor").toBool(true));
}

TEST(AppPreferencesForUser, UsesTheUserSettingsFileAndDownloads)
{
    const std::unique_ptr<AppPreferences> user = AppPreferences::forUser();
    EXPECT_EQ(user->screenshotFolder(), CapturePaths::downloadsFolder());
    EXPECT_EQ(user->settings().fileName(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Tessaloom/Tessaloom.json");
}

TEST_F(AppPreferencesTest, DestinationNamesTheExportByTimeAndId)
{
    struct Case {
        double unixSeconds;
        const char *id;
        const char *name;
    };
    // The name is Screenshot, whole seconds truncated toward zero, then the UUID's first group in
    // upper case: 1700000000.9 gives 1700000000, -0.5 gives 0, and -1.5 gives -1, hence the double
    // dash.
    const Case cases[] = {
        {1700000000.9, "1a2b3c4d-0000-4000-8000-000000000000", "Screenshot-1700000000-1A2B3C4D.png"},
        {0, "FFFFFFFF-0000-4000-8000-000000000000", "Screenshot-0-FFFFFFFF.png"},
        {-0.5, "00000000-1111-4000-8000-000000000000", "Screenshot-0-00000000.png"},
        {-1.5, "ABCDEF01-0000-4000-8000-000000000000", "Screenshot--1-ABCDEF01.png"},
    };
    const AppPreferences preferences = make();
    for (const Case &c : cases) {
        CaptureRecord record;
        record.id = QUuid::fromString(QLatin1StringView(c.id));
        record.created = Timestamp::fromUnixSeconds(c.unixSeconds);
        EXPECT_EQ(preferences.destination(record), dir.path() + "/Downloads/" + c.name);
    }

    const AppPreferences withoutFolder(JsonSettings::atPath(file()), std::nullopt);
    // Without a folder there is no destination, whatever the record holds.
    EXPECT_EQ(withoutFolder.destination(CaptureRecord{}), std::nullopt);
}

TEST(FontSizeFormat, AcceptsWholeSizesFrom8To144)
{
    // Whole numbers from 8 to 144 inclusive, with surrounding spaces trimmed; a sign, a decimal
    // point, a comma, letters or empty text give no number.
    const std::pair<const char *, std::optional<int>> cases[] = {
        {"12", 12},
        {"8", 8},
        {"144", 144},
        {" 20 ", 20},
        {"7", std::nullopt},
        {"145", std::nullopt},
        {"-12", std::nullopt},
        {"12.5", std::nullopt},
        {"1,2", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(FontSizeFormat::number(QString::fromUtf8(text)), expected) << text;

    EXPECT_EQ(FontSizeFormat::text(12), "12");
    // text rounds to a whole size, so 12.4 prints as "12".
    EXPECT_EQ(FontSizeFormat::text(12.4), "12");
    EXPECT_EQ(FontSizeFormat::text(144), "144");
}

} // namespace
