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
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

enum class Tree { RockRidge, Joliet };

// Extracts the image's Rock Ridge tree (the names Linux and macOS show) or its Joliet tree (the
// names Windows shows). Returns xorriso's complaint, or nothing when it went well.
QString extract(const QString& image, const QString& into, Tree tree = Tree::RockRidge) {
    QStringList arguments = {"-local_charset", "UTF-8"};
    if (tree == Tree::Joliet)
        arguments << "-read_fs"
                  << "norock";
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
        QVERIFY2(!QStandardPaths::findExecutable("xorriso").isEmpty(), "xorriso is needed");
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

    // A file the user cannot read must fail the run rather than leave it out or fill it with
    // zeros. Root reads everything, so this only runs for other users; the file-size limit
    // above covers the failure path for root.
    void unreadableFileFailsTheRun() {
        if (::geteuid() == 0)
            QSKIP("root can read every file");
        const QString base = makeFolder(work_.filePath("unreadable"));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/readable", "yes");
        writeFile(source + "/secret", "no");
        QVERIFY(QFile::setPermissions(source + "/secret", QFileDevice::Permissions()));
        const Run run = runTool({"create", "-srcfolder", source, base + "/image.iso"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - "), run.output.constData());
        QCOMPARE(folderEntries(base), QStringList{"source"});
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
};

QTEST_GUILESS_MAIN(TestHdiutil)
#include "tst_hdiutil.moc"
