// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The recording's questions answered by a script, with a record of what was asked.

#include "recording/RecordingPrompts.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

namespace tessaloom::test {

// Each prompt records its arguments in the public fields and answers from the fields the test
// sets; the chooser and the countdown go through ask(), so an abort() during them (for example
// from whileAsking) turns the answer into a refusal.
class ScriptedPrompts final : public RecordingPrompts {
public:
    // Answers.
    std::optional<int> chosenDisplay = 0;
    bool countdownRunsOut = true;
    SavedAnswer savedAnswer = SavedAnswer::done;
    LeftoverAnswer leftoverAnswer = LeftoverAnswer::keep;
    // Runs while the chooser or countdown is open, before it answers.
    std::function<void()> whileAsking;

    // What was asked.
    std::vector<QStringList> choosers;
    int countdowns = 0;
    int aborts = 0;
    std::vector<std::pair<RecordingFailure, QString>> failures;
    QStringList savedNames;
    int leftoverQuestions = 0;
    QStringList leftoversKeptAt;
    QStringList opened;
    QStringList shownInFolder;

    QCoro::Task<std::optional<int>> chooseDisplay(QStringList items) override
    {
        choosers.push_back(items);
        const bool aborted = co_await ask();
        // An abort yields nullopt even when chosenDisplay holds a display.
        co_return aborted ? std::nullopt : chosenDisplay;
    }
    QCoro::Task<bool> countdown() override
    {
        ++countdowns;
        const bool aborted = co_await ask();
        // The countdown counts as run out only if nothing aborted it and countdownRunsOut is set.
        co_return !aborted && countdownRunsOut;
    }
    void abort() override
    {
        ++aborts;
        // Only ask() reads and clears this flag, so an abort outside an ask is wiped by the next
        // ask's reset.
        aborted_ = true;
    }
    QCoro::Task<> showFailure(RecordingFailure failure, QString note) override
    {
        failures.emplace_back(std::move(failure), std::move(note));
        co_await pause();
    }
    QCoro::Task<SavedAnswer> saved(QString fileName) override
    {
        savedNames << fileName;
        co_await pause();
        co_return savedAnswer;
    }
    QCoro::Task<LeftoverAnswer> unrecoverable(QString keptAt) override
    {
        ++leftoverQuestions;
        leftoversKeptAt << keptAt;
        co_await pause();
        co_return leftoverAnswer;
    }
    void openFile(const QString &path) override { opened << path; }
    void showInFolder(const QString &path) override { shownInFolder << path; }

private:
    // An alert stays open for one turn of the event loop at least.
    static QCoro::Task<> pause()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5);
        co_await timer;
    }
    QCoro::Task<bool> ask()
    {
        // Reset first, so an abort left over from an earlier prompt does not answer this one.
        aborted_ = false;
        co_await pause();
        // The pauses on both sides run whileAsking inside an open prompt, with the event loop
        // turning before and after it.
        if (whileAsking)
            whileAsking();
        co_await pause();
        // Returns whether abort() ran during this ask and clears the flag for the next one.
        co_return std::exchange(aborted_, false);
    }

    bool aborted_ = false;
};

} // namespace tessaloom::test
