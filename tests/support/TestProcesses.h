#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMultiHash>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <system_error>
#include <unistd.h>

// What the system tells of running processes, read from /proc, and what a process needs to run
// under a tracer.

// One entry of /proc/<pid>; empty once the process is gone.
inline QByteArray procEntry(qint64 pid, const QString& entry) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(entry));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool processExists(qint64 pid) {
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The name of the program a process runs; empty once the process is gone.
inline QString programOf(qint64 pid) {
    return QString::fromLocal8Bit(procEntry(pid, QStringLiteral("comm"))).trimmed();
}

// The fields of /proc/<pid>/stat after the program's name, from the state on; empty once the
// process is gone.
inline QList<QByteArray> statFields(qint64 pid) {
    const QByteArray stat = procEntry(pid, QStringLiteral("stat"));
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after its
    // last ')'.
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : stat.mid(nameEnd + 2).split(' ');
}

// The id of a process's parent; -1 once the process is gone.
inline qint64 parentOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields[1].toLongLong() : -1;
}

// The state letter of a process ('t' when stopped by its tracer, 'Z' once it has ended and waits
// for its parent), or 0 once it is gone.
inline char stateOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields[0].isEmpty() ? 0 : fields[0][0];
}

// The wait status of a process that has ended and waits for its parent ('Z'); -1 otherwise.
inline int waitStatusOf(qint64 pid) {
    const QList<QByteArray> fields = statFields(pid);
    constexpr int exitCodeField = 52 - 3; // counted from the state, the third field
    return fields.size() > exitCodeField && fields[0] == "Z"
               ? fields[exitCodeField].trimmed().toInt()
               : -1;
}

// Whether a process has the file open.
inline bool holdsOpen(qint64 pid, const QString& path) {
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    const QDir::Filters everything = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    for (const QString& fd : QDir(fds).entryList(everything)) {
        std::error_code unreadable;
        const auto target =
            std::filesystem::read_symlink((fds + "/" + fd).toStdString(), unreadable);
        if (!unreadable && QFile::decodeName(target.c_str()) == path)
            return true;
    }
    return false;
}

// Every process by its parent, read in one pass so that the tree is one moment's.
inline QMultiHash<qint64, qint64> processesByParent() {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number)
            children.insert(parentOf(pid), pid);
    }
    return children;
}

inline QList<qint64> childrenOf(qint64 parent) {
    return processesByParent().values(parent);
}

// Children, their children and so on; by default those of the test itself.
inline QList<qint64> descendantsOf(qint64 ancestor = ::getpid()) {
    const QMultiHash<qint64, qint64> children = processesByParent();
    QList<qint64> found;
    QList<qint64> pending{ancestor};
    while (!pending.isEmpty())
        for (qint64 child : children.values(pending.takeLast())) {
            found.append(child);
            pending.append(child);
        }
    return found;
}

// A thread of the process that its tracer holds in a call: stopped by it, in the same call, for a
// fifth of a second, far longer than the tracer takes to look at a call. 0 when there is none.
inline qint64 threadHeldByTracer(qint64 pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QMultiHash<qint64, QByteArray> stopped;
    for (const QString& thread : threads)
        if (stateOf(thread.toLongLong()) == 't')
            stopped.insert(thread.toLongLong(),
                           procEntry(pid, QStringLiteral("task/%1/syscall").arg(thread)));
    if (stopped.isEmpty())
        return 0;
    ::usleep(200 * 1000);
    for (auto thread = stopped.cbegin(); thread != stopped.cend(); ++thread)
        if (stateOf(thread.key()) == 't' &&
            procEntry(pid, QStringLiteral("task/%1/syscall").arg(thread.key())) == thread.value())
            return thread.key();
    return 0;
}

// The environment for a program run under strace, from the given one: the leak checker of a
// sanitizer build cannot work under a tracer, and says so by failing the program, so it is left
// out.
inline QProcessEnvironment
underTracer(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) {
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) +
                           QStringLiteral(":detect_leaks=0"));
    return environment;
}
