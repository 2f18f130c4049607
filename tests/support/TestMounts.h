#pragma once

#include <QFile>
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

// An ext4 file system on a file, attached to a loop device and mounted for one test: a disk that
// can be unplugged and plugged back in under another device number, as a USB disk comes back as
// another /dev/sdX. Mounting needs root, and may be refused even then: ask problem().
class LoopDisk {
public:
    LoopDisk(const QString& file, const QString& at, qint64 bytes)
        : file_(file)
        , at_(at) {
        QFile disk(file_);
        if (!disk.open(QIODevice::WriteOnly) || !disk.resize(bytes)) {
            problem_ = "cannot make " + file_;
            return;
        }
        disk.close();
        problem_ = runProgram("mkfs.ext4", {"-q", file_});
        if (problem_.isEmpty())
            problem_ = plugIn();
    }
    ~LoopDisk() { unplug(); }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    // Why the disk is not there; empty when it is.
    const QString& problem() const { return problem_; }

    // Unmounts the disk and mounts it again from another loop device. Gives what went wrong.
    QString plugInElsewhere() {
        if (mounted_) {
            if (const QString failed = runProgram("umount", {at_}); !failed.isEmpty())
                return failed;
            mounted_ = false;
        }
        // Attached anew while still attached to the first device, so that it gets another one.
        const QString earlier = device_;
        const QString failed = plugIn();
        if (!earlier.isEmpty())
            runProgram("losetup", {"-d", earlier});
        return failed;
    }

private:
    QString plugIn() {
        QProcess losetup;
        losetup.start("losetup", {"--find", "--show", file_});
        if (!losetup.waitForFinished(60000) || losetup.exitCode() != 0)
            return "losetup: " + QString::fromLocal8Bit(losetup.readAllStandardError());
        device_ = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        // Without the background zeroing of inode tables, which would fill the file.
        const QString failed = runProgram("mount", {"-o", "noinit_itable", device_, at_});
        mounted_ = failed.isEmpty();
        return failed;
    }

    void unplug() {
        if (mounted_)
            runProgram("umount", {at_});
        if (!device_.isEmpty())
            runProgram("losetup", {"-d", device_});
        mounted_ = false;
        device_.clear();
    }

    QString file_;
    QString at_;
    QString device_;
    bool mounted_ = false;
    QString problem_;
};
