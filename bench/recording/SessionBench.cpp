// SPDX-License-Identifier: GPL-3.0-or-later
// tessaloom-session-bench [RUNS] [SECONDS]: the whole path of a recording a user
// drives, on the first display of $DISPLAY, through the same recording service as the
// application (the countdown off, every question answered at once: the first display,
// "Done"). Each of RUNS (default 5) recordings of SECONDS (default 3) measures how
// long the record command takes to get the first frame written (the quarter-second
// pause after hiding our windows included) and how long the stop command takes until
// the movie is saved in Downloads. Prints the medians in milliseconds:
//   session-first-frame-ms N
//   session-save-ms N

#include "platform/ScreenBackend.h"
#include "recording/RecordingService.h"
#include "storage/AppPreferences.h"
#include "storage/JsonSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tessaloom;
using Clock = std::chrono::steady_clock;

namespace {

class AnswerAtOnce final : public RecordingPrompts {
public:
    QCoro::Task<std::optional<int>> chooseDisplay(QStringList) override { co_return 0; }
    QCoro::Task<bool> countdown() override { co_return true; }
    void abort() override {}
    QCoro::Task<> showFailure(RecordingFailure failure, QString note) override
    {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(failure.details()), qPrintable(note));
        failed = true;
        co_return;
    }
    QCoro::Task<SavedAnswer> saved(QString) override { co_return SavedAnswer::done; }
    QCoro::Task<LeftoverAnswer> unrecoverable(QString) override { co_return LeftoverAnswer::keep; }
    void openFile(const QString &) override {}
    void showInFolder(const QString &) override {}

    bool failed = false;
};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir settings;
    const auto backend = ScreenBackend::create();
    AppPreferences preferences(JsonSettings::atPath(settings.filePath(QStringLiteral("settings.json"))), std::nullopt);
    preferences.setRecordingCountdown(false);
    AnswerAtOnce prompts;
    RecordingService service(*backend, preferences, prompts);

    std::vector<double> firstFrame;
    std::vector<double> save;
    Clock::time_point commanded;
    int run = 0;
    QObject::connect(&service, &RecordingService::changed, [&] {
        const RecordingState state = service.state();
        if (state == RecordingState::recording && firstFrame.size() == size_t(run)) {
            firstFrame.push_back(milliseconds(Clock::now() - commanded));
            QTimer::singleShot(std::chrono::seconds(seconds), [&] {
                commanded = Clock::now();
                service.stop();
            });
        } else if (state == RecordingState::idle && firstFrame.size() > size_t(run)) {
            save.push_back(milliseconds(Clock::now() - commanded));
            if (++run == runs || prompts.failed) {
                app.exit(prompts.failed ? 1 : 0);
                return;
            }
            QTimer::singleShot(500, [&] {
                commanded = Clock::now();
                service.start({});
            });
        }
    });
    QTimer::singleShot(0, [&] {
        commanded = Clock::now();
        service.start({});
    });
    if (app.exec() != 0 || save.size() != size_t(runs)) {
        std::fprintf(stderr, "the recordings did not complete\n");
        return 1;
    }
    std::printf("session-first-frame-ms %.0f\nsession-save-ms %.0f\n", median(firstFrame), median(save));
    return 0;
}
