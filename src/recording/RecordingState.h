// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tessaloom {

// Where a recording session stands; the tray menu and the command router read it.
enum class RecordingState {
    idle,
    // Checking access and asking which display.
    preparing,
    countdown,
    // The writer and the frame stream are being set up; no frame yet.
    starting,
    // At least one frame has been written; the elapsed time runs.
    recording,
    // The movie file is being finished.
    finalizing,
    // A failed recording's file waits for the user's decision to keep it.
    awaitingSave,
};

} // namespace tessaloom
