#include "StopSignals.h"

#include <cerrno>
#include <time.h>

namespace hdiutil {
namespace {

constexpr int watchedSignals[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP};

// Never runs while the signals are blocked; it exists because a signal that is ignored (as an
// inherited SIG_IGN would make it, and as SIGCHLD's default may) is not reliably left pending
// for sigwaitinfo, and an ignored SIGCHLD would even let the kernel reap the child for us.
void noteSignal(int) {}

} // namespace

StopSignals::StopSignals() {
    sigemptyset(&watched_);
    for (const int signal : watchedSignals) {
        sigaddset(&watched_, signal);
        struct sigaction action {};
        action.sa_handler = noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = signal == SIGCHLD ? SA_NOCLDSTOP : 0;
        sigaction(signal, &action, nullptr);
    }
    sigprocmask(SIG_BLOCK, &watched_, &original_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &originalPipeAction_);
}

void StopSignals::restoreInChild() const {
    sigaction(SIGPIPE, &originalPipeAction_, nullptr);
    sigprocmask(SIG_SETMASK, &original_, nullptr);
}

int StopSignals::waitForChildOrStop() const {
    for (;;) {
        const int signal = sigwaitinfo(&watched_, nullptr);
        if (signal > 0)
            return signal;
        // EINTR only: nothing else can go wrong with a valid set.
    }
}

bool StopSignals::waitForChild(long milliseconds) const {
    sigset_t childOnly;
    sigemptyset(&childOnly);
    sigaddset(&childOnly, SIGCHLD);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            return false;
        if (sigtimedwait(&childOnly, nullptr, &left) == SIGCHLD)
            return true;
        if (errno == EAGAIN)
            return false;
    }
}

} // namespace hdiutil
