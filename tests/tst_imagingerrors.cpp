// The disk-image stand-in where an image could lack what the source holds, a run could hang or a
// cut-off image could pass for a backup: deep paths that Windows readers must see too, read errors
// made by strace, link targets longer than the image holds, a stop while the source is listed or
// read slowly or not at all, and a run killed outright.

#include "support/DiskImages.h"
#include "support/ImageTool.h"
#include "support/StandInRuns.h"
#include "support/TestFiles.h"
#include "support/TestProcesses.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A path of about the given length below the folder, in a few folders of ordinary names, as a
// project's dependencies nest them.
QString deepPath(int length) {
    QString path = "Projects/customer-portal-frontend/node_modules/@babel/runtime/helpers";
    for (int level = 0; path.size() + 20 < length; ++level)
        path += QString("/level %1 folder").arg(level);
    return path + "/" + QString(length - path.size() - 1, 'f');
}

ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The files a reader finds in the image, as xorriso lists them.
QStringList filesIn(const QString& image) {
    QProcess xorriso;
    xorriso.start("xorriso", {"-indev", "stdio:" + image, "-find", "/", "-type", "f"});
    xorriso.waitForFinished(-1);
    return QString::fromUtf8(xorriso.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Stops the tool that strace holds in a call with SIGTERM, then lets strace go, and checks that
// the tool ended within the time as a stopped run does, without waiting for the call.
void stopHeldRun(QProcess& strace, qint64 tool, qint64 milliseconds) {
    qint64 took = 0;
    const int status = signalAndAwaitEnd(tool, SIGTERM, took);
    QVERIFY2(took < milliseconds, qPrintable(QString("the stop took %1 ms").arg(took)));
    strace.kill(); // lets go of the held thread
    QVERIFY(strace.waitForFinished(60000));
    QVERIFY2(status != -1, "the tool was reaped before its status was seen");
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 128 + SIGTERM);
    const QByteArray output = strace.readAll();
    QVERIFY2(output.contains("hdiutil: create failed - stopped by SIGTERM"), output.constData());
}

} // namespace

class TestImagingErrors : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    const QByteArray theOldImage = diskImageHolding("the old image");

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
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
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
        writeFile(image, theOldImage);
        const QStringList before = folderEntries(base);

        const QString call = injection.section(':', 0, 0);
        const Run run =
            runTraced({"create", "-ov", "-srcfolder", source, image},
                      {"-P", broken, "-e", "trace=" + call, "-e", "inject=" + injection});
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - " + failure.arg(broken).toUtf8()),
                 run.output.constData());
        QCOMPARE(folderEntries(base), before);
        QCOMPARE(contentOf(image), theOldImage);
    }

    // A complete image whose old one cannot be removed is a success with a word about it; the
    // next run removes the old one.
    void anOldImageLeftBehindIsNamedAndRemovedNextTime() {
        const QString base = makeFolder(work_.filePath("old image left behind"));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", QByteArray("new"));
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);
        const QStringList arguments{"create", "-ov", "-srcfolder", source, image};

        const Run run = runTraced(arguments, {"-e", "trace=unlink,unlinkat", "-e",
                                              "inject=unlink,unlinkat:error=EIO:when=1"});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        const QString kept = QFileInfo(base).canonicalFilePath() + "/.image.iso.hdiutil-old-";
        QVERIFY2(run.output.startsWith(
                     "hdiutil: the new image is complete, but the previous image could not be "
                     "removed from \"" +
                     kept.toUtf8()) &&
                     run.output.endsWith("\": Input/output error\n"),
                 run.output.constData());
        QCOMPARE(keptOldImages(base).size(), 1);

        const Run next = runTool(arguments);
        QVERIFY2(next.exitCode == 0 && next.output.isEmpty(), next.output.constData());
        QCOMPARE(folderEntries(base), (QStringList{"image.iso", "source"}));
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
        writeFile(image, theOldImage);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains(
                     ("cannot add the link \"" + link + "\" to the image: " + reason).toUtf8()),
                 run.output.constData());
        QCOMPARE(contentOf(image), theOldImage);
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
        const auto [images, image] = folderWithOldImage(base, theOldImage);
        const QString source = makeFolder(base + "/source");
        const QString slow = QDir(source).canonicalPath() + "/slow";
        writeSparseFile(slow, 64 * 1024 * 1024);
        const QStringList before = folderEntries(images);

        QProcess strace;
        startTraced(strace,
                    {"-P", slow, "-e", "trace=read", "-e", "inject=read:delay_enter=" + delay},
                    {"create", "-ov", "-srcfolder", source, image});
        QVERIFY(strace.waitForStarted());
        // Held in a read of the file: it has the file open, and a thread held by strace.
        qint64 tool = 0;
        const QDeadlineTimer deadline(60000);
        while (!((tool = tracedTool(strace)) != 0 && holdsOpen(tool, slow) &&
                 threadHeldByTracer(tool) != 0) &&
               !deadline.hasExpired() && !strace.waitForFinished(10)) {
        }
        QVERIFY2(tool != 0 && holdsOpen(tool, slow), strace.readAll().constData());

        // A generous bound for a stop that must not wait for the read.
        stopHeldRun(strace, tool, 2000);
        QCOMPARE(folderEntries(images), before);
        QCOMPARE(contentOf(image), theOldImage);
    }

    // The source is laid out before the old image leaves its path: a stop while the listing is
    // slow or hangs (a share that does not answer) ends the run at once, and the old image stays
    // where it is all along. strace holds back one call of the listing.
    void aStopDuringTheListingEndsAtOnce_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("entry"); // what the call is about, in the source
        QTest::newRow("a folder's entries") << "getdents64"
                                            << "folder";
        QTest::newRow("a folder's extended attributes") << "flistxattr"
                                                        << "folder";
    }

    void aStopDuringTheListingEndsAtOnce() {
        QFETCH(QString, call);
        QFETCH(QString, entry);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const QString images = makeFolder(base + "/images");
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/folder/file", "content");
        const QString held = QDir(source).canonicalPath() + "/" + entry;
        const QString image = images + "/image.iso";
        writeFile(image, theOldImage);
        const ino_t oldInode = inodeOf(image);
        const QStringList before = folderEntries(images);
        const auto oldImageInPlace = [&] {
            return inodeOf(image) == oldInode && contentOf(image) == theOldImage &&
                   keptOldImages(images).isEmpty();
        };

        QProcess strace;
        startTraced(strace,
                    {"-P", held, "-e", "trace=" + call, "-e", "inject=" + call + ":delay_enter=8s"},
                    {"create", "-ov", "-srcfolder", source, image});
        QVERIFY(strace.waitForStarted());
        bool stayedInPlace = true;
        qint64 tool = 0;
        const QDeadlineTimer deadline(60000);
        while (!((tool = tracedTool(strace)) != 0 && threadHeldByTracer(tool) != 0) &&
               !deadline.hasExpired() && !strace.waitForFinished(10))
            stayedInPlace = stayedInPlace && oldImageInPlace();
        QVERIFY2(tool != 0 && strace.state() == QProcess::Running, strace.readAll().constData());
        QVERIFY(stayedInPlace && oldImageInPlace());

        stopHeldRun(strace, tool, 1000);
        QCOMPARE(folderEntries(images), before);
        QVERIFY(oldImageInPlace());
    }

    // A destination that is no image is refused before the source is listed, which may take
    // long: strace kills the run should it list the source.
    void aFileThatIsNoImageIsRefusedBeforeTheListing() {
        const QString base = makeFolder(work_.filePath("no image"));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "content");
        const QString document = base + "/document.txt";
        writeFile(document, "a document");

        const Run run = runTraced({"create", "-ov", "-srcfolder", source, document},
                                  {"-P", QDir(source).canonicalPath(), "-e", "trace=getdents64",
                                   "-e", "inject=getdents64:signal=KILL"});
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("is not a disk image; it was left as it is"),
                 run.output.constData());
        QCOMPARE(contentOf(document), QByteArray("a document"));
        QCOMPARE(folderEntries(base), QStringList({"document.txt", "source"}));
    }

    // A run killed outright (a crash, a power cut) leaves its cut-off image at the path, but no
    // reader takes it for an image, whose first blocks are written last: a user restoring from it
    // never gets a backup that looks whole and is not. Running the same backup again puts the old
    // image back.
    void aCutOffImageIsNoImage_data() {
        QTest::addColumn<bool>("killedAsItIsSynced"); // else while it is written
        QTest::newRow("killed while the image is written") << false;
        QTest::newRow("killed as the written image goes to the disk") << true;
    }

    void aCutOffImageIsNoImage() {
        QFETCH(bool, killedAsItIsSynced);
        const QString base = makeFolder(work_.filePath(QTest::currentDataTag()));
        const auto [images, image] = folderWithOldImage(base, theOldImage);
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "the cut-off run's content");
        const QStringList before = folderEntries(images);
        const QStringList arguments{"create", "-ov", "-srcfolder", source, image};

        QProcess tool;
        if (killedAsItIsSynced) {
            // The image is written whole and is about to go to the disk.
            startTraced(tool,
                        {"-P", image, "-e", "trace=fsync,fdatasync", "-e",
                         "inject=fsync,fdatasync:signal=KILL:when=1"},
                        arguments);
            QVERIFY(tool.waitForFinished(60000));
            QVERIFY2(tool.exitStatus() == QProcess::CrashExit && tool.exitCode() == SIGKILL,
                     tool.readAll().constData());
        } else {
            writeLongFile(source);
            startLongRun(tool, source, image);
            killRun(tool);
        }
        QVERIFY(inodeOf(image) != 0 && contentOf(image) != theOldImage);
        QCOMPARE(filesIn(image), QStringList());
        const QString extracted = base + "/extracted";
        extract(image, extracted);
        QCOMPARE(folderEntries(extracted), QStringList());

        nextRunPutsTheOldImageBack(source, image, theOldImage);
        QCOMPARE(folderEntries(images), before);
    }
};

QTEST_GUILESS_MAIN(TestImagingErrors)
#include "tst_imagingerrors.moc"
