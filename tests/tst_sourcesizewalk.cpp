// The source-size walk over real trees in a temporary folder: what it says against the images the
// disk-image tool really makes, and how links, loops and helper threads leave it unchanged.
#include "backup/SourceSizeWalk.h"
#include "platform/RuntimeException.h"

#include "support/DeepFolder.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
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

// Trees whose images the walk must foresee: many tiny files, where the image's blocks and
// records outweigh the data by far; folders without files; hard links, stored once; long,
// non-ASCII names at depth, with links among them (the Joliet tree holds the deepest files too);
// empty files named with letters beyond 16 bits, which take two UTF-16 units in Joliet.
void makeTree(const QString& kind, const QString& root) {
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
        for (const char* tree : {"one-byte files", "empty folders", "hard links", "long names",
                                 "names beyond 16 bits"})
            QTest::newRow(tree) << QString::fromUtf8(tree);
    }

    void foreseesTheImage() {
        QFETCH(QString, tree);
        QTemporaryDir work;
        const QString root = work.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(root));
        makeTree(tree, root);
        const qint64 image = imageSizeOf(root, work.filePath(QStringLiteral("image.dmg")));
        QVERIFY(image > 0);
        const qint64 foreseen = measure(root);
        QVERIFY2(qAbs(foreseen - image) <= image / 100,
                 qPrintable(QStringLiteral("walk %1, image %2").arg(foreseen).arg(image)));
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

    // Only a folder becomes an image; a file measures its length.
    void aFileMeasuresItself() {
        QTemporaryDir root;
        writeFile(root.filePath("one"), 42);
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.filePath("one"))), 42);
    }

    // Helpers that cannot be started leave the work to those that run, the caller at least;
    // a failure on the way still reaches the caller.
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
        const FolderItem source = FolderItem::fromNativePath(root.path());
        if (!unreachable) {
            QCOMPARE(SourceSizeWalk::sizeOf(source, startingOnly(helpers)), measure(root.path()));
            return;
        }
        QVERIFY(makeTooDeepFolder(root.path()));
        QVERIFY_THROWS_EXCEPTION(IOException,
                                 SourceSizeWalk::sizeOf(source, startingOnly(helpers)));
        QVERIFY(removeTree(root.path()));
    }

    // A folder too deep to be reached by its path cannot be measured: the walk says so.
    void anUnreachableFolderThrows() {
        QTemporaryDir root;
        QVERIFY(makeTooDeepFolder(root.path()));
        QVERIFY_THROWS_EXCEPTION(IOException,
                                 SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())));
        QVERIFY(removeTree(root.path()));
    }

    void aMissingSourceThrows() {
        QVERIFY_THROWS_EXCEPTION(
            IOException, SourceSizeWalk::sizeOf(FolderItem::fromNativePath("/nonexistent/source")));
    }
};

QTEST_GUILESS_MAIN(SourceSizeWalkTest)
#include "tst_sourcesizewalk.moc"
