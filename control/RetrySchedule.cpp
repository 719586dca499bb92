/*
 * Computes retry times: a doubling back-off capped by the refresh period, or a server's
 * Retry-After, itself capped at a day, when that is later.
 */
#include "control/RetrySchedule.h"

#include <algorithm>

namespace retryschedule {

qint64 backoffMs(int failures, int periodMinutes, qint64 minuteMs) {
    const qint64 longest = std::max(periodMinutes, 1);
    // 2^(failures - 1) minutes; the shift stops well before it could overflow.
    const int doublings = std::clamp(failures - 1, 0, 30);
    // For example, 4 failures and a 5-minute period give 3 doublings, 8 minutes, capped to 5.
    const qint64 minutes = std::min<qint64>(qint64(1) << doublings, longest);
    return minutes * minuteMs;
}

QDateTime nextTry(const QDateTime& now, int failures, int periodMinutes, qint64 minuteMs,
                  const QDateTime& retryAfter) {
    const QDateTime backoff = now.addMSecs(backoffMs(failures, periodMinutes, minuteMs));
    if (!retryAfter.isValid())
        return backoff;
    const QDateTime server = std::min(retryAfter, now.addMSecs(kLongestServerWaitMs));
    // A Retry-After earlier than the back-off never shortens it.
    return std::max(backoff, server);
}

} // namespace retryschedule
