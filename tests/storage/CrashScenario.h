// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Mark.h"

#include <QImage>
#include <QString>

#include <vector>

namespace tessaloom::test::CrashScenario {

// What the crash-consistency test and its child process (storage_crash_child) agree on.

// The capture whose record the child saves over and over.
QImage original();

// The child cycles through these mark lists, so every export it writes is one of a few
// known images and each record.json holds one of a few known mark lists.
constexpr int editCount = 4;
std::vector<Mark> edit(int n);

// A legacy folder to migrate: four record folders and a few MB of recordings.
void fillLegacy(const QString &legacy);

} // namespace tessaloom::test::CrashScenario
