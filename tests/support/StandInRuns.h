#pragma once

// The disk-image stand-in run as the program runs it: a separate process with its arguments as
// argv, stopped with a signal, or held still or killed by strace at a chosen call.

#include "support/DiskImages.h"
#include "support/ImageTool.h"
#include "support/TestFiles.h"
#include "support/TestProcesses.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <functional>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray output;
};

// Runs the tool to its end, its errors merged into its output; `inChild` runs in the child
// before the tool starts (to set a limit, say), and a locale, when given, is the tool's LC_ALL.
inline Run runTool(const QStringList& arguments, const std::function<void()>& inChild = {},
                   const QString& locale = {}) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    if (inChild)
        tool.setChildProcessModifier(inChild);
    if (!locale.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", locale);
        tool.setProcessEnvironment(environment);
    }
    tool.start(toolPath(), arguments);
    tool.waitForFinished(-1);
    return {tool.exitCode(), tool.exitStatus(), tool.readAll()};
}

// For the tool's process (`inChild`): files of at most 512 KiB, a limit that holds for root as
// well. A source with a large file then fails the run as a full disk would.
inline void limitFileSize() {
    const rlimit limit{512 * 1024, 512 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A file in the source larger than limitFileSize() lets the tool write.
inline void writeLargeFile(const QString& source) {
    writeFile(source + "/large", QByteArray(2 * 1024 * 1024, 'L'));
}

// A sparse 5 GiB file in the source: it takes no room, and a run to it writes for a good while.
inline void writeLongFile(const QString& source) {
    writeSparseFile(source + "/five GiB", 5LL * 1024 * 1024 * 1024);
}

// Where a test keeps the image it runs to: "image.iso" in a folder "images" of its own, beside
// which only the run's own hidden files may appear.
struct ImageFolder {
    QString folder;
    QString image;
};

// The folder "images" in the base folder, with the old image in it.
inline ImageFolder folderWithOldImage(const QString& base, const QByteArray& oldImage) {
    const QString folder = makeFolder(base + "/images");
    writeFile(folder + "/image.iso", oldImage);
    return {folder, folder + "/image.iso"};
}

// The hidden files a run keeps beside the image while it works on it.
inline QStringList keptOldImages(const QString& folder) {
    return folderEntries(folder).filter(".hdiutil-old-");
}

// The lock file of a run to "image.iso" in the folder, by the path the tool resolves.
inline QString lockFileIn(const QString& folder) {
    return QFileInfo(folder).canonicalFilePath() + "/.image.iso.hdiutil-lock";
}

// Starts the tool and waits until its own image (not the file that was at the path before)
// has grown to the given size, so that the run is surely busy writing.
inline void startAndAwaitImage(QProcess& tool, const QStringList& arguments, const QString& image,
                               qint64 bytes) {
    const QByteArray path = QFile::encodeName(image);
    struct stat found {};
    // Held open so that its inode cannot pass to the run's new image once it is removed.
    QFile earlierFile(image);
    const ino_t earlier =
        earlierFile.open(QIODevice::ReadOnly) && ::fstat(earlierFile.handle(), &found) == 0
            ? found.st_ino
            : 0;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(toolPath(), arguments);
    QVERIFY(tool.waitForStarted());
    const QDeadlineTimer deadline(60000);
    while (!(::lstat(path.constData(), &found) == 0 && found.st_ino != earlier &&
             found.st_size >= bytes) &&
           !deadline.hasExpired() && !tool.waitForFinished(10)) {
    }
    QVERIFY2(tool.state() == QProcess::Running, tool.readAll().constData());
}

// Starts a run to the image from a source with a long file (writeLongFile()), caught while it
// writes.
inline void startLongRun(QProcess& tool, const QString& source, const QString& image) {
    startAndAwaitImage(tool, {"create", "-ov", "-srcfolder", source, image}, image,
                       8 * 1024 * 1024);
}

// Stops a run with the signal and checks that it ended as a stopped run does.
inline void stopRun(QProcess& tool, int signal = SIGTERM) {
    ::kill(pid_t(tool.processId()), signal);
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 128 + signal);
}

// Kills a run outright, as a crash or a power cut would end it.
inline void killRun(QProcess& tool) {
    ::kill(pid_t(tool.processId()), SIGKILL);
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);
}

// Starts the tool under strace with these options and no others (a filter, an injection, where
// strace's account goes). strace runs in the folder when one is given, where a bare name given to
// -P matches both the name passed to a call relative to a folder's descriptor and the whole path
// of that entry. `inChild` runs before strace starts, and carries over to the tool.
inline void startStrace(QProcess& strace, const QStringList& straceOptions,
                        const QStringList& arguments, const QString& folder = {},
                        const std::function<void()>& inChild = {}) {
    strace.setProcessEnvironment(underTracer());
    strace.setProcessChannelMode(QProcess::MergedChannels);
    if (!folder.isEmpty())
        strace.setWorkingDirectory(folder);
    if (inChild)
        strace.setChildProcessModifier(inChild);
    strace.start("strace", straceOptions + QStringList{toolPath()} + arguments);
}

// Starts the tool under strace, which follows its threads and applies the given options, its own
// account discarded.
inline void startTraced(QProcess& strace, const QStringList& straceOptions,
                        const QStringList& arguments, const QString& folder = {},
                        const std::function<void()>& inChild = {}) {
    startStrace(strace, QStringList{"-f", "-o", "/dev/null"} + straceOptions, arguments, folder,
                inChild);
}

// Starts the tool under strace, which sends it the signal when it makes the given call on
// the file for the given time.
inline void startSignalledAtCall(QProcess& strace, const QString& file, const QString& call,
                                 int occurrence, const QString& signal,
                                 const QStringList& arguments) {
    startStrace(strace,
                {"-o", "/dev/null", "-P", file, "-e", "trace=" + call, "-e",
                 QString("inject=%1:signal=%2:when=%3").arg(call, signal).arg(occurrence)},
                arguments);
}

// Runs the tool until it makes the given call on the file for the given time, where strace
// kills it, and checks that it was killed there.
inline void runKilledAtCall(const QString& file, const QString& call, int occurrence,
                            const QStringList& arguments) {
    QProcess strace;
    startSignalledAtCall(strace, file, call, occurrence, "KILL", arguments);
    QVERIFY(strace.waitForFinished(60000));
    // strace ends itself with the signal that ended the tool.
    QVERIFY2(strace.exitStatus() == QProcess::CrashExit && strace.exitCode() == SIGKILL,
             strace.readAll().constData());
}

// Runs the tool without -ov after a run that left the old image aside, and checks that it puts
// the old image back at the path and refuses the image that is there again.
inline void nextRunPutsTheOldImageBack(const QString& source, const QString& image,
                                       const QByteArray& oldImage) {
    const Run next = runTool({"create", "-srcfolder", source, image});
    QCOMPARE(next.exitCode, 1);
    QVERIFY2(next.output.contains("already exists"), next.output.constData());
    QVERIFY(contentOf(image) == oldImage);
}

// Runs the tool to its end under strace with the given options.
inline Run runTraced(const QStringList& arguments, const QStringList& straceOptions) {
    QProcess strace;
    startTraced(strace, straceOptions, arguments);
    strace.waitForFinished(-1);
    return {strace.exitCode(), strace.exitStatus(), strace.readAll()};
}

// The tool that strace started, once it runs (strace's only child); 0 before.
inline qint64 tracedTool(const QProcess& strace) {
    const QList<qint64> children = childrenOf(strace.processId());
    return children.isEmpty() ? 0 : children.first();
}

// Sends the signal to the tool and waits up to the time for its end, which is seen as its main
// thread's: a thread that strace holds in a call keeps the process from being reaped until strace
// lets it go. Returns the wait status and how long the end took, or -1 when it was not seen.
inline int signalAndAwaitEnd(qint64 tool, int signal, qint64& took, int milliseconds = 60000) {
    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(tool), signal);
    int status = -1;
    while (status == -1 && processExists(tool) && ending.elapsed() < milliseconds) {
        status = waitStatusOf(tool);
        QTest::qSleep(5);
    }
    took = ending.elapsed();
    return status;
}
