// The disk-image stand-in where an image could lack what the source holds, or a run could hang:
// deep paths that Windows readers must see too, read errors made by strace, link targets longer
// than the image holds, and a stop while a read of the source is slow or hangs.

#include "support/DiskImages.h"
#include "support/ImageTool.h"
#include "support/TestFiles.h"
#include "support/TestProcesses.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

namespace {

struct Run {
    int exitCode = -1;
    QByteArray output;
};

// Starts the tool under strace with the given options. The sanitizer build's leak checker
// cannot work under a tracer: it is left out there.
void startTraced(QProcess& strace, const QStringList& straceOptions, const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    strace.setProcessEnvironment(environment);
    strace.setProcessChannelMode(QProcess::MergedChannels);
    strace.start("strace", QStringList{"-f", "-o", "/dev/null"} + straceOptions +
                               QStringList{toolPath()} + arguments);
}

// Runs the tool to its end, under strace with the given options when there are any.
Run runTool(const QStringList& arguments, const QStringList& straceOptions = {}) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    if (straceOptions.isEmpty())
        tool.start(toolPath(), arguments);
    else
        startTraced(tool, straceOptions, arguments);
    tool.waitForFinished(-1);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAll()};
}

// A path of about the given length below the folder, in a few folders of ordinary names, as a
// project's dependencies nest them.
QString deepPath(int length) {
    QString path = "Projects/customer-portal-frontend/node_modules/@babel/runtime/helpers";
    for (int level = 0; path.size() + 20 < length; ++level)
        path += QString("/level %1 folder").arg(level);
    return path + "/" + QString(length - path.size() - 1, 'f');
}

} // namespace

class TestImagingErrors : public QObject {
    Q_OBJECT

    QTemporaryDir work_;

    QString makeFolder(const QString& path) {
        [&] { QVERIFY2(QDir().mkpath(path), qPrintable(path)); }();
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QVERIFY2(QFile::exists(toolPath()), qPrintable(toolPath()));
        for (const char* program : {"xorriso", "strace"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
    }

    // Windows reads the Joliet tree: every file and folder of the Rock Ridge tree is in it too,
    // however deep, with its name as it is (beyond 16 bits as well). Links, which Joliet cannot
    // hold, are in the Rock Ridge tree only, as designed, and the run says nothing about them.
    void deepPathsAreInTheJolietTree() {
        const QString base = makeFolder(work_.filePath("deep paths"));
        const QString source = makeFolder(base + "/source");
        for (const int length : {130, 250, 600}) {
            const QString path = deepPath(length);
            QCOMPARE(path.size(), length);
            writeFile(source + "/" + path, path.toUtf8());
        }
        writeFile(source + "/Fotos 😀/Meer 🌊.jpeg", "waves");
        QVERIFY(QFile::link("Fotos 😀", source + "/link to the photos"));
        const QString image = base + "/image.iso";

        const Run run = runTool({"create", "-srcfolder", source, image});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.isEmpty(), run.output.constData());

        const QString rockRidge = base + "/rock ridge";
        QString failure = extract(image, rockRidge);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QString difference = firstDifference(source, rockRidge);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        const QString joliet = base + "/joliet";
        failure = extract(image, joliet, Tree::Joliet);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(QFile::remove(source + "/link to the photos"));
        difference = firstDifference(source, joliet);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A source file whose reading fails in a way other runs would not notice fails the run with
    // its name and the reason, and the old image stays. strace makes the call on that one file
    // fail. (Extended attributes that cannot be listed: tst_changingsource.)
    void readErrorsFailTheRun_data() {
        QTest::addColumn<QString>("injection");
        QTest::addColumn<QString>("failure");
        QTest::newRow("its status after opening it") << "newfstatat:error=EIO"
                                                     << "cannot read \"%1\": Input/output error";
    }

    void readErrorsFailTheRun() {
        QFETCH(QString, injection);
        QFETCH(QString, failure);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        for (int i = 0; i < 60; ++i)
            writeFile(source + QString("/sub/s%1").arg(i), QByteArray::number(i));
        const QString broken = QDir(source).canonicalPath() + "/sub/s50";
        const QString image = base + "/image.iso";
        writeFile(image, diskImageHolding("the old image"));
        const QStringList before = folderEntries(base);

        const QString call = injection.section(':', 0, 0);
        const Run run = runTool({"create", "-ov", "-srcfolder", source, image},
                                {"-P", broken, "-e", "trace=" + call, "-e", "inject=" + injection});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - " + failure.arg(broken).toUtf8()),
                 run.output.constData());
        QCOMPARE(folderEntries(base), before);
        QCOMPARE(contentOf(image), diskImageHolding("the old image"));
    }

    // A link whose target the image cannot hold fails the run, naming the link and the limit.
    void tooLongLinkTargetsAreNamed_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("target over 1024 bytes")
            << QString("folder/").repeated(150)
            << "its target is 1050 bytes long, and the image holds link targets of up to 1024 "
               "bytes";
        QTest::newRow("a name in the target over 255 bytes")
            << "../" + QString(300, 'n') + "/file"
            << "a name in its target is 300 bytes long, and the image holds names of up to 255 "
               "bytes";
    }

    void tooLongLinkTargetsAreNamed() {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "content");
        const QString link = QDir(source).canonicalPath() + "/far link";
        QVERIFY(QFile::link(target, link));
        const QString image = base + "/image.iso";
        writeFile(image, diskImageHolding("the old image"));

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(
                     ("cannot add the link \"" + link + "\" to the image: " + reason).toUtf8()),
                 run.output.constData());
        QCOMPARE(contentOf(image), diskImageHolding("the old image"));
    }

    // A stop while the source reads slowly (a network share, a failing disk) or not at all ends
    // the run at once, with the old image back and the exit status of a stop. strace holds each
    // read of the file back; the tool's end is seen as its main thread's (a reading thread held
    // by strace would otherwise keep the process from being reaped until strace lets it go).
    void aStopDuringASlowReadEndsAtOnce_data() {
        QTest::addColumn<QString>("delay");
        QTest::newRow("2 s per read of 1 MiB") << "2s";
        QTest::newRow("a read that hangs") << "600s";
    }

    void aStopDuringASlowReadEndsAtOnce() {
        QFETCH(QString, delay);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString images = makeFolder(base + "/images");
        const QString source = makeFolder(base + "/source");
        const QString slow = QDir(source).canonicalPath() + "/slow";
        writeSparseFile(slow, 64 * 1024 * 1024);
        const QString image = images + "/image.iso";
        writeFile(image, diskImageHolding("the old image"));
        const QStringList before = folderEntries(images);

        QProcess strace;
        startTraced(strace,
                    {"-P", slow, "-e", "trace=read", "-e", "inject=read:delay_enter=" + delay},
                    {"create", "-ov", "-srcfolder", source, image});
        QVERIFY(strace.waitForStarted());
        // Held in a read of the file: it has the file open, and a thread stopped by strace.
        qint64 tool = 0;
        const auto heldInARead = [&] {
            const QList<qint64> children = childrenOf(strace.processId());
            tool = children.isEmpty() ? 0 : children.first();
            if (tool == 0 || !holdsOpen(tool, slow))
                return false;
            for (const QString& thread : QDir(QString("/proc/%1/task").arg(tool)).entryList())
                if (stateOf(thread.toLongLong()) == 't')
                    return true;
            return false;
        };
        const QDeadlineTimer deadline(60000);
        while (!heldInARead() && !deadline.hasExpired() && !strace.waitForFinished(10)) {
        }
        QVERIFY2(tool != 0 && heldInARead(), strace.readAll().constData());
        QTest::qWait(300); // well into the read

        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(tool), SIGTERM);
        int status = -1;
        while (status == -1 && processExists(tool) && stopping.elapsed() < 60000) {
            status = waitStatusOf(tool);
            QTest::qSleep(5);
        }
        const qint64 took = stopping.elapsed();
        // A generous bound for a stop that must not wait for the read.
        QVERIFY2(took < 2000, qPrintable(QString("the stop took %1 ms").arg(took)));
        strace.kill(); // lets go of the held thread
        QVERIFY(strace.waitForFinished(60000));
        QVERIFY2(status != -1, "the tool was reaped before its status was seen");
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 128 + SIGTERM);
        const QByteArray output = strace.readAll();
        QVERIFY2(output.contains("hdiutil: create failed - stopped by SIGTERM"),
                 output.constData());
        QCOMPARE(folderEntries(images), before);
        QCOMPARE(contentOf(image), diskImageHolding("the old image"));
    }
};

QTEST_GUILESS_MAIN(TestImagingErrors)
#include "tst_imagingerrors.moc"
