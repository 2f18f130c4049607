#include "backup/ProgressEstimate.h"

#include <cmath>
#include <limits>

namespace {

// Truncation toward zero that stays defined for values beyond the 64-bit range.
qint64 truncated(double value) {
    constexpr double limit = 9223372036854775807.0; // 2^63, just beyond qint64's maximum
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

ProgressEstimate ProgressEstimate::of(double sourceSize, double written, double elapsedSeconds) {
    ProgressEstimate estimate;
    // The quotient comes first, so 29 of 100 bytes reads 28 percent (0.29 * 100 < 29).
    const double percent = written / sourceSize * 100;
    if (std::isfinite(percent))
        estimate.percent = truncated(percent);
    else
        estimate.percent = written > 0 ? 100 : 0;

    const double ratio = sourceSize / written - 1;
    const double minutes = elapsedSeconds * ratio / 60;
    if (std::isfinite(minutes) && minutes >= 1 && minutes < 1440)
        estimate.remainingMinutes = qint64(minutes);
    return estimate;
}
