// The source-size walk over real trees in a temporary folder: what it says against the images the
// disk-image tool really makes, how links, loops and helper threads leave it unchanged, and how
// entries that vanish or lie out of the user's reach leave it going.
#include "backup/SourceSizeWalk.h"
#include "platform/RuntimeException.h"

#include "support/DeepFolder.h"
#include "support/OtherUser.h"
#include "support/TestFiles.h"
#include "support/TestMounts.h"
#include "support/TestProcesses.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr qint64 block = 2048;

void link(const QString& target, const QString& at) {
    QVERIFY(QFile::link(target, at));
}

qint64 measure(const QString& path) {
    return SourceSizeWalk::sizeOf(FolderItem::fromNativePath(path));
}

// The size of the image the bundle's disk-image tool makes of a folder; -1 when it fails.
qint64 imageSizeOf(const QString& source, const QString& image) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/hdiutil"),
               {QStringLiteral("create"), QStringLiteral("-srcfolder"), source, image});
    if (!tool.waitForFinished(300000) || tool.exitCode() != 0) {
        qWarning("%s", tool.readAll().constData());
        return -1;
    }
    return QFileInfo(image).size();
}

// Gives the entry a user extended attribute of the given length.
void setAttribute(const QString& path, const QByteArray& name, qint64 length) {
    const QByteArray value(length, 'v');
    QVERIFY2(::lsetxattr(QFile::encodeName(path).constData(), name.constData(), value.constData(),
                         size_t(value.size()), 0) == 0,
             qPrintable(path + ": " + QString::fromLocal8Bit(std::strerror(errno))));
}

// Gives the entries ACL entries as setfacl -m takes them ("u:1001:r,g:5:rw"; "d:" in front of
// one of a folder's default ACL).
void setAcl(const QStringList& paths, const QString& entries) {
    const QString problem = runProgram("setfacl", QStringList{"-m", entries} + paths);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Trees whose images the walk must foresee: many tiny files, where the image's blocks and
// records outweigh the data by far; folders without files; hard links, stored once; long,
// non-ASCII names at depth, with links among them (the Joliet tree holds the deepest files too);
// empty files named with letters beyond 16 bits, which take two UTF-16 units in Joliet. Extended
// attributes and ACLs, kept beside each entry's record or in its folder's continuation area:
// large ones, ones of many sizes and names (some fit beside the record, some do not), ACLs with
// users and groups of ids from one to four bytes, those of the source folder itself; and
// images so small that the image's least size decides (a single file).
void makeTree(const QString& kind, const QString& root) {
    if (kind == QLatin1String("3,000-byte attributes")) {
        for (int i = 0; i < 200; ++i) {
            const QString folder = root + QStringLiteral("/folder %1").arg(i % 10);
            const QString file = folder + QStringLiteral("/file %1.txt").arg(i);
            writeFile(file, 0);
            setAttribute(file, "user.note", 3000);
            if (i < 10)
                setAttribute(folder, "user.note", 3000);
        }
        return;
    }
    if (kind == QLatin1String("attributes of many sizes")) {
        for (int i = 0; i < 400; ++i) {
            const QString file =
                root +
                QStringLiteral("/folder %1/file %2 %3").arg(i % 4).arg(i).arg(QString(i % 90, 'n'));
            writeFile(file, i % 3);
            setAttribute(file, "user.k" + QByteArray(i % 40, 'k'), (i * 53) % 1100);
            if (i % 3 == 0)
                setAttribute(file, "user.second", i % 300);
        }
        return;
    }
    if (kind == QLatin1String("attributes of two sizes in turn")) {
        // Two of the smaller fit a block of the continuation area, one of each size does not:
        // only the order in which the image lists the entries (by name) tells the blocks.
        for (int i = 0; i < 500; ++i) {
            const QString file = root + QStringLiteral("/file %1").arg(i, 4, 10, QLatin1Char('0'));
            writeFile(file, 0);
            setAttribute(file, "user.note", i % 2 ? 1100 : 850);
        }
        return;
    }
    if (kind == QLatin1String("ACLs")) {
        // Named users and groups with ids of one to four bytes, in the folders' default ACLs,
        // which the files made in them take on, and in more entries of some files.
        QStringList defaults;
        QStringList more;
        for (const int first : {1, 1000, 70000, 16777216}) {
            for (int id = first; id < first + 4; ++id) {
                defaults << QStringLiteral("d:u:%1:rw,d:g:%2:r").arg(id).arg(id + 4);
                more << QStringLiteral("u:%1:r,g:%2:rw").arg(id + 8).arg(id + 12);
            }
        }
        QStringList folders;
        for (int i = 0; i < 3; ++i)
            folders << makeFolder(root + QStringLiteral("/folder %1").arg(i));
        setAcl(folders, "u:1001:rwx,g:70000:rx," + defaults.join(','));
        QStringList someFiles;
        for (int i = 0; i < 300; ++i) {
            const QString file = folders[i % 3] + QStringLiteral("/file %1.txt").arg(i);
            writeFile(file, 0);
            if (i % 3 == 0)
                someFiles << file;
        }
        setAcl(someFiles, more.join(','));
        return;
    }
    if (kind == QLatin1String("attributes of the source folder")) {
        setAttribute(root, "user.first", 1500);
        setAttribute(root, "user.second", 1200);
        setAcl({root}, "u:1001:rwx,d:u:1001:rx");
        // Enough entries that the image is larger than its least size.
        for (int i = 0; i < 200; ++i)
            writeFile(root + QStringLiteral("/a file with a name of forty letters %1").arg(i, 3),
                      0);
        return;
    }
    if (kind == QLatin1String("a single file")) {
        writeFile(root + QStringLiteral("/file.txt"), 1);
        return;
    }
    if (kind == QLatin1String("five 64 KiB attributes")) {
        writeFile(root + QStringLiteral("/file.txt"), 1);
        for (const char* name : {"user.a", "user.b", "user.c", "user.d", "user.e"})
            setAttribute(root + QStringLiteral("/file.txt"), name, 65536);
        return;
    }
    if (kind == QLatin1String("one-byte files")) {
        for (int i = 0; i < 3000; ++i)
            writeFile(root + QStringLiteral("/folder %1/file %2.txt").arg(i % 30).arg(i), 1);
    } else if (kind == QLatin1String("empty folders")) {
        for (int i = 0; i < 3000; ++i)
            QVERIFY(QDir(root).mkpath(QStringLiteral("group %1/folder %2").arg(i % 30).arg(i)));
    } else if (kind == QLatin1String("hard links")) {
        writeFile(root + QStringLiteral("/movie.mkv"), 4 << 20);
        QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));
        for (const char* name : {"/copy 1.mkv", "/sub/copy 2.mkv"}) {
            QVERIFY(::link(QFile::encodeName(root + QStringLiteral("/movie.mkv")).constData(),
                           QFile::encodeName(root + QString::fromLatin1(name)).constData()) == 0);
        }
    } else if (kind == QLatin1String("names beyond 16 bits")) {
        for (int i = 0; i < 3000; ++i)
            writeFile(
                root +
                    QStringLiteral("/album %1 🌊/photo %2 😀 of the sea 🐚🐚.jpeg").arg(i % 30).arg(i),
                0);
    } else {
        QString folder = root;
        for (int depth = 0; depth < 8; ++depth) {
            folder +=
                QStringLiteral("/Fotos für Großmutter – Urlaub am Meer, Teil %1 写真").arg(depth);
            for (int i = 0; i < 150; ++i) {
                const QString file =
                    folder + QStringLiteral("/%1 a rather long file name, "
                                            "as cameras and people write them.jpeg")
                                 .arg(i);
                writeFile(file, qint64(i) * 97 % 9000);
                if (i % 10 == 0)
                    link(QFileInfo(file).fileName(), file + QStringLiteral(".link"));
            }
        }
    }
}

// The walk in a process of its own (support/MeasureSource.cpp), so that it can run as another
// user or under strace.
QString measureProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/measure-source");
}

// What the walk in its own process printed (the bytes, or what it threw), and whether it ended
// well.
struct Measured {
    bool succeeded = false;
    QByteArray output;
};

Measured finished(QProcess& process) {
    if (!process.waitForFinished(120000))
        return {false, "did not finish"};
    const bool succeeded = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return {succeeded, process.readAllStandardOutput().trimmed()};
}

// Starts the walk of source under strace, which follows only the given calls on path.
void startTraced(QProcess& strace, const QString& source, const QString& trace, const QString& call,
                 const QString& path, const QStringList& more = {}) {
    strace.setProcessEnvironment(underTracer());
    strace.start("strace", QStringList{"-f", "-o", trace, "-P", path, "-e", "trace=" + call} +
                               more + QStringList{measureProgram(), source});
}

// The number of the first call on path whose trace shows marker, counted as strace counts them
// for its injections: per thread, among the calls on path alone. 0: no such call.
int numberOfCall(const QString& source, const QString& call, const QString& path,
                 const QByteArray& marker) {
    QTemporaryDir traces;
    const QString trace = traces.filePath("trace");
    QProcess strace;
    startTraced(strace, source, trace, call, path);
    if (!finished(strace).succeeded)
        return 0;
    QHash<QByteArray, int> callsByThread;
    for (const QByteArray& line : contentOf(trace).split('\n')) {
        // "PID  call(...": the number padded to a width.
        const qsizetype blank = line.indexOf(' ');
        if (!line.mid(blank).trimmed().startsWith(call.toLatin1() + '('))
            continue;
        const int number = ++callsByThread[line.left(blank)];
        if (line.contains(marker))
            return number;
    }
    return 0;
}

// Waits until the file holds the text.
bool awaitText(const QString& path, const QByteArray& text) {
    const QDeadlineTimer deadline(60000);
    while (!contentOf(path).contains(text))
        if (deadline.hasExpired())
            return false;
        else
            QTest::qSleep(5);
    return true;
}

bool removeEntry(const QString& path) {
    return QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
}

// Starts the given number of helper threads, then fails as std::thread does when a limit on
// processes is reached.
SourceSizeWalk::ThreadStart startingOnly(int helpers) {
    auto started = std::make_shared<std::atomic<int>>(0);
    return [helpers, started](std::function<void()> body) {
        if (started->fetch_add(1) >= helpers)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
}

} // namespace

class SourceSizeWalkTest : public QObject {
    Q_OBJECT
private slots:
    // The walk foresees the image the disk-image tool makes, so that the progress bar reaches
    // 100 when the image is done.
    void foreseesTheImage_data() {
        QTest::addColumn<QString>("tree");
        QTest::addColumn<bool>("ownDisk"); // ext4 with values of up to 64 KiB
        for (const char* tree : {"one-byte files", "empty folders", "hard links", "long names",
                                 "names beyond 16 bits", "3,000-byte attributes",
                                 "attributes of many sizes", "attributes of two sizes in turn",
                                 "ACLs", "attributes of the source folder", "a single file"})
            QTest::newRow(tree) << QString::fromUtf8(tree) << false;
        QTest::newRow("five 64 KiB attributes") << "five 64 KiB attributes" << true;
    }

    void foreseesTheImage() {
        QFETCH(QString, tree);
        QFETCH(bool, ownDisk);
        QTemporaryDir work;
        QString root = work.filePath(QStringLiteral("source"));
        std::optional<TestMount> disk;
        if (ownDisk) {
            // Most file systems hold a few KiB of attributes per file; ext4 with attributes in
            // inodes of their own holds values of 64 KiB.
            const QString file = work.filePath(QStringLiteral("disk.ext4"));
            writeSparseFile(file, 64 << 20);
            QVERIFY(runProgram("mkfs.ext4", {"-q", "-O", "ea_inode", file}).isEmpty());
            const QString at = makeFolder(work.filePath(QStringLiteral("disk")));
            disk.emplace(QStringList{"-o", "loop"}, file, at);
            if (!disk->mounted())
                QSKIP("mounting is not allowed here");
            root = at + QStringLiteral("/source");
        }
        QVERIFY(QDir().mkpath(root));
        makeTree(tree, root);
        if (QTest::currentTestFailed())
            return;
        const qint64 image = imageSizeOf(root, work.filePath(QStringLiteral("image.dmg")));
        QVERIFY(image > 0);
        const qint64 foreseen = measure(root);
        QVERIFY2(qAbs(foreseen - image) <= image / 100,
                 qPrintable(QStringLiteral("walk %1, image %2 (%3)")
                                .arg(foreseen)
                                .arg(image)
                                .arg(double(foreseen) / double(image), 0, 'f', 4)));
    }

    // Each file's data takes whole 2 KiB blocks, wherever the file lies.
    void filesTakeWholeBlocks_data() {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<qint64>("moreBlocks");
        QTest::newRow("empty to one byte") << 0ll << 1ll << 1ll;
        QTest::newRow("one byte to a full block") << 1ll << block << 0ll;
        QTest::newRow("a full block and one byte") << block << block + 1 << 1ll;
        QTest::newRow("one byte to ten blocks and one") << 1ll << 10 * block + 1 << 10ll;
    }

    void filesTakeWholeBlocks() {
        QFETCH(qint64, before);
        QFETCH(qint64, after);
        QFETCH(qint64, moreBlocks);
        QTemporaryDir root;
        writeFile(root.filePath("a"), 100);
        writeFile(root.filePath("x/y/z/file"), before);
        const qint64 first = measure(root.path());
        writeFile(root.filePath("x/y/z/file"), after);
        QCOMPARE(measure(root.path()) - first, moreBlocks * block);
    }

    // Names linked to one file: the image holds its data once.
    void hardLinkedDataCountsOnce() {
        QTemporaryDir linked;
        writeFile(linked.filePath("a"), 10 * block);
        QVERIFY(::link(QFile::encodeName(linked.filePath("a")).constData(),
                       QFile::encodeName(linked.filePath("b")).constData()) == 0);
        QTemporaryDir separate;
        writeFile(separate.filePath("a"), 10 * block);
        writeFile(separate.filePath("b"), 0);
        QCOMPARE(measure(linked.path()), measure(separate.path()));
    }

    // The image keeps symbolic links as links, so the walk measures none of their targets, and
    // never leaves the tree through one: a Wine prefix links "z:" to "/". Whatever the link
    // points to, it adds only its own record, which fits the folder's block.
    void linksCountNothing_data() {
        QTest::addColumn<QString>("target"); // "OUTSIDE/" and "ROOT/" stand for those folders
        QTest::newRow("to a file outside") << "OUTSIDE/big";
        QTest::newRow("to a folder outside") << "OUTSIDE/folder";
        QTest::newRow("to a file inside") << "ROOT/own";
        QTest::newRow("to a folder inside") << "ROOT/inside";
        QTest::newRow("relative, to a folder inside") << "../inside";
        QTest::newRow("back up to the source") << "ROOT";
        QTest::newRow("relative, back up to the source") << "..";
        QTest::newRow("to the file system's root") << "/";
        QTest::newRow("dangling") << "ROOT/missing";
        QTest::newRow("to itself") << "ROOT/inside/link";
    }

    void linksCountNothing() {
        QFETCH(QString, target);
        QTemporaryDir outside;
        writeFile(outside.filePath("big"), 1000);
        writeFile(outside.filePath("folder/inner"), 50);
        QTemporaryDir root;
        writeFile(root.filePath("own"), 7);
        writeFile(root.filePath("inside/file"), 10);
        target.replace("OUTSIDE", outside.path()).replace("ROOT", root.path());
        const qint64 withoutLink = measure(root.path());
        link(target, root.filePath("inside/link"));
        QCOMPARE(measure(root.path()), withoutLink);
    }

    // Links between the tree's own folders can neither loop nor count a folder twice.
    void linkLoopsInsideTheTreeEnd() {
        QTemporaryDir root;
        writeFile(root.filePath("a/file"), 10);
        writeFile(root.filePath("b/file"), 5);
        const qint64 withoutLinks = measure(root.path());
        link(root.filePath("b"), root.filePath("a/to b"));
        link("../a", root.filePath("b/to a"));
        link(root.filePath("chain 2"), root.filePath("chain 1"));
        link(root.filePath("chain 1"), root.filePath("chain 2"));
        QCOMPARE(measure(root.path()), withoutLinks);
    }

    // The source folder itself may be chosen through a link.
    void aSourceReachedThroughALinkIsWalked() {
        QTemporaryDir root;
        writeFile(root.filePath("real/file"), 10);
        link(root.filePath("real"), root.filePath("alias"));
        QCOMPARE(measure(root.filePath("alias")), measure(root.filePath("real")));
    }

    // A folder in use can be backed up: an entry that vanishes while the walk is on its way
    // counts nothing, and the walk goes on. strace holds the walk at the call that finds it gone
    // while the test takes it away. Where the image keeps an entry that vanished (a folder gone
    // after it was listed, as an empty one; a file gone after it was measured, as zero bytes of
    // its length), the walk counts it as the image keeps it.
    void anEntryThatVanishesMeanwhileCountsNothing_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("traced");    // the path below the source the call works on
        QTest::addColumn<QByteArray>("marker"); // in the trace of the call that is held
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QStringList>("kept"); // in the image, of what was removed
        const QStringList files{"d1/tmp0", "d1/tmp1", "d1/tmp2"};
        QTest::newRow("files gone between their listing and their measuring")
            << QString("newfstatat") << QString("d1") << QByteArray("\"tmp") << files
            << QStringList();
        QTest::newRow("a folder gone between its listing and its own")
            << QString("openat") << QString("d1/sub") << QByteArray("sub\"")
            << QStringList{"d1/sub"} << QStringList{"d1/sub"};
        QTest::newRow("a file gone between its measuring and its attributes")
            << QString("llistxattr") << QString("d1/tmp0") << QByteArray("tmp0\"")
            << QStringList{"d1/tmp0"} << QStringList{"d1/tmp0"};
    }

    void anEntryThatVanishesMeanwhileCountsNothing() {
        QFETCH(QString, call);
        QFETCH(QString, traced);
        QFETCH(QByteArray, marker);
        QFETCH(QStringList, removed);
        QFETCH(QStringList, kept);
        QTemporaryDir work;
        // strace names folders by their real paths.
        const QString root = QFileInfo(work.path()).canonicalFilePath() + "/source";
        writeFile(root + "/keep", 1);
        for (const char* name : {"d1/tmp0", "d1/tmp1", "d1/tmp2", "d1/sub/a", "d1/sub/b"})
            writeFile(root + "/" + name, 10000);
        const qint64 whole = measure(root);

        const int number = numberOfCall(root, call, root + "/" + traced, marker);
        QVERIFY2(number > 0, "the walk never made the call");
        QProcess strace;
        const QString trace = work.filePath("trace");
        startTraced(strace, root, trace, call, root + "/" + traced,
                    {"-e", QString("inject=%1:delay_enter=3000000:when=%2").arg(call).arg(number)});
        QVERIFY2(awaitText(trace, marker), contentOf(trace).constData());
        QStringList keptFolders;
        for (const QString& entry : removed) {
            if (kept.contains(entry) && QFileInfo(root + "/" + entry).isDir())
                keptFolders << entry;
            QVERIFY(removeEntry(root + "/" + entry));
        }
        const Measured measured = finished(strace);
        QVERIFY2(measured.succeeded, measured.output.constData());
        // What the image holds in the end.
        for (const QString& entry : kept)
            if (keptFolders.contains(entry))
                makeFolder(root + "/" + entry);
            else
                writeFile(root + "/" + entry, 10000);
        QCOMPARE(measured.output.toLongLong(), measure(root));
        if (kept != removed)
            QVERIFY(measured.output.toLongLong() < whole);
    }

    // Entries of another user's that the user may not list or measure count nothing, and the
    // walk goes on: the disk-image tool then names what it cannot read. The walk runs as a
    // second user, as root may read anything.
    void anEntryOutOfTheUsersReachCountsNothing_data() {
        QTest::addColumn<int>("mode"); // of root's folder in the user's source
        QTest::newRow("a folder that cannot be listed") << 0700;
        QTest::newRow("a folder whose entries cannot be measured") << 0744;
    }

    void anEntryOutOfTheUsersReachCountsNothing() {
        REQUIRE_OTHER_USER();
        QFETCH(int, mode);
        const OtherUser& user = otherUser();
        QTemporaryDir work;
        const QString root = work.filePath("source");
        writeFile(root + "/own file", 10000);
        const QString locked = root + "/locked";
        for (const char* name : {"/secret 1", "/secret 2", "/deeper/secret 3"})
            writeFile(locked + name, 10000);
        for (const QString& own : {work.path(), root, root + "/own file"})
            QVERIFY(user.takeOver(own));
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), mode_t(mode)) == 0);

        QProcess walk;
        user.start(walk, measureProgram(), {root});
        const Measured measured = finished(walk);
        QVERIFY2(measured.succeeded, measured.output.constData());
        // What the user can see: the folder, without what is in it.
        const qint64 withLocked = measure(root);
        for (const char* name : {"/secret 1", "/secret 2", "/deeper"})
            QVERIFY(removeEntry(locked + name));
        QCOMPARE(measured.output.toLongLong(), measure(root));
        QVERIFY(measured.output.toLongLong() < withLocked);
    }

    // Only a folder becomes an image; a file measures its length.
    void aFileMeasuresItself() {
        QTemporaryDir root;
        writeFile(root.filePath("one"), 42);
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.filePath("one"))), 42);
    }

    // Helpers that cannot be started leave the work to those that run, the caller at least;
    // a folder out of reach on the way counts nothing with any number of them.
    void helpersThatCannotStartOnlySlowTheWalk_data() {
        QTest::addColumn<int>("helpers");
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("none starts") << 0 << false;
        QTest::newRow("two start") << 2 << false;
        QTest::newRow("none starts, a folder out of reach") << 0 << true;
        QTest::newRow("two start, a folder out of reach") << 2 << true;
    }

    void helpersThatCannotStartOnlySlowTheWalk() {
        QFETCH(int, helpers);
        QFETCH(bool, unreachable);
        QTemporaryDir root;
        for (int i = 0; i < 200; ++i)
            writeFile(root.filePath(QStringLiteral("%1/%2/file").arg(i % 10).arg(i)), i);
        if (unreachable)
            QVERIFY(makeTooDeepFolder(root.path()));
        const FolderItem source = FolderItem::fromNativePath(root.path());
        QCOMPARE(SourceSizeWalk::sizeOf(source, startingOnly(helpers)), measure(root.path()));
        if (unreachable)
            QVERIFY(removeTree(root.path()));
    }

    // A folder too deep to be reached by its path cannot be listed: the walk goes on and counts
    // the rest, the folders of the chain it reaches among them.
    void anUnreachableFolderLeavesTheWalkGoing() {
        QTemporaryDir root;
        writeFile(root.filePath("file"), 10 * block);
        const qint64 alone = measure(root.path());
        QVERIFY(makeTooDeepFolder(root.path()));
        const qint64 withDeepFolder = measure(root.path());
        QVERIFY(removeTree(root.path()));
        QVERIFY(withDeepFolder > alone);
    }

    // Nothing at the path: nothing to image.
    void aMissingSourceMeasuresNothing() {
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath("/nonexistent/source")), 0);
    }
};

QTEST_GUILESS_MAIN(SourceSizeWalkTest)
#include "tst_sourcesizewalk.moc"
