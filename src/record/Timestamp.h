// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>

#include <compare>

namespace tessaloom {

// A point in time, kept exactly as the record file stores it: seconds since the
// reference instant 2001-01-01 00:00:00 UTC, as a double with its fraction. Keeping the
// double (instead of a millisecond QDateTime) means a record read and written again
// never loses precision.
struct Timestamp {
    double secondsSinceReference = 0;

    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double referenceOffset = 978307200.0;

    static Timestamp now();
    static Timestamp fromDateTime(const QDateTime &dateTime);
    static Timestamp fromUnixSeconds(double seconds) { return {seconds - referenceOffset}; }

    double unixSeconds() const { return secondsSinceReference + referenceOffset; }
    QDateTime toDateTime() const;

    friend bool operator==(Timestamp, Timestamp) = default;
    friend auto operator<=>(Timestamp a, Timestamp b) { return a.secondsSinceReference <=> b.secondsSinceReference; }
};

} // namespace tessaloom
