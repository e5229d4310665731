// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "base/Error.h"
#include "record/CaptureRecord.h"

#include <QByteArray>

namespace tessaloom {

// The "record.json" file of a capture: compact UTF-8 JSON, forward slashes escaped,
// times in seconds since 2001-01-01 UTC, numbers written with the shortest text that
// reads back as the same double, UUIDs in upper case.
//
// Reading is strict: a missing required key, a value of the wrong JSON type, a UUID
// that does not parse or a point or size with fewer than two numbers makes the whole
// record unreadable. Optional keys may be missing or null. Unknown keys are dropped.
namespace RecordFile {

// Fails (and produces nothing) when a number is NaN or infinite.
Result<QByteArray> encode(const CaptureRecord &record);
Result<CaptureRecord> decode(const QByteArray &json);

} // namespace RecordFile
} // namespace tessaloom
