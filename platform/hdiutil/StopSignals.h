#pragma once

#include <signal.h>

namespace hdiutil {

// Holds back the stop requests (SIGTERM, SIGINT, SIGHUP) from the moment it is made until the
// process ends, so that they are taken when the run is ready for them rather than by
// asynchronous handlers: every thread started afterwards inherits the blocked mask, and the run
// asks between steps whether a stop is pending. A stop that arrives while the old image is
// being moved aside is therefore not lost, and one that arrives after the run was finished or
// undone is dropped. SIGPIPE is ignored as well: when whoever reads our output has gone, a
// report must fail quietly rather than end us with a half image in place and the old one hidden;
// SIGXFSZ likewise.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The stop request that has arrived, or 0 if none has. Does not wait; once one has arrived,
    // it keeps being reported.
    int pendingStop() const;

    // Like pendingStop(), but waits up to the given time for a stop request to arrive.
    int awaitStop(long milliseconds) const;

private:
    sigset_t watched_{};
    mutable int taken_ = 0;
};

} // namespace hdiutil
