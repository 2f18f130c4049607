#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class QProcess;

// A child process running one command line through /bin/sh. In the default (synchronous) mode
// execute() returns when the command has ended; in asynchronous mode it returns at once and
// Completed is emitted on the owning thread when the process has ended.
//
// Child shells find the programs of the application bundle's Resources folder first, so that
// a command line may name the bundle's own tools (the disk-image tool) like system commands.
class Shell : public QObject {
    Q_OBJECT
public:
    enum class ExecuteMode { Synchronous, Asynchronous };

    // What ExitCode reports when the interpreter itself could not be started.
    static constexpr int CannotStartExitCode = 127;

    explicit Shell(QObject* parent = nullptr);
    // A process that still runs is asked to stop (SIGTERM) and awaited, so a tool gets the
    // chance to clean up after itself; one that ignores the request is killed.
    ~Shell() override;

    void setExecuteMode(ExecuteMode mode) { executeMode_ = mode; }
    // The command interpreter, /bin/sh unless changed.
    void setInterpreter(const QString& interpreter) { interpreter_ = interpreter; }

    // Runs the command line. In asynchronous mode it must be one simple command: the shell
    // replaces itself with it (exec), so PID is the tool's own process and a signal sent to PID
    // reaches the tool and not only a shell around it.
    void execute(const QString& commandLine);

    // The id of the running process; 0 when none runs.
    qint64 PID() const;
    bool IsRunning() const;
    // The exit status of the last run; 128 + the signal number when a signal ended it,
    // CannotStartExitCode when the interpreter could not be started.
    int ExitCode() const { return exitCode_; }
    // Standard output and standard error of the last run, merged in the order they came.
    QString Result() const;

    // Double-quotes a text for the shell: within the quotes, the characters that keep a
    // meaning there (" $ ` \) are escaped, so the shell hands the text over unchanged.
    static QString doubleQuoted(const QString& text);

signals:
    // An asynchronous run has ended; ExitCode and Result are final.
    void Completed();

private:
    void start(const QString& commandLine);
    void collectOutput();
    void finish(int exitCode);

    ExecuteMode executeMode_ = ExecuteMode::Synchronous;
    QString interpreter_ = QStringLiteral("/bin/sh");
    QProcess* process_ = nullptr;
    QByteArray output_;
    int exitCode_ = 0;
};
