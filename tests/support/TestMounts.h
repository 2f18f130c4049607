#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs a helper program to its end; its output when it failed, nothing when it went well.
inline QString runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return program + " did not finish";
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
               ? QString()
               : program + ": " + QString::fromLocal8Bit(process.readAll());
}

// A file system mounted for one test (a bind mount, a small tmpfs, a loop device), unmounted at
// its end.
// Mounting needs root, and may be refused even then (in a container): ask mounted().
class TestMount {
public:
    TestMount(const QStringList& options, const QString& what, const QString& at)
        : at_(at) {
        mounted_ = runProgram("mount", options + QStringList{what, at}).isEmpty();
    }
    ~TestMount() {
        if (mounted_)
            runProgram("umount", {at_});
    }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;

    bool mounted() const { return mounted_; }

private:
    QString at_;
    bool mounted_ = false;
};
