// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/Timestamp.h"

#include <chrono>
#include <cmath>

namespace tessaloom {

Timestamp Timestamp::now()
{
    using namespace std::chrono;
    // duration<double> keeps the clock's fraction of a second instead of truncating to whole
    // seconds.
    const auto since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(since1970);
}

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return fromUnixSeconds(double(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Timestamp::toDateTime() const
{
    // floor rounds toward earlier times, so -0.5 ms becomes -1 ms, not 0.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(unixSeconds() * 1000.0)), Qt::UTC);
}

} // namespace tessaloom
