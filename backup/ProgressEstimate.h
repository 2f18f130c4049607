#pragma once

#include <QtGlobal>
#include <optional>

// What one tick of the progress sheet shows, from the source size, the bytes the image holds
// so far and the seconds since the sheet opened. The image is assumed to keep growing at the
// rate seen so far until it is as large as the source.
struct ProgressEstimate {
    // Whole percent written, truncated toward zero; not limited to 100. With an empty source
    // it is 100 as soon as the image holds anything (there is nothing left to copy), else 0.
    qint64 percent = 0;
    // Whole minutes still needed, when the estimate lies from 1 to 1439 minutes; otherwise
    // none ("Calculating remaining time...").
    std::optional<qint64> remainingMinutes;

    static ProgressEstimate of(double sourceSize, double written, double elapsedSeconds);
};
