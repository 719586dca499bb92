#pragma once
// When a failed download is tried again: after 1, 2, 4, 8, ... minutes, never later than the
// entry's refresh period and never sooner than a minute, and never before the time a server
// named in Retry-After.

#include <QDateTime>
#include <QtGlobal>

namespace retryschedule {

// How long to wait after the `failures`-th failure in a row (1 for the first), in ms, for an entry
// refreshed every `periodMinutes` minutes (0, 1 or fewer: every minute), with minutes of
// `minuteMs` ms.
qint64 backoffMs(int failures, int periodMinutes, qint64 minuteMs);

// The longest wait a server's Retry-After can impose: a server (or a mistake on it) can hold the
// picture back for a day at most.
constexpr qint64 kLongestServerWaitMs = qint64(24) * 60 * 60 * 1000;

// The time of the next try after the `failures`-th failure at `now`: the back-off, or the
// server's `retryAfter` (invalid when it named none, at most a day away) when that is later.
QDateTime nextTry(const QDateTime& now, int failures, int periodMinutes, qint64 minuteMs,
                  const QDateTime& retryAfter);

} // namespace retryschedule
