/*
 * Runs one command line through an interpreter (/bin/sh by default) in a child QProcess, with
 * standard output and standard error merged, standard input read from the null device, and the
 * bundle's Resources folder put ahead of PATH. execute() calls start(), which first kills and
 * discards any earlier process, then either returns at once (asynchronous) or waits for the
 * process to start and to end. The finished and errorOccurred handlers act only while their
 * process is still the current one, and finish() reads the last output, stores the exit code and,
 * in asynchronous mode, emits Completed.
 */
#include "platform/Shell.h"

#include "platform/Bundle.h"
#include "platform/Guard.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

// How long a tool may take to clean up after SIGTERM when its Shell goes away.
constexpr int CleanUpMilliseconds = 30000;

// An unset or empty PATH falls back to the usual system folders before the Resources folder is put
// in front, so a PATH of "/usr/bin" becomes "<Resources>:/usr/bin".
QProcessEnvironment childEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString path = environment.value(QStringLiteral("PATH"));
    if (path.isEmpty())
        path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    environment.insert(QStringLiteral("PATH"),
                       Bundle::resourcesFolder().nativePath() + QLatin1Char(':') + path);
    return environment;
}

// Should this program die without stopping its child (a crash, SIGKILL), the system sends the
// child SIGTERM, so a tool still writing an image cleans up instead of writing on unattended.
// The request survives the exec of the shell into the tool.
void stopWithThisProcess(QProcess& process) {
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    // The modifier runs in the child between fork and exec, so the parent's pid is taken here,
    // before the fork, for the child to compare against.
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the request was made.
        if (::getppid() != parent)
            ::raise(SIGTERM);
    });
#else
    Q_UNUSED(process);
#endif
}

} // namespace

Shell::Shell(QObject* parent)
    : QObject(parent) {}

Shell::~Shell() {
    if (!process_)
        return;
    // Disconnected first, so that a process ending during the waits below reaches no handler of
    // this object while it is being destroyed.
    process_->disconnect(this);
    if (process_->state() == QProcess::NotRunning)
        return;
    process_->terminate();
    if (!process_->waitForFinished(CleanUpMilliseconds)) {
        process_->kill();
        process_->waitForFinished(-1);
    }
}

void Shell::execute(const QString& commandLine) {
    start(commandLine);
    if (executeMode_ == ExecuteMode::Asynchronous)
        return;
    // When the interpreter fails to start, the error handler has already set CannotStartExitCode,
    // and there is nothing to wait for.
    if (process_->waitForStarted(-1))
        process_->waitForFinished(-1);
}

void Shell::start(const QString& commandLine) {
    if (process_) {
        // The old process loses its connections before it is killed, so its late finished signal
        // cannot overwrite the new run's output or exit code.
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(-1);
        }
        process_->deleteLater();
    }
    output_.clear();
    exitCode_ = 0;

    auto* process = new QProcess(this);
    process_ = process;
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessEnvironment(childEnvironment());
    stopWithThisProcess(*process);
    Guard::connect(process, &QProcess::readyReadStandardOutput, this, [this] { collectOutput(); });
    Guard::connect(process, &QProcess::finished, this,
                   [this, process](int exitCode, QProcess::ExitStatus status) {
                       if (process != process_)
                           return;
                       // For a crash, the code is offset by 128, so a code of 15 with CrashExit is
                       // stored as 143.
                       finish(status == QProcess::CrashExit ? 128 + exitCode : exitCode);
                   });
    Guard::connect(process, &QProcess::errorOccurred, this,
                   [this, process](QProcess::ProcessError error) {
                       if (process != process_ || error != QProcess::FailedToStart)
                           return;
                       // The reason is put into Result, so a caller sees why nothing ran.
                       output_ += process->errorString().toLocal8Bit();
                       if (executeMode_ == ExecuteMode::Synchronous) {
                           // execute() is still on the stack and reads this once waitForStarted
                           // fails, so no signal is needed.
                           exitCode_ = CannotStartExitCode;
                           return;
                       }
                       // Completed must not come before execute() has returned.
                       QMetaObject::invokeMethod(
                           this,
                           [this, process] {
                               // By the time this queued call runs, start() may have replaced the
                               // process, so the check is made again.
                               Guard::guarded([&] {
                                   if (process == process_)
                                       finish(CannotStartExitCode);
                               });
                           },
                           Qt::QueuedConnection);
                   });

    // Example: "tool a b" becomes sh -c "exec tool a b" when asynchronous, and stays as given when
    // synchronous.
    const bool replaceShell = executeMode_ == ExecuteMode::Asynchronous;
    process->start(
        interpreter_,
        {QStringLiteral("-c"), replaceShell ? QStringLiteral("exec ") + commandLine : commandLine});
}

void Shell::collectOutput() {
    // This is called for each readyRead and once more from finish(), so no output left in the
    // buffer is lost.
    output_ += process_->readAllStandardOutput();
}

void Shell::finish(int exitCode) {
    collectOutput();
    exitCode_ = exitCode;
    if (executeMode_ == ExecuteMode::Asynchronous)
        emit Completed();
}

qint64 Shell::PID() const {
    return process_ ? process_->processId() : 0;
}

bool Shell::IsRunning() const {
    return process_ && process_->state() != QProcess::NotRunning;
}

QString Shell::Result() const {
    return QString::fromLocal8Bit(output_);
}

QString Shell::doubleQuoted(const QString& text) {
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('$') || c == QLatin1Char('`') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}
