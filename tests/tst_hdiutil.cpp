// The disk-image stand-in, run as the program runs it: a separate process with its arguments as
// argv, stopped with SIGTERM. Images are checked by extracting them with xorriso.

#include "support/ImageTool.h"
#include "support/StandInRuns.h"
#include "support/TestFiles.h"
#include "support/TestMounts.h"
#include "support/TestProcesses.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Names a user may well give files and that break anything that goes through a shell.
const QStringList awkwardNames = {
    "with blanks", "single'quote", "double\"quote",
    "dollar$HOME", "back`tick`",   "back\\slash",
    "new\nline",   "ünïcødé €",    QString(120, QChar(u'é')),
};

QString volumeId(const QString& image) {
    QProcess xorriso;
    xorriso.start("xorriso", {"-indev", "stdio:" + image, "-pvd_info"});
    xorriso.waitForFinished(-1);
    for (const QByteArray& line : xorriso.readAllStandardOutput().split('\n'))
        if (line.startsWith("Volume Id    : "))
            return QString::fromUtf8(line.mid(15));
    return "<none>";
}

// The ACLs of a file as getfacl lists them, without the header naming the file.
QString aclsOf(const QString& path) {
    QProcess getfacl;
    getfacl.start("getfacl", {"--omit-header", "--absolute-names", path});
    getfacl.waitForFinished(60000);
    return QString::fromLocal8Bit(getfacl.readAllStandardOutput());
}

// The tool started with its output and errors going into a pipe, as the program starts it, with
// a reader that can go away (as when the program exits mid-run) or that never reads (the pipe is
// then full from the start). The tool gets SIGPIPE's default action, whatever the test's is.
class ToolWithReader {
public:
    enum class Pipe { Empty, Full };

    explicit ToolWithReader(const QStringList& arguments, Pipe pipe = Pipe::Empty) {
        QList<QByteArray> words{QFile::encodeName(toolPath())};
        for (const QString& argument : arguments)
            words.append(QFile::encodeName(argument));
        std::vector<char*> argv;
        for (QByteArray& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        if (pipe == Pipe::Full)
            fill(ends[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(ends[1], STDERR_FILENO);
            ::close(ends[0]);
            ::close(ends[1]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        reader_ = ends[0];
    }

    ~ToolWithReader() {
        closeReader();
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }

    ToolWithReader(const ToolWithReader&) = delete;
    ToolWithReader& operator=(const ToolWithReader&) = delete;

    pid_t pid() const { return pid_; }

    void closeReader() {
        if (reader_ >= 0)
            ::close(reader_);
        reader_ = -1;
    }

    bool running() {
        if (pid_ <= 0 || ended_)
            return false;
        ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return !ended_;
    }

    // The wait status once the tool has ended, or -1 if it is still running after the time-out.
    int waitStatus(int milliseconds) {
        const QDeadlineTimer deadline(milliseconds);
        while (running() && !deadline.hasExpired())
            QTest::qSleep(10);
        return ended_ ? status_ : -1;
    }

private:
    // Writes into the pipe until it holds no more; a write to it then waits for a reader.
    static void fill(int pipe) {
        ::fcntl(pipe, F_SETFL, O_NONBLOCK);
        const char bytes[4096] = {};
        while (::write(pipe, bytes, sizeof bytes) > 0) {
        }
        while (::write(pipe, bytes, 1) > 0) {
        }
        ::fcntl(pipe, F_SETFL, 0);
    }

    pid_t pid_ = -1;
    int reader_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace

class TestHdiutil : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    // The old image of most tests.
    const QByteArray theOldImage = diskImageHolding("the old image");

    // Where a test runs the tool on a source that lasts: the images folder (which holds "the old
    // image" when asked), the image path in it, and a source holding a sparse 5 GiB file.
    struct LongRunFolders {
        QString base;
        QString images;
        QString source;
        QString image;
    };

    LongRunFolders longRunFolders(const QString& name, bool withOldImage) {
        LongRunFolders folders;
        folders.base = makeFolder(work_.filePath(name));
        folders.images = makeFolder(folders.base + "/images");
        folders.source = makeFolder(folders.base + "/source");
        writeLongFile(folders.source);
        folders.image = folders.images + "/image.iso";
        if (withOldImage)
            writeFile(folders.image, theOldImage);
        return folders;
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QVERIFY2(QFile::exists(toolPath()), qPrintable(toolPath()));
        for (const char* program : {"xorriso", "strace", "setfacl", "getfacl"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
    }

    void refusesWrongUse_data() {
        QTest::addColumn<QStringList>("arguments");
        const QString source = makeFolder(work_.filePath("usage source"));
        writeFile(work_.filePath("a file"), "x");
        const QString image = work_.filePath("usage.iso");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("other verb") << QStringList{"attach", "-srcfolder", source, image};
        QTest::newRow("no source") << QStringList{"create", image};
        QTest::newRow("source without folder") << QStringList{"create", image, "-srcfolder"};
        QTest::newRow("no image") << QStringList{"create", "-srcfolder", source};
        QTest::newRow("empty image") << QStringList{"create", "-srcfolder", source, ""};
        QTest::newRow("two images") << QStringList{"create", "-srcfolder", source, image, image};
        QTest::newRow("unknown option")
            << QStringList{"create", "-nope", "-srcfolder", source, image};
        QTest::newRow("source twice")
            << QStringList{"create", "-srcfolder", source, "-srcfolder", source, image};
        QTest::newRow("missing source")
            << QStringList{"create", "-srcfolder", work_.filePath("nowhere"), image};
        QTest::newRow("source is a file")
            << QStringList{"create", "-srcfolder", work_.filePath("a file"), image};
        QTest::newRow("empty source") << QStringList{"create", "-srcfolder", "", image};
    }

    void refusesWrongUse() {
        QFETCH(QStringList, arguments);
        const Run run = runTool(arguments);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.output.contains("usage: hdiutil create [-ov] -srcfolder SOURCE IMAGE"),
                 run.output.constData());
        QVERIFY(!QFile::exists(work_.filePath("usage.iso")));
    }

    // Every kind of entry, and names that must reach xorriso unchanged, in the source folder and
    // in the image path alike. Whatever the locale the program runs in, the Joliet tree gets the
    // same names as the Rock Ridge tree.
    void imageHoldsTheWholeTree_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("UTF-8 locale") << "C.UTF-8";
        QTest::newRow("plain C locale") << "C";
    }

    void imageHoldsTheWholeTree() {
        QFETCH(QString, locale);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/Source $`\"'\\ ü");
        makeFolder(source + "/nested/deeper/deepest");
        makeFolder(source + "/empty folder");
        writeFile(source + "/zero bytes", QByteArray());
        QByteArray bytes;
        for (int i = 0; i < 70000; ++i)
            bytes.append(char(i * 7919 % 251));
        writeFile(source + "/nested/deeper/deepest/data.bin", bytes);
        for (const QString& name : awkwardNames) {
            writeFile(source + "/" + name, name.toUtf8());
            makeFolder(source + "/nested/" + name);
            writeFile(source + "/nested/" + name + "/inside", "in " + name.toUtf8());
        }
        QVERIFY(QFile::link("nested/deeper/deepest/data.bin", source + "/relative link"));
        QVERIFY(QFile::link("/nowhere/at all", source + "/dangling link"));
        const QString image = base + "/image $`\"'\\\n ü.iso";

        const Run run = runTool({"create", "-srcfolder", source, image}, {}, locale);
        QVERIFY2(run.exitCode == 0 && run.exitStatus == QProcess::NormalExit,
                 run.output.constData());

        const QString extracted = base + "/extracted";
        QString failure = extract(image, extracted);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString difference = firstDifference(source, extracted);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        const QString joliet = base + "/joliet";
        failure = extract(image, joliet, Tree::Joliet);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(contentOf(joliet + "/ünïcødé €"), QString("ünïcødé €").toUtf8());
    }

    // The volume is named after the source folder, within the 32 bytes xorriso accepts.
    void volumeIsNamedAfterTheSource_data() {
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("volume");
        QTest::newRow("plain") << "Documents"
                               << "Documents";
        QTest::newRow("blanks and signs") << "My $ `Files`"
                                          << "My $ `Files`";
        QTest::newRow("long") << QString(40, 'x') << QString(32, 'x');
        QTest::newRow("long, a two-byte letter across the limit")
            << QString(31, 'a') + "éé" << QString(31, 'a');
        QTest::newRow("line break") << "two\nlines"
                                    << "two_lines";
    }

    void volumeIsNamedAfterTheSource() {
        QFETCH(QString, folderName);
        QFETCH(QString, volume);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/" + folderName);
        writeFile(source + "/file", "content");
        const QString image = base + "/volume.iso";
        const Run run = runTool({"create", "-srcfolder", source, image});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QCOMPARE(volumeId(image), volume);
    }

    void refusesAnExistingImageWithoutOv() {
        const QString base = makeFolder(work_.filePath("no ov"));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "new");
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);

        const Run run = runTool({"create", "-srcfolder", source, image});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.output.contains("already exists"), run.output.constData());
        QCOMPARE(contentOf(image), theOldImage);
        QCOMPARE(folderEntries(base), (QStringList{"image.iso", "source"}));
    }

    void ovReplacesAnExistingImage() {
        const QString base = makeFolder(work_.filePath("ov"));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "new content");
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QCOMPARE(folderEntries(base), (QStringList{"image.iso", "source"}));
        QVERIFY(extract(image, base + "/extracted").isEmpty());
        QCOMPARE(contentOf(base + "/extracted/file"), QByteArray("new content"));
    }

    // The image is written inside the folder it backs up: neither it nor the old image kept
    // aside may end up in it.
    void imageInsideTheSourceLeavesItselfOut() {
        const QString source = makeFolder(work_.filePath("inside"));
        writeFile(source + "/file", "content");
        const QString image = source + "/image.iso";
        writeFile(image, theOldImage);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        const QString extracted = work_.filePath("inside extracted");
        QVERIFY(extract(image, extracted).isEmpty());
        QCOMPARE(folderEntries(extracted), QStringList{"file"});
    }

    // A write that fails halfway (here: a file-size limit, which holds for root as well, as a
    // full disk would) must not leave a partial image, and must give the old one back.
    void failedRunLeavesTheFolderAsItWas_data() {
        QTest::addColumn<bool>("withOldImage");
        QTest::newRow("old image kept") << true;
        QTest::newRow("no old image") << false;
    }

    void failedRunLeavesTheFolderAsItWas() {
        QFETCH(bool, withOldImage);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeLargeFile(source);
        const QString image = base + "/image.iso";
        // Larger than the limit: renamed only.
        const QByteArray oldImage = asDiskImage(QByteArray(3 * 1024 * 1024 + 5, 'O'));
        if (withOldImage)
            writeFile(image, oldImage);
        const QStringList before = folderEntries(base);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image}, limitFileSize);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - "), run.output.constData());
        QVERIFY2(run.output.contains("File too large"), run.output.constData());
        QCOMPARE(folderEntries(base), before);
        if (withOldImage)
            QVERIFY(contentOf(image) == oldImage);
    }

    void missingImageFolderFails() {
        const QString source = makeFolder(work_.filePath("lonely source"));
        const Run run = runTool({"create", "-srcfolder", source, work_.filePath("no/image.iso")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - "), run.output.constData());
        QVERIFY(!QFile::exists(work_.filePath("no")));
    }

    // Whoever reads the tool's output may be gone (the program exited) by the time it reports
    // that it failed or was stopped: the folder must be put back all the same, and the report
    // must not end the tool.
    void aGoneReaderStillGetsTheFolderBack_data() {
        QTest::addColumn<bool>("readerLeavesAtOnce");
        QTest::newRow("reader gone from the start") << true;
        QTest::newRow("reader gone mid-run, then stopped") << false;
    }

    void aGoneReaderStillGetsTheFolderBack() {
        QFETCH(bool, readerLeavesAtOnce);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeLongFile(source);
        const QString image = base + "/image.iso";
        QByteArray oldImage;
        for (int i = 0; i < 3 * 1024 * 1024; ++i)
            oldImage.append(char(quint32(i) * 7919u % 253));
        oldImage = asDiskImage(oldImage);
        writeFile(image, oldImage);
        const QStringList before = folderEntries(base);

        ToolWithReader tool({"create", "-ov", "-srcfolder", source, image});
        QVERIFY(tool.pid() > 0);
        if (readerLeavesAtOnce)
            tool.closeReader();
        const QDeadlineTimer deadline(60000);
        while (tool.running() && QFileInfo(image).size() < 8 * 1024 * 1024 &&
               !deadline.hasExpired())
            QTest::qSleep(10);
        tool.closeReader();
        if (tool.running())
            ::kill(tool.pid(), SIGTERM);

        const int status = tool.waitStatus(60000);
        QVERIFY2(WIFEXITED(status),
                 qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
        QVERIFY2(WEXITSTATUS(status) == 1 || WEXITSTATUS(status) == 128 + SIGTERM,
                 qPrintable(QString::number(WEXITSTATUS(status))));
        QCOMPARE(folderEntries(base), before);
        QVERIFY(contentOf(image) == oldImage);
    }

    // The source holds a sparse 5 GiB file, so the run lasts long enough to be stopped. That the
    // image grows past a few MiB also shows that a file of 4 GiB and more is accepted: at a lower
    // ISO level the library refuses it before writing anything.
    // Every signal that would end the process stops the run the same way: the folder as it was,
    // the exit status and the message of a stop. SIGPIPE and SIGXFSZ, which the run's own writes
    // may raise (and which then fail the write), stop it when another process sends them.
    void stopEndsTheRunAndRestoresTheFolder_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withOldImage");
        QTest::newRow("SIGTERM, old image kept") << int(SIGTERM) << "SIGTERM" << true;
        QTest::newRow("SIGINT, no old image") << int(SIGINT) << "SIGINT" << false;
        QTest::newRow("SIGHUP, old image kept") << int(SIGHUP) << "SIGHUP" << true;
        QTest::newRow("SIGQUIT, no old image") << int(SIGQUIT) << "SIGQUIT" << false;
        const QList<QPair<int, QString>> others = {{SIGQUIT, "SIGQUIT"},
                                                   {SIGUSR1, "SIGUSR1"},
                                                   {SIGUSR2, "SIGUSR2"},
                                                   {SIGALRM, "SIGALRM"},
                                                   {SIGVTALRM, "SIGVTALRM"},
                                                   {SIGPROF, "SIGPROF"},
                                                   {SIGXCPU, "SIGXCPU"},
                                                   {SIGXFSZ, "SIGXFSZ"},
                                                   {SIGPIPE, "SIGPIPE"},
                                                   {SIGSTKFLT, "SIGSTKFLT"},
                                                   {SIGIO, "SIGIO"},
                                                   {SIGPWR, "SIGPWR"},
                                                   {SIGRTMIN, "SIGRTMIN"},
                                                   {SIGRTMIN + 1, "SIGRTMIN+1"},
                                                   {SIGRTMAX - 1, "SIGRTMAX-1"},
                                                   {SIGRTMAX, "SIGRTMAX"}};
        for (const auto& [signal, name] : others)
            QTest::newRow(qPrintable(name + ", old image kept")) << signal << name << true;
    }

    void stopEndsTheRunAndRestoresTheFolder() {
        QFETCH(int, signal);
        QFETCH(QString, name);
        QFETCH(bool, withOldImage);
        const auto [base, images, source, image] =
            longRunFolders(QTest::currentDataTag(), withOldImage);
        const QStringList before = folderEntries(images);

        QProcess tool;
        startLongRun(tool, source, image);
        stopRun(tool, signal);
        const QByteArray output = tool.readAll();
        QVERIFY2(output == "hdiutil: create failed - stopped by " + name.toUtf8() + "\n",
                 output.constData());
        QCOMPARE(folderEntries(images), before);
        if (withOldImage)
            QCOMPARE(contentOf(image), theOldImage);
    }

    // Once the folder is put back only the report is left, and a stop ends the process even
    // while the report cannot get through: into a pipe that nobody reads and that is full.
    void aStopEndsARunWhoseReportCannotGetThrough_data() {
        QTest::addColumn<bool>("stoppedMidRun"); // else the run fails
        QTest::newRow("a failed run") << false;
        QTest::newRow("a stopped run, stopped again") << true;
    }

    void aStopEndsARunWhoseReportCannotGetThrough() {
        QFETCH(bool, stoppedMidRun);
        const auto [base, images, source, image] = longRunFolders(QTest::currentDataTag(), true);
        if (!stoppedMidRun) // a link target longer than the image holds fails the run
            QVERIFY(QFile::link(QString("folder/").repeated(150), source + "/far link"));
        const QStringList before = folderEntries(images);

        ToolWithReader tool({"create", "-ov", "-srcfolder", source, image},
                            ToolWithReader::Pipe::Full);
        QVERIFY(tool.pid() > 0);
        const QDeadlineTimer deadline(60000);
        if (stoppedMidRun) {
            while (tool.running() && QFileInfo(image).size() < 8 * 1024 * 1024 &&
                   !deadline.hasExpired())
                QTest::qSleep(10);
            ::kill(tool.pid(), SIGTERM);
        }
        while (tool.running() && !procEntry(tool.pid(), "wchan").contains("pipe_write") &&
               !deadline.hasExpired())
            QTest::qSleep(10);
        QVERIFY2(tool.running(), "the run ended before it reported");
        QCOMPARE(folderEntries(images), before);
        QCOMPARE(contentOf(image), theOldImage);

        ::kill(tool.pid(), SIGTERM);
        const int status = tool.waitStatus(10000);
        QVERIFY2(status != -1, "the stop was not taken");
        QVERIFY2(WIFEXITED(status),
                 qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), stoppedMidRun ? 128 + SIGTERM : 1);
        QCOMPARE(folderEntries(images), before);
    }

    // The image and the old image kept aside stay out of the image even when the source reaches
    // them by another path than the image's own.
    void imageReachedByAnotherPathStaysOut_data() {
        QTest::addColumn<bool>("bindMount");
        QTest::newRow("image folder through a symbolic link") << false;
        QTest::newRow("source as a bind mount of the image folder") << true;
    }

    void imageReachedByAnotherPathStaysOut() {
        QFETCH(bool, bindMount);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString folder = makeFolder(base + "/folder");
        writeFile(folder + "/file", "content");
        const QString view = base + "/view";
        std::optional<TestMount> mount;
        if (bindMount) {
            makeFolder(view);
            mount.emplace(QStringList{"--bind"}, folder, view);
            if (!mount->mounted())
                QSKIP("mounting is not allowed here");
        } else {
            QVERIFY(QFile::link(folder, view));
        }
        const QString source = bindMount ? view : folder;
        const QString image = (bindMount ? folder : view) + "/image.iso";
        writeFile(image, theOldImage);

        for (int run = 0; run < 2; ++run) {
            const Run result = runTool({"create", "-ov", "-srcfolder", source, image});
            QVERIFY2(result.exitCode == 0, result.output.constData());
        }
        const QString extracted = base + "/extracted";
        QVERIFY(extract(image, extracted).isEmpty());
        QCOMPARE(folderEntries(extracted), QStringList{"file"});
    }

    // A file that changes after the tree was laid out, while the image is being written, is
    // stored as read at the length it had then, and the run succeeds. The tool is held still
    // while the file changes: the large file before it in the image keeps it busy meanwhile.
    void filesChangingDuringTheRunAreStoredAsRead_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray original = QByteArray("0123456789").repeated(100);
        QTest::newRow("grown") << "grow" << original;
        QTest::newRow("shrunk") << "shrink" << original.left(400) + QByteArray(600, '\0');
        QTest::newRow("deleted") << "delete" << QByteArray(1000, '\0');
        QTest::newRow("replaced by a FIFO") << "fifo" << QByteArray(1000, '\0');
    }

    void filesChangingDuringTheRunAreStoredAsRead() {
        QFETCH(QString, change);
        QFETCH(QByteArray, stored);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeSparseFile(source + "/a large file", 512LL * 1024 * 1024);
        const QString log = source + "/z log";
        writeFile(log, QByteArray("0123456789").repeated(100));
        const QString image = base + "/image.iso";

        QProcess tool;
        startAndAwaitImage(tool, {"create", "-srcfolder", source, image}, image, 4 * 1024 * 1024);
        ::kill(pid_t(tool.processId()), SIGSTOP);
        QFile file(log);
        if (change == "grow") {
            QVERIFY(file.open(QIODevice::Append));
            file.write(QByteArray(500, 'G'));
            file.close();
        } else if (change == "shrink") {
            QVERIFY(file.resize(400));
        } else {
            QVERIFY(file.remove());
            if (change == "fifo")
                QCOMPARE(::mkfifo(QFile::encodeName(log).constData(), 0644), 0);
        }
        ::kill(pid_t(tool.processId()), SIGCONT);
        QVERIFY(tool.waitForFinished(60000));
        QVERIFY2(tool.exitCode() == 0, tool.readAll().constData());

        const QString extracted = base + "/extracted";
        QVERIFY(extract(image, extracted).isEmpty());
        QVERIFY(contentOf(extracted + "/z log") == stored);
    }

    // A file or folder the tool may not read must fail the run, with its reason, rather than be
    // left out or filled with zeros. Root reads everything, so for root the tool runs as nobody.
    void unreadableEntriesFailTheRun_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void unreadableEntriesFailTheRun() {
        QFETCH(bool, folder);
        QTemporaryDir shared;
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::Permissions(0x7777)));
        const QString base = shared.path();
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/readable", "yes");
        const QString secret = source + "/secret";
        if (folder)
            makeFolder(secret);
        else
            writeFile(secret, "no");
        QVERIFY(QFile::setPermissions(secret, QFileDevice::Permissions()));
        const Run run = runTool({"create", "-srcfolder", source, base + "/image.iso"}, [] {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(99);
        });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.startsWith("hdiutil: create failed - "), run.output.constData());
        QVERIFY2(run.output.contains(QFile::encodeName(secret) + "\": Permission denied"),
                 run.output.constData());
        QCOMPARE(folderEntries(base), QStringList{"source"});
    }

    // The disk must hold the new image while the old one waits aside; when it cannot, the tool
    // says so plainly before writing anything, and the old image stays.
    void notEnoughSpaceIsToldBeforeWriting_data() {
        QTest::addColumn<bool>("withOldImage");
        QTest::addColumn<QString>("freeMegabytes"); // of a 2 MiB disk
        QTest::newRow("old image waits aside") << true << "1.5";
        QTest::newRow("first image") << false << "2.0";
    }

    void notEnoughSpaceIsToldBeforeWriting() {
        QFETCH(bool, withOldImage);
        QFETCH(QString, freeMegabytes);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/three MiB", QByteArray(3 * 1024 * 1024, 'x'));
        const QString disk = makeFolder(base + "/disk");
        const TestMount mount({"-t", "tmpfs", "-o", "size=2m"}, "tmpfs", disk);
        if (!mount.mounted())
            QSKIP("mounting is not allowed here");
        const QString image = disk + "/image.iso";
        const QByteArray oldImage = asDiskImage(QByteArray(512 * 1024, 'O'));
        if (withOldImage)
            writeFile(image, oldImage);
        const QStringList before = folderEntries(disk);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        QCOMPARE(run.exitCode, 1);
        const QString message = QString::fromUtf8(run.output);
        QVERIFY2(message.startsWith("hdiutil: create failed - not enough space for the image: it "
                                    "needs 3.3 MB and the disk has " +
                                    freeMegabytes + " MB free."),
                 qPrintable(message));
        QCOMPARE(message.contains("The previous image is kept until the new one is complete, so "
                                  "the disk must hold both."),
                 withOldImage);
        QCOMPARE(folderEntries(disk), before);
        if (withOldImage)
            QVERIFY(contentOf(image) == oldImage);
    }

    // Hard links come back as links to one file stored once; user extended attributes and ACLs
    // (a folder's default ACL too) come back with an extract that asks for them.
    void hardLinksAttributesAndAclsComeBack() {
        const QString base = makeFolder(work_.filePath("links and attributes"));
        const QString source = makeFolder(base + "/source");
        const QByteArray data(1024 * 1024, 'd');
        writeFile(source + "/data", data);
        makeFolder(source + "/sub");
        for (const char* link : {"/second name", "/sub/third name"})
            QCOMPARE(::link(QFile::encodeName(source + "/data").constData(),
                            QFile::encodeName(source + link).constData()),
                     0);
        const QByteArray note = "a note";
        QCOMPARE(::setxattr(QFile::encodeName(source + "/data").constData(), "user.note",
                            note.constData(), note.size(), 0),
                 0);
        writeFile(source + "/shared", "for nobody");
        QVERIFY(runProgram("setfacl", {"-m", "u:nobody:r", source + "/shared"}).isEmpty());
        QVERIFY(runProgram("setfacl", {"-d", "-m", "u:nobody:rx", source + "/sub"}).isEmpty());
        const QString image = base + "/image.iso";

        const Run run = runTool({"create", "-srcfolder", source, image});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY2(QFileInfo(image).size() < 2 * data.size(), "the data is stored once");

        const QString extracted = base + "/extracted";
        const QString failure = extract(image, extracted, Tree::RockRidgeWithLinksAndAttributes);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        struct stat first {};
        QCOMPARE(::stat(QFile::encodeName(extracted + "/data").constData(), &first), 0);
        QCOMPARE(first.st_nlink, nlink_t(3));
        for (const char* link : {"/second name", "/sub/third name"}) {
            struct stat other {};
            QCOMPARE(::stat(QFile::encodeName(extracted + link).constData(), &other), 0);
            QCOMPARE(other.st_ino, first.st_ino);
        }
        QVERIFY(contentOf(extracted + "/data") == data);
        char value[64] = {};
        QCOMPARE(::getxattr(QFile::encodeName(extracted + "/data").constData(), "user.note", value,
                            sizeof value),
                 ssize_t(note.size()));
        QCOMPARE(QByteArray(value), note);
        for (const char* path : {"/shared", "/sub"}) {
            QVERIFY(aclsOf(source + path).contains("user:nobody:"));
            QCOMPARE(aclsOf(extracted + path), aclsOf(source + path));
        }
    }

    // While one run writes an image, a second run to the same image, however it names it, is
    // refused at once and touches nothing; the first run is unharmed.
    void aSecondRunToTheSameImageIsRefused_data() {
        QTest::addColumn<bool>("throughLinkedFolder");
        QTest::newRow("same path") << false;
        QTest::newRow("through a linked folder") << true;
    }

    void aSecondRunToTheSameImageIsRefused() {
        QFETCH(bool, throughLinkedFolder);
        const auto [base, images, source, image] = longRunFolders(QTest::currentDataTag(), true);
        const QString otherSource = makeFolder(base + "/other source");
        writeFile(otherSource + "/file", "other");
        const QStringList before = folderEntries(images);

        QProcess first;
        startLongRun(first, source, image);
        const QStringList during = folderEntries(images);
        QString secondImage = image;
        if (throughLinkedFolder) {
            QVERIFY(QFile::link(images, base + "/linked images"));
            secondImage = base + "/linked images/image.iso";
        }
        const Run second = runTool({"create", "-ov", "-srcfolder", otherSource, secondImage});
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.output.startsWith("hdiutil: create failed - ") &&
                     second.output.contains("in use"),
                 second.output.constData());
        QCOMPARE(folderEntries(images), during);

        QVERIFY(first.state() == QProcess::Running);
        stopRun(first);
        QCOMPARE(folderEntries(images), before);
        QCOMPARE(contentOf(image), theOldImage);
    }

    // Someone else puts a file at the image path while a run writes: the stopped run removes
    // only what it wrote itself, and puts the old image back over nothing.
    void aStoppedRunRemovesOnlyItsOwnImage() {
        const auto [base, images, source, image] = longRunFolders("replaced during the run", true);

        QProcess tool;
        startLongRun(tool, source, image);
        QVERIFY(QFile::remove(image));
        writeFile(image, "someone else's");
        stopRun(tool);
        QCOMPARE(contentOf(image), QByteArray("someone else's"));
        const QStringList kept = keptOldImages(images);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(contentOf(images + "/" + kept[0]), theOldImage);
        QVERIFY2(tool.readAll().contains(kept[0].toUtf8()), "where the old image is kept");

        // Nor does the next run: it says where the old image is and touches neither file.
        const Run next = runTool({"create", "-ov", "-srcfolder", source, image});
        QCOMPARE(next.exitCode, 1);
        QVERIFY2(next.output.contains(kept[0].toUtf8()), next.output.constData());
        QCOMPARE(contentOf(image), QByteArray("someone else's"));
        QCOMPARE(contentOf(images + "/" + kept[0]), theOldImage);
    }

    // Someone puts a file at the image path just after the run created its own there: the run
    // writes only into the file it created, never into theirs (which may well get the inode
    // number of the one they removed), and fails. strace holds it still as it is about to note
    // which file it created.
    void aFilePutAtTheImagePathAsTheRunBeginsIsLeftAlone() {
        const QString base = makeFolder(work_.filePath("replaced as the run begins"));
        const QString images = makeFolder(base + "/images");
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "content");
        const QString image = images + "/image.iso";

        QProcess strace;
        startSignalledAtCall(strace, lockFileIn(images), "write", 2, "STOP",
                             {"create", "-srcfolder", source, image});
        QVERIFY(strace.waitForStarted());
        // Held still, not just passing a traced call: stopped in two looks apart.
        const auto stoppedTool = [&strace]() -> qint64 {
            for (const qint64 child : childrenOf(strace.processId())) {
                if (stateOf(child) != 't')
                    continue;
                QTest::qSleep(100);
                if (stateOf(child) == 't')
                    return child;
            }
            return 0;
        };
        qint64 tool = 0;
        const QDeadlineTimer deadline(60000);
        while (tool == 0 && !deadline.hasExpired() && !strace.waitForFinished(10))
            tool = QFile::exists(image) ? stoppedTool() : 0;
        QVERIFY2(tool != 0, strace.readAll().constData());

        QVERIFY(QFile::remove(image));
        writeFile(image, "someone else's");
        ::kill(pid_t(tool), SIGCONT);
        QVERIFY(strace.waitForFinished(60000));
        const QByteArray output = strace.readAll();
        QCOMPARE(strace.exitCode(), 1);
        QVERIFY2(output.contains("replaced by another file"), output.constData());
        QCOMPARE(contentOf(image), QByteArray("someone else's"));
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
    }

    // A run that opened the lock file just before the run holding it removed it holds a lock on
    // a file no longer in use: it must notice and try again, and so find the run that came next
    // to that image. strace stops it right after it opened the lock file.
    void aRunWhoseLockFileWasRemovedTriesAgain() {
        const auto [base, images, source, image] = longRunFolders("lock file removed", true);
        const QString otherSource = makeFolder(base + "/other source");
        writeFile(otherSource + "/file", "other");
        const QString lockFile = lockFileIn(images);
        const QStringList before = folderEntries(images);

        QProcess first;
        startLongRun(first, source, image);
        QProcess late;
        startSignalledAtCall(late, lockFile, "openat", 1, "STOP",
                             {"create", "-ov", "-srcfolder", otherSource, image});
        QVERIFY(late.waitForStarted());
        qint64 lateTool = 0;
        const QDeadlineTimer deadline(60000);
        while (lateTool == 0 && !deadline.hasExpired() && !late.waitForFinished(10)) {
            for (const qint64 child : childrenOf(late.processId()))
                if (stateOf(child) == 't' && holdsOpen(child, lockFile))
                    lateTool = child;
        }
        QVERIFY2(lateTool != 0, late.readAll().constData());

        stopRun(first);
        QVERIFY(!QFile::exists(lockFile));
        QProcess next;
        startLongRun(next, source, image);
        ::kill(pid_t(lateTool), SIGCONT);
        QVERIFY(late.waitForFinished(60000));
        const QByteArray output = late.readAll();
        QCOMPARE(late.exitCode(), 1);
        QVERIFY2(output.contains("in use"), output.constData());

        QVERIFY(next.state() == QProcess::Running);
        stopRun(next);
        QCOMPARE(folderEntries(images), before);
        QCOMPARE(contentOf(image), theOldImage);
    }

    // A run killed outright cleans nothing up. The next run to that image first puts the old
    // image back and removes the cut-off one, before it does anything else, and leaves no hidden
    // file behind.
    void theRunAfterACrashRestoresTheOldImage_data() {
        QTest::addColumn<bool>("withOldImage");
        QTest::addColumn<QString>("nextRun");
        QTest::newRow("old image, next run without -ov") << true << "without -ov";
        QTest::newRow("old image, next run completes") << true << "completes";
        QTest::newRow("old image, next run stopped") << true << "stopped";
        QTest::newRow("no old image, next run without -ov") << false << "without -ov";
    }

    void theRunAfterACrashRestoresTheOldImage() {
        QFETCH(bool, withOldImage);
        QFETCH(QString, nextRun);
        const auto [base, images, source, image] =
            longRunFolders(QTest::currentDataTag(), withOldImage);
        const QString smallSource = makeFolder(base + "/small source");
        writeFile(smallSource + "/file", "new content");
        const QStringList before = folderEntries(images);

        QProcess crashing;
        startLongRun(crashing, source, image);
        ::kill(pid_t(crashing.processId()), SIGKILL);
        QVERIFY(crashing.waitForFinished(60000));
        QCOMPARE(crashing.exitStatus(), QProcess::CrashExit);

        if (nextRun == "without -ov") {
            const Run run = runTool({"create", "-srcfolder", smallSource, image});
            if (withOldImage) {
                QCOMPARE(run.exitCode, 1);
                QVERIFY2(run.output.contains("already exists"), run.output.constData());
                QCOMPARE(contentOf(image), theOldImage);
                QCOMPARE(folderEntries(images), before);
            } else {
                QVERIFY2(run.exitCode == 0, run.output.constData());
                QCOMPARE(folderEntries(images), QStringList{"image.iso"});
            }
        } else if (nextRun == "completes") {
            const Run run = runTool({"create", "-ov", "-srcfolder", smallSource, image});
            QVERIFY2(run.exitCode == 0, run.output.constData());
            QCOMPARE(folderEntries(images), QStringList{"image.iso"});
            QVERIFY(extract(image, base + "/extracted").isEmpty());
            QCOMPARE(contentOf(base + "/extracted/file"), QByteArray("new content"));
        } else {
            QProcess next;
            startLongRun(next, source, image);
            const QStringList kept = keptOldImages(images);
            QCOMPARE(kept.size(), 1);
            QCOMPARE(contentOf(images + "/" + kept[0]), theOldImage);
            stopRun(next);
            QCOMPARE(folderEntries(images), before);
            QCOMPARE(contentOf(image), theOldImage);
        }
    }

    // A run killed outright at each of its steps: strace kills it as it is about to make the
    // given call on its lock file, where each step is noted before it is taken. The next run
    // then finds the old image back in place, or the new one if it was complete, and no hidden
    // file remains after it.
    void theRunAfterAKillAtAnyStepFindsOneWholeImage_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<bool>("newImageKept");
        QTest::newRow("old image being noted") << "fdatasync" << 1 << false;
        QTest::newRow("old image noted, new one not yet made") << "write" << 2 << false;
        QTest::newRow("about to create the new image aside") << "fdatasync" << 2 << false;
        QTest::newRow("new image created aside, not yet noted") << "write" << 3 << false;
        QTest::newRow("new image noted, not yet swapped in") << "fdatasync" << 3 << false;
        QTest::newRow("new image swapped in and written, not yet noted complete")
            << "write" << 4 << false;
        QTest::newRow("noted complete, old image not yet removed") << "fdatasync" << 4 << true;
        QTest::newRow("old image removed, record not yet cleared") << "ftruncate" << 1 << true;
        QTest::newRow("record cleared, lock file not yet removed") << "unlink" << 1 << true;
    }

    void theRunAfterAKillAtAnyStepFindsOneWholeImage() {
        QFETCH(QString, call);
        QFETCH(int, occurrence);
        QFETCH(bool, newImageKept);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const auto [images, image] = folderWithOldImage(base, theOldImage);
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "the killed run's content");

        runKilledAtCall(lockFileIn(images), call, occurrence,
                        {"create", "-ov", "-srcfolder", source, image});

        const Run next = runTool({"create", "-srcfolder", source, image});
        QCOMPARE(next.exitCode, 1);
        QVERIFY2(next.output.contains("already exists"), next.output.constData());
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
        if (newImageKept) {
            QVERIFY(extract(image, base + "/extracted").isEmpty());
            QCOMPARE(contentOf(base + "/extracted/file"), QByteArray("the killed run's content"));
        } else {
            QCOMPARE(contentOf(image), theOldImage);
        }
    }
};

QTEST_GUILESS_MAIN(TestHdiutil)
#include "tst_hdiutil.moc"
