#include "StopSignals.h"

#include <time.h>

namespace hdiutil {
namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Never runs while the signals are blocked; it exists because a signal that is ignored (as an
// inherited SIG_IGN would make it) is not reliably left pending for sigtimedwait.
void noteSignal(int) {}

} // namespace

StopSignals::StopSignals() {
    sigemptyset(&watched_);
    for (const int signal : stopSignals) {
        sigaddset(&watched_, signal);
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_BLOCK, &watched_, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // Past a file-size limit a write must fail with EFBIG, which undoes the run, rather than
    // end the process with the half image in place.
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int StopSignals::pendingStop() const {
    return awaitStop(0);
}

int StopSignals::awaitStop(long milliseconds) const {
    if (taken_ == 0) {
        const timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
        const int signal = sigtimedwait(&watched_, nullptr, &wait);
        if (signal > 0)
            taken_ = signal;
    }
    return taken_;
}

} // namespace hdiutil
