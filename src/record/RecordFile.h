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
// So is a record that holds more than the limits below: they lie far beyond anything
// the editor makes (a pen stroke gains one point per pointer motion event, a text box
// holds what was typed into it), and they keep the time and memory one record takes
// to render bounded.
namespace RecordFile {

namespace Limits {
inline constexpr qsizetype marks = 10'000;
inline constexpr qsizetype pointsPerMark = 100'000;
inline constexpr qsizetype points = 1'000'000;
inline constexpr qsizetype textPerMark = 100'000;
inline constexpr qsizetype text = 1'000'000;
} // namespace Limits

// Fails (and produces nothing) when a number is NaN or infinite.
Result<QByteArray> encode(const CaptureRecord &record);
Result<CaptureRecord> decode(const QByteArray &json);

} // namespace RecordFile
} // namespace tessaloom
