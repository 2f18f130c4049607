// The disk-image stand-in, run as the program runs it: a separate process with its arguments as
// argv, stopped with SIGTERM. Images are checked by extracting them with xorriso.

#include "support/TestFiles.h"
#include "support/TestProcesses.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>
#include <signal.h>
#include <sys/resource.h>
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

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray output;
};

QString toolPath() {
    return QCoreApplication::applicationDirPath() + "/../Resources/hdiutil";
}

enum class Tree { RockRidge, Joliet, RockRidgeWithLinksAndAttributes };

// Extracts the image's Rock Ridge tree (the names Linux and macOS show), with or without hard
// links, extended attributes and ACLs, or its Joliet tree (the names Windows shows). Returns
// xorriso's complaint, or nothing when it went well.
QString extract(const QString& image, const QString& into, Tree tree = Tree::RockRidge) {
    QStringList arguments = {"-local_charset", "UTF-8"};
    if (tree == Tree::Joliet)
        arguments << "-read_fs"
                  << "norock";
    if (tree == Tree::RockRidgeWithLinksAndAttributes)
        arguments << "-hardlinks"
                  << "on"
                  << "-xattr"
                  << "on"
                  << "-acl"
                  << "on";
    arguments << "-osirrox"
              << "on"
              << "-indev"
              << "stdio:" + image << "-extract"
              << "/" << into;
    QProcess xorriso;
    xorriso.setProcessChannelMode(QProcess::MergedChannels);
    xorriso.start("xorriso", arguments);
    xorriso.waitForFinished(-1);
    return xorriso.exitCode() == 0 ? QString() : QString::fromLocal8Bit(xorriso.readAll());
}

QString volumeId(const QString& image) {
    QProcess xorriso;
    xorriso.start("xorriso", {"-indev", "stdio:" + image, "-pvd_info"});
    xorriso.waitForFinished(-1);
    for (const QByteArray& line : xorriso.readAllStandardOutput().split('\n'))
        if (line.startsWith("Volume Id    : "))
            return QString::fromUtf8(line.mid(15));
    return "<none>";
}

// Runs a helper program to its end; its output when it failed, nothing when it went well.
QString runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000))
        return program + " did not finish";
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
               ? QString()
               : program + ": " + QString::fromLocal8Bit(process.readAll());
}

// A file system mounted for one test (a bind mount, a small tmpfs), unmounted at its end.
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

// The ACLs of a file as getfacl lists them, without the header naming the file.
QString aclsOf(const QString& path) {
    QProcess getfacl;
    getfacl.start("getfacl", {"--omit-header", "--absolute-names", path});
    getfacl.waitForFinished(60000);
    return QString::fromLocal8Bit(getfacl.readAllStandardOutput());
}

// The entries of a folder, hidden ones included: what a run left behind.
QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The tool started with its output and errors going into a pipe, as the program starts it, with
// a reader that can go away (as when the program exits mid-run). The tool gets SIGPIPE's default
// action, whatever the test's is.
class ToolWithReader {
public:
    explicit ToolWithReader(const QStringList& arguments) {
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
    pid_t pid_ = -1;
    int reader_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace

class TestHdiutil : public QObject {
    Q_OBJECT

    QTemporaryDir work_;

    Run runTool(const QStringList& arguments, const std::function<void()>& inChild = {},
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

    QString makeFolder(const QString& path) {
        [&] { QVERIFY2(QDir().mkpath(path), qPrintable(path)); }();
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QVERIFY2(QFile::exists(toolPath()), qPrintable(toolPath()));
        for (const char* program : {"xorriso", "setfacl", "getfacl"})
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
        writeFile(image, "the old image");

        const Run run = runTool({"create", "-srcfolder", source, image});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.output.contains("already exists"), run.output.constData());
        QCOMPARE(contentOf(image), QByteArray("the old image"));
        QCOMPARE(folderEntries(base), (QStringList{"image.iso", "source"}));
    }

    void ovReplacesAnExistingImage() {
        const QString base = makeFolder(work_.filePath("ov"));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "new content");
        const QString image = base + "/image.iso";
        writeFile(image, "the old image");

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
        writeFile(image, "the old image");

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
        writeFile(source + "/large", QByteArray(2 * 1024 * 1024, 'L'));
        const QString image = base + "/image.iso";
        const QByteArray oldImage(3 * 1024 * 1024 + 5, 'O'); // larger than the limit: renamed only
        if (withOldImage)
            writeFile(image, oldImage);
        const QStringList before = folderEntries(base);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image}, [] {
            const rlimit limit{512 * 1024, 512 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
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
        writeSparseFile(source + "/five GiB", 5LL * 1024 * 1024 * 1024);
        const QString image = base + "/image.iso";
        QByteArray oldImage;
        for (int i = 0; i < 3 * 1024 * 1024; ++i)
            oldImage.append(char(quint32(i) * 7919u % 253));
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
    void stopEndsTheRunAndRestoresTheFolder_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("withOldImage");
        QTest::newRow("SIGTERM, old image kept") << int(SIGTERM) << true;
        QTest::newRow("SIGINT, no old image") << int(SIGINT) << false;
        QTest::newRow("SIGHUP, old image kept") << int(SIGHUP) << true;
    }

    void stopEndsTheRunAndRestoresTheFolder() {
        QFETCH(int, signal);
        QFETCH(bool, withOldImage);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeSparseFile(source + "/five GiB", 5LL * 1024 * 1024 * 1024);
        const QString image = base + "/image.iso";
        if (withOldImage)
            writeFile(image, "the old image");
        const QStringList before = folderEntries(base);

        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(toolPath(), {"create", "-ov", "-srcfolder", source, image});
        QVERIFY(tool.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (QFileInfo(image).size() < 8 * 1024 * 1024 && !deadline.hasExpired() &&
               !tool.waitForFinished(10)) {
        }
        QVERIFY2(tool.state() == QProcess::Running, tool.readAll().constData());

        ::kill(pid_t(tool.processId()), signal);
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 128 + signal);
        QVERIFY(tool.readAll().contains("hdiutil: create failed - stopped by SIG"));
        QCOMPARE(folderEntries(base), before);
        if (withOldImage)
            QCOMPARE(contentOf(image), QByteArray("the old image"));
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
        writeFile(image, "the old image");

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
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(toolPath(), {"create", "-srcfolder", source, image});
        QVERIFY(tool.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (QFileInfo(image).size() < 4 * 1024 * 1024 && !deadline.hasExpired() &&
               !tool.waitForFinished(1)) {
        }
        QVERIFY2(tool.state() == QProcess::Running, tool.readAll().constData());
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
        if (withOldImage)
            writeFile(image, QByteArray(512 * 1024, 'O'));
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
            QVERIFY(contentOf(image) == QByteArray(512 * 1024, 'O'));
    }

    // Hard links come back as links to one file stored once; user extended attributes and ACLs
    // (a folder's default ACL too) come back with an extract that asks for them.
    void hardLinksAttributesAndAclsComeBack() {
        const QString base = makeFolder(work_.filePath("links and attributes"));
        const QString source = makeFolder(base + "/source");
        const QByteArray data(1024 * 1024, 'd');
        writeFile(source + "/data", data);
        makeFolder(source + "/sub");
        for (const QString& link : {"/second name", "/sub/third name"})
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
        for (const QString& link : {"/second name", "/sub/third name"}) {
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
        for (const QString& path : {"/shared", "/sub"}) {
            QVERIFY(aclsOf(source + path).contains("user:nobody:"));
            QCOMPARE(aclsOf(extracted + path), aclsOf(source + path));
        }
    }
};

QTEST_GUILESS_MAIN(TestHdiutil)
#include "tst_hdiutil.moc"
