#include "XorrisoRun.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace hdiutil {
namespace {

// How long xorriso may take to end after SIGTERM before it is killed outright.
constexpr long stopGraceMilliseconds = 5000;

std::string signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

// Only async-signal-safe calls from here to exec: the parent may have other threads' locks.
[[noreturn]] void becomeCommand(char* const argv[], const StopSignals& signals, pid_t parent,
                                int errorPipe) {
    signals.restoreInChild();
#ifdef __linux__
    // If we are killed outright, xorriso must not go on writing an image nobody will clean up.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
#else
    (void)parent;
#endif
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) {
        dup2(nothing, STDIN_FILENO);
        if (nothing != STDIN_FILENO)
            close(nothing);
    }
    execvp(argv[0], argv);
    const int error = errno;
    [[maybe_unused]] const auto written = write(errorPipe, &error, sizeof error);
    _exit(127);
}

pid_t start(const std::vector<std::string>& arguments, const StopSignals& signals) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot start xorriso: ") + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        throw std::runtime_error(std::string("cannot start xorriso: ") + std::strerror(error));
    }
    if (child == 0)
        becomeCommand(argv.data(), signals, parent, errorPipe[1]);

    close(errorPipe[1]);
    int execError = 0;
    ssize_t got;
    do
        got = read(errorPipe[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        waitpid(child, nullptr, 0);
        throw std::runtime_error("cannot run " + arguments.front() + ": " +
                                 std::strerror(execError));
    }
    return child;
}

bool reap(pid_t child, int& status, int options) {
    pid_t result;
    do
        result = waitpid(child, &status, options);
    while (result < 0 && errno == EINTR);
    return result == child;
}

int stop(pid_t child, const StopSignals& signals) {
    int status = 0;
    kill(child, SIGTERM);
    while (!reap(child, status, WNOHANG)) {
        if (!signals.waitForChild(stopGraceMilliseconds)) {
            kill(child, SIGKILL);
            reap(child, status, 0);
            break;
        }
    }
    return status;
}

} // namespace

std::vector<std::string> xorrisoArguments(const ImageJob& job) {
    std::vector<std::string> arguments;
    const auto add = [&arguments](std::initializer_list<std::string> words) {
        arguments.insert(arguments.end(), words);
    };
    // Only this command line counts, not the user's or the system's start files.
    add({"xorriso", "-no_rc"});
    // Any problem from SORRY up (a file that cannot be read, a failed write) ends the run at
    // once with a non-zero exit, so an image that lacks a file is never reported complete.
    // Below that are only warnings such as "symbolic links are not in the Joliet tree".
    add({"-abort_on", "SORRY", "-return_with", "SORRY", "32", "-report_about", "SORRY"});
    // No drive to release: SIGTERM ends xorriso at once.
    add({"-signal_handling", "sig_dfl"});
    // Names are UTF-8 whatever the locale, so the Joliet names come out right; paths are literal.
    add({"-local_charset", "UTF-8", "-disk_pattern", "off"});
    add({"-outdev", "stdio:" + job.image, "-volid", job.volumeId});
    add({"-joliet", "on", "-rockridge", "on"});
    // Level 3 lets files of 4 GiB and more span several extents; long Joliet names for Windows;
    // no multi-session table, as this image is written once.
    add({"-compliance", "iso_9660_level=3:joliet_long_names:no_emul_toc"});
    if (!job.excluded.empty()) {
        arguments.push_back("-not_paths");
        arguments.insert(arguments.end(), job.excluded.begin(), job.excluded.end());
        arguments.push_back("--"); // ends the list; an absolute path is never this word
    }
    add({"-map", job.sourceFolder, "/", "-commit"});
    return arguments;
}

bool RunOutcome::succeeded() const {
    return stopRequest == 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::string RunOutcome::failureReason() const {
    if (stopRequest != 0)
        return "stopped by " + signalName(stopRequest);
    if (WIFEXITED(waitStatus))
        return "xorriso ended with exit status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus))
        return "xorriso was ended by " + signalName(WTERMSIG(waitStatus)) + " (" +
               strsignal(WTERMSIG(waitStatus)) + ")";
    return "xorriso ended abnormally";
}

RunOutcome runToEnd(const std::vector<std::string>& arguments, const StopSignals& signals) {
    const pid_t child = start(arguments, signals);
    RunOutcome outcome;
    for (;;) {
        const int signal = signals.waitForChildOrStop();
        if (StopSignals::isStopRequest(signal)) {
            outcome.stopRequest = signal;
            outcome.waitStatus = stop(child, signals);
            return outcome;
        }
        if (reap(child, outcome.waitStatus, WNOHANG))
            return outcome;
    }
}

} // namespace hdiutil
