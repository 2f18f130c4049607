#include "StopSignals.h"

#include <time.h>
#include <unistd.h>

namespace hdiutil {
namespace {

struct NamedSignal {
    int number;
    const char* name;
};

// The signals whose default action ends the process, but for faults and SIGKILL; the real-time
// signals come on top.
constexpr NamedSignal endingSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},     {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},     {SIGIO, "SIGIO"},     {SIGPWR, "SIGPWR"},
};

template <typename Each> void forEachEndingSignal(Each each) {
    for (const NamedSignal& named : endingSignals)
        each(named.number);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        each(signal);
}

void handleWith(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Never runs while the signals are blocked; it exists because a signal that is ignored (as an
// inherited SIG_IGN would make it) is not reliably left pending for sigtimedwait.
void noteSignal(int) {}

volatile sig_atomic_t statusOnStop = 1;

void endProcess(int) {
    ::_exit(statusOnStop);
}

// A write of the run's own that fails with EPIPE or EFBIG raises the signal too, sent as if by the
// process itself.
bool raisedByOwnWrite(const siginfo_t& info) {
    return (info.si_signo == SIGPIPE || info.si_signo == SIGXFSZ) && info.si_code == SI_USER &&
           info.si_pid == ::getpid();
}

} // namespace

StopSignals::StopSignals() {
    sigemptyset(&watched_);
    forEachEndingSignal([&](int signal) { sigaddset(&watched_, signal); });
    sigprocmask(SIG_BLOCK, &watched_, nullptr);
    forEachEndingSignal([](int signal) { handleWith(signal, noteSignal); });
}

int StopSignals::pendingStop() const {
    return awaitStop(0);
}

int StopSignals::awaitStop(long milliseconds) const {
    timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (taken_ == 0) {
        siginfo_t info{};
        const int signal = sigtimedwait(&watched_, &info, &wait);
        if (signal <= 0)
            break;
        if (raisedByOwnWrite(info)) {
            wait = {0, 0};
            continue;
        }
        int none = 0;
        taken_.compare_exchange_strong(none, signal);
    }
    return taken_;
}

void StopSignals::endProcessOnStop(int status) const {
    statusOnStop = status;
    const timespec now{0, 0};
    while (sigtimedwait(&watched_, nullptr, &now) > 0) {
    }
    forEachEndingSignal([](int signal) { handleWith(signal, endProcess); });
    pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
}

std::string StopSignals::nameOf(int signal) {
    for (const NamedSignal& named : endingSignals)
        if (named.number == signal)
            return named.name;
    const int first = SIGRTMIN;
    const int last = SIGRTMAX;
    if (signal < first || signal > last)
        return "signal " + std::to_string(signal);
    // Counted from the nearer end, as the shell names them.
    if (signal == first)
        return "SIGRTMIN";
    if (signal == last)
        return "SIGRTMAX";
    if (signal - first <= (last - first) / 2)
        return "SIGRTMIN+" + std::to_string(signal - first);
    return "SIGRTMAX-" + std::to_string(last - signal);
}

} // namespace hdiutil
