#pragma once

#include <signal.h>

namespace hdiutil {

// Holds back the stop requests (SIGTERM, SIGINT, SIGHUP) and SIGCHLD from the moment it is made
// until the process ends, so that they are taken one at a time by waiting rather than by
// asynchronous handlers. A stop that arrives while the old image is being moved aside is
// therefore not lost, and one that arrives after the run was finished or undone is dropped.
// SIGPIPE is ignored as well: when whoever reads our output has gone, a report must fail quietly
// rather than end us with a half image in place and the old one hidden.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Gives a forked child the mask and the SIGPIPE action the process started with, before it
    // runs its program. Async-signal-safe.
    void restoreInChild() const;

    // Waits for a child to change state or a stop request. Returns the signal number.
    int waitForChildOrStop() const;

    // Waits at most the given number of milliseconds for a child to change state; a stop request
    // in the meantime stays pending. Returns false on time-out.
    bool waitForChild(long milliseconds) const;

    static bool isStopRequest(int signal) {
        return signal == SIGTERM || signal == SIGINT || signal == SIGHUP;
    }

private:
    sigset_t watched_{};
    sigset_t original_{};
    struct sigaction originalPipeAction_ {};
};

} // namespace hdiutil
