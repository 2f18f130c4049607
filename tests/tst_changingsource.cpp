// The disk-image stand-in while its source changes under it: a source moved or unmounted
// mid-run, folders and files swapped for links or for entries of another kind, a file that
// changes between its names, a tree deeper than a path may be, more folders than the tool may
// hold open, attributes that cannot be listed. strace holds the run at the chosen call while the
// test changes the source, then lets it go on.

#include "support/DeepFolder.h"
#include "support/DiskImages.h"
#include "support/HeldCalls.h"
#include "support/ImageTool.h"
#include "support/OlderKernel.h"
#include "support/StandInRuns.h"
#include "support/TestFiles.h"
#include "support/TestMounts.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using Files = QMap<QString, QByteArray>; // relative path -> bytes

// Bytes that tell each file apart: its name over and over, to the given length.
QByteArray contentFor(const QString& name, int length) {
    const QByteArray unit = name.toUtf8() + '\n';
    return unit.repeated(length / unit.size() + 1).left(length);
}

void writeTree(const QString& root, const Files& files) {
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        writeFile(root + "/" + file.key(), file.value());
}

// What treeListing() gives for these files and the folders on their way, with other entries.
QMap<QString, QByteArray> listingOf(const Files& files, QMap<QString, QByteArray> others = {}) {
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        others[file.key()] = "file:" + file.value();
        for (QString folder = QFileInfo(file.key()).path(); folder != ".";
             folder = QFileInfo(folder).path())
            others[folder] = "folder";
    }
    return others;
}

// The first entry in which the extracted tree differs from the listing, or nothing.
QString differenceFrom(const QMap<QString, QByteArray>& expected, const QString& extracted) {
    const QMap<QString, QByteArray> found = treeListing(extracted);
    for (auto entry = expected.cbegin(); entry != expected.cend(); ++entry)
        if (found.value(entry.key(), "<missing>") != entry.value())
            return entry.key() + ": " + found.value(entry.key(), "<missing>").left(80);
    for (auto entry = found.cbegin(); entry != found.cend(); ++entry)
        if (!expected.contains(entry.key()))
            return "unexpected: " + entry.key();
    return {};
}

// Extracts the image and compares it with the listing: what differs, or nothing.
QString imageDifference(const QString& image, const QMap<QString, QByteArray>& expected) {
    const QString extracted = image + ".extracted";
    if (const QString failure = extract(image, extracted); !failure.isEmpty())
        return failure;
    return differenceFrom(expected, extracted);
}

// The run strace let go on, to its end: the tool's exit status and output.
Run awaitEnd(QProcess& strace) {
    strace.waitForFinished(120000);
    return {strace.exitStatus() == QProcess::NormalExit ? strace.exitCode() : -1,
            strace.exitStatus(), strace.readAll()};
}

// strace's options that hold the first call of the kind naming the file back for five seconds, time
// enough for the test to change the source. The file the image reads first is "0 first": the image
// orders names by their ISO 9660 form, in which digits come before letters and files are read in
// that order.
QStringList holding(const QString& call, const QString& name) {
    return {"-P", name, "-e", "trace=" + call, "-e", "inject=" + call + ":delay_enter=5s:when=1"};
}

// For the tool's process: at most this many open descriptors.
std::function<void()> descriptorLimit(rlim_t count) {
    return [count] {
        const rlimit limit{count, count};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(98);
    };
}

// One file of the content with two names in the folder, "x2" and "x1": the image lists x2 first
// (names are listed in descending order), and reads the file's data by that name.
bool writeFileOfTwoNames(const QString& folder, const QByteArray& content) {
    writeFile(folder + "/x2", content);
    return ::link(QFile::encodeName(folder + "/x2").constData(),
                  QFile::encodeName(folder + "/x1").constData()) == 0;
}

const QString deepName(250, 'd');

// The deepest folder of a tree made by makeTooDeepFolder(), opened; -1 when it cannot be.
int openDeepest(const QString& inside) {
    int folder = ::open(QFile::encodeName(inside).constData(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; folder >= 0 && depth < 20; ++depth) {
        const int next = ::openat(folder, deepName.toLatin1().constData(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
    }
    return folder;
}

} // namespace

class TestChangingSource : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    const QByteArray theOldImage = diskImageHolding("the old image");

    QString canonicalFolder(const QString& path) {
        makeFolder(path);
        return QDir(path).canonicalPath();
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QVERIFY2(QFile::exists(toolPath()), qPrintable(toolPath()));
        for (const char* program : {"xorriso", "strace", "bsdtar"})
            QVERIFY2(!QStandardPaths::findExecutable(program).isEmpty(), program);
    }

    // A source moved or lazily unmounted while its image is written still gives its files' own
    // bytes, read through the folders the run holds open; the previous image is replaced by a
    // whole one. A source deleted fails the run, naming the first folder found gone, and the
    // previous image stays: its files are not stored as zeros. The run is held in the read of
    // the first file meanwhile.
    void aSourceThatGoesAwayMidRun_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("dataKept");
        QTest::newRow("a tmpfs unmounted lazily") << "unmount" << true;
        QTest::newRow("moved") << "move" << true;
        QTest::newRow("deleted") << "delete" << false;
    }

    void aSourceThatGoesAwayMidRun() {
        QFETCH(QString, change);
        QFETCH(bool, dataKept);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        std::optional<TestMount> mount;
        if (change == "unmount") {
            mount.emplace(QStringList{"-t", "tmpfs", "-o", "size=32m"}, "tmpfs", source);
            if (!mount->mounted())
                QSKIP("mounting is not allowed here");
        }
        Files files{{"0 first", contentFor("0 first", 1 << 20)}};
        for (int i = 0; i < 40; ++i) {
            const QString name = QString("sub %1/file %2").arg(i % 4).arg(i);
            files[name] = contentFor(name, 100000 + i);
        }
        writeTree(source, files);
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);

        QProcess strace;
        const QString first = source + "/0 first";
        startTraced(strace, holding("read", first), {"create", "-ov", "-srcfolder", source, image});
        QVERIFY2(awaitHeldCall(strace, readingFile(first)) != 0, strace.readAll().constData());
        if (change == "unmount")
            QCOMPARE(runProgram("umount", {"-l", source}), QString());
        else if (change == "move")
            QVERIFY(QDir().rename(source, base + "/moved"));
        else
            QVERIFY(removeTree(source));

        const Run run = awaitEnd(strace);
        if (!dataKept) {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.output.contains("hdiutil: create failed - the folder \"" +
                                         QFile::encodeName(source) +
                                         "/sub 0\" was deleted while the image was made"),
                     run.output.constData());
            QCOMPARE(contentOf(image), theOldImage);
            return;
        }
        QVERIFY2(run.exitCode == 0, run.output.constData());
        const QString difference = imageDifference(image, listingOf(files));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A folder, or a file's folder, or a file swapped for a link to somewhere outside the source
    // once the run has listed it brings nothing from there: the entry is stored as it was or as
    // the link it has become, never with what the link leads to.
    void nothingFromOutsideTheSourceGetsIn_data() {
        QTest::addColumn<QString>("heldIn"); // "the folder's opening" or "the first file's read"
        QTest::addColumn<QString>("swapped");
        QTest::addColumn<bool>("movedAway"); // or removed
        QTest::addColumn<QString>("expected");
        QTest::newRow("a folder listed in its parent") << "the folder's opening"
                                                       << "a/dir" << false << "a link";
        QTest::newRow("the folder of a listed file") << "the first file's read"
                                                     << "a/dir" << true << "the file";
        QTest::newRow("a listed file") << "the first file's read"
                                       << "a/dir/file" << false << "zeros";
    }

    void nothingFromOutsideTheSourceGetsIn() {
        QFETCH(QString, heldIn);
        QFETCH(QString, swapped);
        QFETCH(bool, movedAway);
        QFETCH(QString, expected);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        const QString outside = makeFolder(base + "/outside");
        writeTree(outside, {{"file", "outside"}, {"secret", "outside secret"}});
        const Files files{{"0 first", contentFor("0 first", 1 << 20)}, {"a/dir/file", "inside"}};
        writeTree(source, files);
        const QString image = base + "/image.iso";

        QProcess strace;
        const QStringList arguments{"create", "-srcfolder", source, image};
        const QString first = source + "/0 first";
        if (heldIn == "the folder's opening")
            startTraced(strace, holding("openat", "dir"), arguments, source + "/a");
        else
            startTraced(strace, holding("read", first), arguments);
        const qint64 tool = heldIn == "the folder's opening"
                                ? awaitHeldCall(strace, namingPath(SYS_openat, 1, "dir"))
                                : awaitHeldCall(strace, readingFile(first));
        QVERIFY2(tool != 0, strace.readAll().constData());
        const QString target = source + "/" + swapped;
        if (movedAway)
            QVERIFY(QDir().rename(target, base + "/moved away"));
        else
            QVERIFY(removeTree(target));
        const QString leadsTo = outside + (swapped.endsWith("file") ? "/file" : "");
        QVERIFY(QFile::link(leadsTo, target));

        const Run run = awaitEnd(strace);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QMap<QString, QByteArray> listing = listingOf(files);
        if (expected == "a link") {
            listing.remove("a/dir/file");
            listing["a/dir"] = "link:" + QFile::encodeName(leadsTo);
        } else if (expected == "zeros") {
            listing["a/dir/file"] = "file:" + QByteArray(6, '\0');
        }
        const QString difference = imageDifference(image, listing);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // An entry that changes its kind between the listing of its folder and the reading of the
    // entry itself is stored as it is found then, never dropped.
    void entriesThatChangeKindAreStoredAsFound_data() {
        QTest::addColumn<QString>("was"); // "link" or "folder"
        QTest::addColumn<QString>("heldCall");
        QTest::newRow("a link that becomes a file") << "link"
                                                    << "readlinkat";
        QTest::newRow("a folder that becomes a file") << "folder"
                                                      << "openat";
    }

    void entriesThatChangeKindAreStoredAsFound() {
        QFETCH(QString, was);
        QFETCH(QString, heldCall);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        const QString entry = source + "/a/entry";
        if (was == "link") {
            makeFolder(source + "/a");
            QVERIFY(QFile::link("target", entry));
        } else {
            writeFile(entry + "/inside", "inside");
        }
        const QString image = base + "/image.iso";

        QProcess strace;
        startTraced(strace, holding(heldCall, "entry"), {"create", "-srcfolder", source, image},
                    source + "/a");
        const long call = heldCall == "openat" ? SYS_openat : SYS_readlinkat;
        QVERIFY2(awaitHeldCall(strace, namingPath(call, 1, "entry")) != 0,
                 strace.readAll().constData());
        QVERIFY(removeTree(entry));
        writeFile(entry, "now a file");

        const Run run = awaitEnd(strace);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        const QString difference = imageDifference(image, listingOf({{"a/entry", "now a file"}}));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The names of one file are one file in the image, as the first name listed found it, though
    // the file grows and its permissions change before its second name is listed.
    void namesOfOneFileStayOneFile() {
        const QString base = canonicalFolder(work_.filePath("one file, two names"));
        const QString source = makeFolder(base + "/source");
        const QByteArray original = contentFor("original", 1000);
        QVERIFY(writeFileOfTwoNames(source + "/a", original));
        const QString image = base + "/image.iso";

        QProcess strace;
        startTraced(strace, holding("newfstatat", "x1"), {"create", "-srcfolder", source, image},
                    source + "/a");
        QVERIFY2(awaitHeldCall(strace, namingPath(SYS_newfstatat, 1, "x1")) != 0,
                 strace.readAll().constData());
        QFile file(source + "/a/x2");
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("grown"), 5);
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        const Run run = awaitEnd(strace);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        const QString extracted = base + "/extracted";
        const QString failure = extract(image, extracted, Tree::RockRidgeWithLinksAndAttributes);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        struct stat first {};
        struct stat second {};
        QCOMPARE(::stat(QFile::encodeName(extracted + "/a/x1").constData(), &first), 0);
        QCOMPARE(::stat(QFile::encodeName(extracted + "/a/x2").constData(), &second), 0);
        QCOMPARE(first.st_ino, second.st_ino);
        QCOMPARE(first.st_nlink, nlink_t(2));
        QCOMPARE(contentOf(extracted + "/a/x1"), original);
    }

    // A file deleted under the name it was listed by first keeps its bytes under its other
    // names, which the run reads it by instead of storing zeros.
    void aFileDeletedUnderOneNameKeepsItsBytesUnderTheOthers() {
        const QString base = canonicalFolder(work_.filePath("one name deleted"));
        const QString source = makeFolder(base + "/source");
        const QByteArray original = contentFor("original", 1000);
        QVERIFY(writeFileOfTwoNames(source + "/a", original));
        const QString image = base + "/image.iso";

        QProcess strace;
        startTraced(strace, holding("openat", "x2"), {"create", "-srcfolder", source, image},
                    source + "/a");
        QVERIFY2(awaitHeldCall(strace, namingPath(SYS_openat, 1, "x2")) != 0,
                 strace.readAll().constData());
        QVERIFY(QFile::remove(source + "/a/x2"));

        const Run run = awaitEnd(strace);
        QVERIFY2(run.exitCode == 0, run.output.constData());
        const QString extracted = base + "/extracted";
        const QString failure = extract(image, extracted);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(contentOf(extracted + "/a/x1"), original);
        QCOMPARE(contentOf(extracted + "/a/x2"), original);
    }

    // A tree whose paths are longer than the system lets a path be is imaged whole, extended
    // attributes too, with the kernel's call that lists them relative to a folder or without it.
    void aTreeDeeperThanAPathMayBeIsImaged_data() {
        QTest::addColumn<bool>("olderKernel");
        QTest::newRow("listxattrat") << false;
        QTest::newRow("no listxattrat, as before Linux 6.13") << true;
    }

    void aTreeDeeperThanAPathMayBeIsImaged() {
        QFETCH(bool, olderKernel);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        QVERIFY(makeTooDeepFolder(source));
        const int deepest = openDeepest(source);
        QVERIFY(deepest >= 0);
        const int file = ::openat(deepest, "bottom", O_WRONLY | O_CREAT, 0644);
        const QByteArray content = "the deepest file";
        const bool written = file >= 0 && ::write(file, content.constData(), content.size()) ==
                                              ssize_t(content.size());
        const bool noted = written &&
                           ::fsetxattr(file, "user.note", "deep file note", 14, 0) == 0 &&
                           ::fsetxattr(deepest, "user.note", "deep folder note", 16, 0) == 0;
        ::close(file);
        ::close(deepest);
        QVERIFY(noted);
        const QString image = base + "/image.iso";

        const Run run = runTool({"create", "-srcfolder", source, image},
                                olderKernel ? withoutListxattrat : std::function<void()>());
        QVERIFY(removeTree(source));
        QVERIFY2(run.exitCode == 0 && run.output.isEmpty(), run.output.constData());
        QProcess bsdtar;
        bsdtar.start("bsdtar", {"-xOf", image, QStringList(20, deepName).join('/') + "/bottom"});
        QVERIFY(bsdtar.waitForFinished(60000));
        QCOMPARE(bsdtar.readAllStandardOutput(), content);
        const QByteArray bytes = contentOf(image);
        QVERIFY(bytes.contains("deep file note"));
        QVERIFY(bytes.contains("deep folder note"));
    }

    // A tree of more folders than the tool may hold open at once is imaged whole: a folder it
    // let go of is opened again from the source folder down, name by name. One that was moved or
    // replaced meanwhile fails the run, named, and the previous image stays: its files could no
    // longer be read from the folder that was listed.
    void moreFoldersThanTheToolMayHoldOpen_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("nothing changes") << false;
        QTest::newRow("a folder let go of is replaced") << true;
    }

    void moreFoldersThanTheToolMayHoldOpen() {
        QFETCH(bool, replaced);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        Files files{{"0 first", contentFor("0 first", 1 << 20)}};
        for (int i = 0; i < 300; ++i) {
            const QString name = QString("f%1/file").arg(i, 3, 10, QChar('0'));
            files[name] = contentFor(name, 1000);
        }
        writeTree(source, files);
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);
        const QStringList arguments{"create", "-ov", "-srcfolder", source, image};

        if (!replaced) {
            const Run run = runTool(arguments, descriptorLimit(100));
            QVERIFY2(run.exitCode == 0, run.output.constData());
            const QString difference = imageDifference(image, listingOf(files));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            return;
        }
        QStringList entries = folderEntries(base);
        QProcess strace;
        const QString first = source + "/0 first";
        startTraced(strace, holding("read", first), arguments, {}, descriptorLimit(100));
        const qint64 tool = awaitHeldCall(strace, readingFile(first));
        QVERIFY2(tool != 0, strace.readAll().constData());
        QString letGo;
        for (int i = 299; i >= 0 && letGo.isEmpty(); --i) {
            const QString folder = source + QString("/f%1").arg(i, 3, 10, QChar('0'));
            if (!holdsOpen(tool, folder))
                letGo = folder;
        }
        QVERIFY(!letGo.isEmpty());
        QVERIFY(QDir().rename(letGo, base + "/moved away"));
        writeFile(letGo + "/file", QByteArray(1000, 'R'));
        entries.append("moved away");
        entries.sort();

        const Run run = awaitEnd(strace);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - the folder \"" +
                                     QFile::encodeName(letGo) +
                                     "\" was moved, deleted or replaced while the image was "
                                     "made"),
                 run.output.constData());
        QCOMPARE(folderEntries(base), entries);
        QCOMPARE(contentOf(image), theOldImage);
    }

    // A source whose disk fails or goes away while its files are read fails the run with the
    // file's name and the reason, and the previous image stays: the image is never completed with
    // zeros for files that could not be reached. strace makes the opening of the file fail.
    void aSourceWhoseDiskGoesAwayFailsTheRun_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("an I/O error") << "EIO"
                                      << "Input/output error";
        QTest::newRow("no such device") << "ENODEV"
                                        << "No such device";
        QTest::newRow("a share no longer connected") << "ENOTCONN"
                                                     << "Transport endpoint is not connected";
        QTest::newRow("a stale share") << "ESTALE"
                                       << "Stale file handle";
    }

    void aSourceWhoseDiskGoesAwayFailsTheRun() {
        QFETCH(QString, error);
        QFETCH(QString, reason);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/sub/file", "content");
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);
        const QStringList entries = folderEntries(base);

        QProcess strace;
        startTraced(strace,
                    {"-P", source + "/sub", "-e", "trace=openat", "-e",
                     "inject=openat:error=" + error + ":when=1"},
                    {"create", "-ov", "-srcfolder", source, image});
        const Run run = awaitEnd(strace);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("hdiutil: create failed - cannot open \"" +
                                     QFile::encodeName(source) + "/sub/file\": " + reason.toUtf8()),
                 run.output.constData());
        QCOMPARE(folderEntries(base), entries);
        QCOMPARE(contentOf(image), theOldImage);
    }

    // Extended attributes that cannot be listed fail the run with the entry's name and the
    // reason, and the previous image stays; only "not supported" means no attributes. strace
    // makes the call fail: on a folder, through its descriptor; on a file, where the kernel has
    // no listxattrat, through its path in /proc/self/fd (strace cannot name listxattrat).
    void attributesThatCannotBeListedFailTheRun_data() {
        QTest::addColumn<bool>("ofFolder");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("failure"); // empty: the run succeeds
        const QString failure = "cannot read the extended attributes of \"%1\": "
                                "Input/output error";
        QTest::newRow("a folder's, an I/O error") << true << "EIO" << failure;
        QTest::newRow("a folder's, not supported") << true << "EOPNOTSUPP" << QString();
        QTest::newRow("a file's, an I/O error") << false << "EIO" << failure;
        QTest::newRow("a file's, not supported") << false << "EOPNOTSUPP" << QString();
    }

    void attributesThatCannotBeListedFailTheRun() {
        QFETCH(bool, ofFolder);
        QFETCH(QString, error);
        QFETCH(QString, failure);
        const QString base = canonicalFolder(work_.filePath(QTest::currentDataTag()));
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/sub/file", "content");
        const QString image = base + "/image.iso";
        writeFile(image, theOldImage);
        const QStringList arguments{"create", "-ov", "-srcfolder", source, image};

        QProcess strace;
        const QString call = ofFolder ? "flistxattr" : "llistxattr";
        const QString injection = "inject=" + call + ":error=" + error + ":when=1";
        if (ofFolder)
            startTraced(strace, {"-P", source + "/sub", "-e", "trace=" + call, "-e", injection},
                        arguments);
        else
            startTraced(strace, {"-e", "trace=" + call, "-e", injection}, arguments, {},
                        withoutListxattrat);
        const Run run = awaitEnd(strace);
        if (failure.isEmpty()) {
            QVERIFY2(run.exitCode == 0, run.output.constData());
            const QString difference = imageDifference(image, listingOf({{"sub/file", "content"}}));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            return;
        }
        QCOMPARE(run.exitCode, 1);
        const QString broken = source + (ofFolder ? "/sub" : "/sub/file");
        QVERIFY2(run.output.contains("hdiutil: create failed - " + failure.arg(broken).toUtf8()),
                 run.output.constData());
        QCOMPARE(contentOf(image), theOldImage);
    }
};

QTEST_GUILESS_MAIN(TestChangingSource)
#include "tst_changingsource.moc"
