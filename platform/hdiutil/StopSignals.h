#pragma once

#include <atomic>
#include <signal.h>
#include <string>

namespace hdiutil {

// Holds back every signal that would end the process (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, SIGXCPU, the real-time signals and the like) from the moment it is made, so that they
// are taken as stop requests when the run is ready for them rather than by asynchronous handlers:
// every thread started afterwards inherits the blocked mask, and the run asks between steps whether
// a stop is pending, from any thread. A stop that arrives while the old image is being moved aside
// is therefore not lost, and the folder is always put back before the process ends.
//
// SIGPIPE and SIGXFSZ are raised by the run's own writes as well (to a reader that has gone, past
// the file-size limit), which then fail with EPIPE or EFBIG, and the run fails or reports nothing
// as it should: those are dropped. Sent by another process, they are stop requests like the rest.
// Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) are left alone: they mean the
// program itself broke, which ends it as a crash does, for the next run to put right.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The stop request that has arrived, or 0 if none has. Does not wait; once one has arrived,
    // it keeps being reported, to every thread that asks.
    int pendingStop() const;

    // Like pendingStop(), but waits up to the given time for a stop request to arrive.
    int awaitStop(long milliseconds) const;

    // The folder is in its final state and only the report is left, which may never get through
    // (whoever reads it has stopped reading): from now on a stop request ends the process at once
    // with the given exit status, the run's own. Requests that arrived before are dropped.
    void endProcessOnStop(int status) const;

    // The signal's name, as in "SIGTERM" or "SIGRTMIN+2".
    static std::string nameOf(int signal);

private:
    sigset_t watched_{};
    mutable std::atomic<int> taken_ = 0;
};

} // namespace hdiutil
