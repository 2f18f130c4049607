#pragma once

// The disk-image stand-in run under strace (startTraced()) with one of its system calls held back
// for a while (delay_enter), and the means to see that it has reached that call: a test changes
// the source at exactly that point of the run, then lets the run go on.

#include "support/StandInRuns.h"
#include "support/TestProcesses.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

// The system call a thread is stopped in and its arguments, from /proc/TID/syscall; nothing while
// it runs or once it is gone.
struct StoppedCall {
    long number = -1;
    QList<quint64> arguments;
};

inline std::optional<StoppedCall> stoppedCall(qint64 thread) {
    if (stateOf(thread) != 't')
        return std::nullopt;
    const QList<QByteArray> fields = procEntry(thread, "syscall").trimmed().split(' ');
    bool number = false;
    StoppedCall call;
    call.number = fields.value(0).toLong(&number);
    if (!number || call.number < 0 || fields.size() < 7)
        return std::nullopt;
    for (int i = 1; i < 7; ++i)
        call.arguments.append(fields[i].toULongLong(nullptr, 16));
    return call;
}

// A string in a process's memory, as a call's argument points to it.
inline QByteArray stringAt(qint64 pid, quint64 address) {
    QFile memory(QString("/proc/%1/mem").arg(pid));
    if (!memory.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !memory.seek(qint64(address)))
        return {};
    const QByteArray bytes = memory.read(4096);
    return bytes.left(bytes.indexOf('\0'));
}

// The path a process's descriptor leads to.
inline QString descriptorPath(qint64 pid, quint64 fd) {
    return QFileInfo(QString("/proc/%1/fd/%2").arg(pid).arg(fd)).symLinkTarget();
}

// Waits until a thread of the tool is stopped in a call that `matches` (given the tool's process
// id and the call), or strace ends, for up to a minute. Returns the tool's process id, or 0.
inline qint64 awaitHeldCall(QProcess& strace,
                            const std::function<bool(qint64, const StoppedCall&)>& matches) {
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && !strace.waitForFinished(5)) {
        const qint64 tool = tracedTool(strace);
        if (tool == 0)
            continue;
        for (const QString& thread : QDir(QString("/proc/%1/task").arg(tool)).entryList())
            if (const auto call = stoppedCall(thread.toLongLong()); call && matches(tool, *call))
                return tool;
    }
    return 0;
}

// A call whose argument at `index` names the path `name` (or one ending in "/" + name).
inline auto namingPath(long number, int index, const QByteArray& name) {
    return [=](qint64 tool, const StoppedCall& call) {
        if (call.number != number)
            return false;
        const QByteArray path = stringAt(tool, call.arguments[index]);
        return path == name || path.endsWith("/" + name);
    };
}

// A read of the file.
inline auto readingFile(const QString& path) {
    return [=](qint64 tool, const StoppedCall& call) {
        return call.number == SYS_read && descriptorPath(tool, call.arguments[0]) == path;
    };
}
