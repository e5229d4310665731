// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the settings file (~/.config/Tessaloom/Tessaloom.json) as the
// application reads it: the preferences' switches and the stored shortcuts. Besides not
// crashing on any file, shortcuts that load must be stored and loaded back unchanged,
// and changing a switch must lose nothing else the file held: every other value survives
// a readable file, and a file that cannot be read is kept aside as it was.

#include "shortcuts/Shortcuts.h"
#include "storage/AppPreferences.h"
#include "storage/JsonSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace tessaloom;

namespace {

QTemporaryDir *folder = nullptr;

[[noreturn]] void failed(const char *what, const QByteArray &input, const QByteArray &after = {})
{
    std::fprintf(stderr, "settings file broke: %s\nfile: %s\nafter: %s\n", what, input.constData(), after.constData());
    std::abort();
}

// Every member of a settings file but the countdown switch.
QJsonObject othersOf(const QByteArray &file)
{
    QJsonObject members = QJsonDocument::fromJson(file).object();
    members.remove(AppPreferences::countdownKey);
    return members;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    // The warning about each unreadable file would bury the fuzzer's own output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    folder = new QTemporaryDir();
    if (!folder->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // QSettings caches what it read of a file by name: a new name for every input.
    static int count = 0;
    const QString path = folder->filePath(QStringLiteral("Tessaloom-%1.json").arg(++count));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
            std::abort();
    }

    QJsonObject before;
    bool readable = false;
    {
        const auto settings = JsonSettings::atPath(path);
        readable = settings->status() == QSettings::NoError;
        before = othersOf(input);

        const ShortcutSet loaded = Shortcuts::load(*settings);
        if (Shortcuts::decode(Shortcuts::encode(loaded)) != std::vector<Shortcut>(loaded.begin(), loaded.end()))
            failed("shortcuts that loaded do not load again once stored", input);

        AppPreferences preferences(settings, QDir::tempPath());
        preferences.setRecordingCountdown(!preferences.recordingCountdown());
    }

    const QByteArray written = contents(path);
    if (!readable) {
        const QString aside = path + QStringLiteral(".unreadable");
        if (contents(aside) != input)
            failed("a file that could not be read was not kept", input, contents(aside));
        QFile::remove(aside);
        QFile::remove(path);
        return 0;
    }
    const auto again = JsonSettings::atPath(path);
    if (again->status() != QSettings::NoError)
        failed("the file written cannot be read", input, written);
    if (othersOf(written) != before)
        failed("changing a switch changed other values", input, written);
    QFile::remove(path);
    return 0;
}
