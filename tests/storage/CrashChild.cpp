// SPDX-License-Identifier: GPL-3.0-or-later
// The process that the crash-consistency test kills at random moments.
//
//   storage_crash_child save <root> <downloads> <record id>
//       saves the record with CrashScenario's edits, one after another, until killed
//   storage_crash_child edit <record id>
//       opens the history at its default place (reconciling its exports) and saves the
//       record with CrashScenario's edits as the editor does, each export in the
//       background, one after another until killed
//   storage_crash_child add <root> <downloads>
//       adds a capture and removes it again (with its export), over and over until killed
//   storage_crash_child migrate <legacy> <downloads>
//       runs the legacy migration once
//
// Prints "ready" once the work is about to start, so the test can time its kill.

#include "CrashScenario.h"

#include "storage/AppPreferences.h"
#include "storage/CapturePaths.h"
#include "storage/CaptureStore.h"
#include "storage/JsonSettings.h"
#include "storage/VerifiedMigration.h"

#include <QFile>
#include <QGuiApplication>

#include <cstdio>

using namespace tessaloom;

namespace {

void ready()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

int report(const Error &error)
{
    std::fprintf(stderr, "%s\n", qPrintable(error.description));
    return 2;
}

int saveForever(const QString &root, const QString &downloads, const QString &id)
{
    AppPreferences preferences(JsonSettings::atPath(root + QStringLiteral("/../settings.json")), downloads);
    CaptureStore store(root, preferences);
    if (store.records().empty() || store.records().front().idText() != id)
        return report(Error(ErrorDomain::storage, 1, QStringLiteral("the record was not loaded")));
    CaptureRecord record = store.records().front();
    ready();
    for (int n = 0;; ++n) {
        record.marks = test::CrashScenario::edit(n);
        if (auto saved = store.save(record); !saved)
            return report(saved.error());
    }
}

int editForever(const QString &id)
{
    AppPreferences preferences(JsonSettings::atPath(CapturePaths::downloadsFolder() + QStringLiteral("/settings.json")),
                               CapturePaths::downloadsFolder());
    CaptureStore store(std::nullopt, preferences);
    const auto index = store.indexOf(QUuid::fromString(id));
    if (!index)
        return report(Error(ErrorDomain::storage, 1, QStringLiteral("the record was not loaded")));
    CaptureRecord record = store.records()[size_t(*index)];
    ready();
    for (int n = 0;; ++n) {
        record.marks = test::CrashScenario::edit(n);
        if (auto saved = store.saveInBackground(record); !saved)
            return report(saved.error());
    }
}

int addForever(const QString &root, const QString &downloads)
{
    AppPreferences preferences(JsonSettings::atPath(root + QStringLiteral("/../settings.json")), downloads);
    CaptureStore store(root, preferences);
    if (!store.storageReady())
        return report(store.problems().back());
    const QImage image = test::CrashScenario::original();
    ready();
    for (;;) {
        const auto added = store.add(image);
        if (!added)
            return report(added.error());
        if (auto removed = store.remove(added->id); !removed)
            return report(removed.error());
        QFile::remove(*added->savedImagePath);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 0; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (args.size() == 5 && args[1] == QStringLiteral("save")) {
        // Rendering wants the application object; adding and migrating need none.
        QGuiApplication app(argc, argv);
        return saveForever(args[2], args[3], args[4]);
    }
    if (args.size() == 3 && args[1] == QStringLiteral("edit")) {
        QGuiApplication app(argc, argv);
        return editForever(args[2]);
    }
    if (args.size() == 4 && args[1] == QStringLiteral("add")) {
        return addForever(args[2], args[3]);
    }
    if (args.size() == 4 && args[1] == QStringLiteral("migrate")) {
        ready();
        const auto migrated = VerifiedMigration::migrateLegacy(args[2], args[3]);
        return migrated ? 0 : report(migrated.error());
    }
    std::fputs("usage: storage_crash_child save <root> <downloads> <id> | edit <id> | add <root> <downloads> | "
               "migrate <legacy> <downloads>\n",
               stderr);
    return 64;
}
