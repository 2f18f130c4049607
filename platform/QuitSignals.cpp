/*
 * Signal handlers for SIGTERM, SIGINT and SIGHUP write one byte into a pipe, and a socket notifier
 * on its read end wakes the event loop, where the pipe is drained and quitRequested is emitted.
 * The pipe ends sit in a file-level array that the handler reads, since a handler gets no object.
 */
#include "platform/QuitSignals.h"

#include "platform/RuntimeException.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    // write can change errno; restoring it leaves the interrupted code's errno as it was.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent) {
    // Non-blocking ends keep the handler from blocking on a full pipe and let the drain loop stop
    // once the pipe is empty.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw IOException(QStringLiteral("Cannot create the signal pipe"), errno);
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drainPipe);

    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The terminal the program was started from has closed: a quit like any other.
    ::sigaction(SIGHUP, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::drainPipe() {
    char buffer[64];
    // Several signals can leave several bytes; all are read so the notifier stops firing, and one
    // quitRequested is emitted for them.
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    emit quitRequested();
}
