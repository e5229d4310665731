// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recording/RecordingFailure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaloom {

// What a recording asks and tells the user: the display chooser, the countdown, the
// failure alert, the "saved" alert and the question about a leftover that does not
// play, plus opening a movie and showing it in the file manager. The recording service
// decides when; an implementation decides how. The application gives the service the
// widget implementation (ui/RecordingAlerts); tests give it scripted answers.
//
// Called by RecordingService on the GUI thread. Every question is a task that
// completes when the user answered; while one is open the event loop keeps running,
// and a task never completes from inside the call that ended it (abort() included),
// so the service never sees an answer in the middle of one of its own steps.
class RecordingPrompts {
public:
    enum class SavedAnswer { done, openVideo, showInFolder };
    enum class LeftoverAnswer { keep, discard, showInFolder };

    virtual ~RecordingPrompts() = default;

    // "Record Display" with one item per display: the chosen index, or nothing when
    // the user cancelled (Cancel, Escape) or abort() closed it.
    virtual QCoro::Task<std::optional<int>> chooseDisplay(QStringList items) = 0;
    // "Recording starts in 3", then 2 and 1 a second apart: true when it ran out,
    // false when the user cancelled (Cancel, Escape) or abort() closed it.
    virtual QCoro::Task<bool> countdown() = 0;
    // Closes the chooser or the countdown, whichever is open, as cancelled.
    virtual void abort() = 0;

    // "Recording could not complete" with the failure's first line, `note` and its
    // details; returns when the user closed it.
    virtual QCoro::Task<> showFailure(RecordingFailure failure, QString note) = 0;
    // "Recording saved in Downloads" naming `fileName`.
    virtual QCoro::Task<SavedAnswer> saved(QString fileName) = 0;
    // "An interrupted recording could not be recovered", naming `keptAt`, where its file
    // was moved aside (or where it stays, when it could not be moved).
    virtual QCoro::Task<LeftoverAnswer> unrecoverable(QString keptAt) = 0;

    // Opens a movie with the desktop's default player.
    virtual void openFile(const QString &path) = 0;
    // Shows a file selected in the desktop's file manager, or at least its folder.
    virtual void showInFolder(const QString &path) = 0;
};

} // namespace tessaloom
