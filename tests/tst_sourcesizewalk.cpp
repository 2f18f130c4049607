// The source-size walk over real trees in a temporary folder.
#include "backup/SourceSizeWalk.h"
#include "platform/RuntimeException.h"

#include "support/DeepFolder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <system_error>

namespace {

void link(const QString& target, const QString& at) {
    QVERIFY(QFile::link(target, at));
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
    void sumsFilesAtEveryDepth() {
        QTemporaryDir root;
        writeFile(root.filePath("a"), 100);
        writeFile(root.filePath("x/b"), 20);
        writeFile(root.filePath("x/y/z/c"), 3);
        writeFile(root.filePath("x/y/zero"), 0);
        QDir(root.path()).mkpath("empty/emptier");
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())), 123);
    }

    void onlyEmptyFoldersMeasureZero() {
        QTemporaryDir root;
        QDir(root.path()).mkpath("a/b/c");
        QDir(root.path()).mkpath("d");
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())), 0);
    }

    // The image keeps symbolic links as links, so the walk measures none of their targets, and
    // never leaves the tree through one: a Wine prefix links "z:" to "/". Whatever the link
    // points to, the tree measures its own files only: 7 + 10 bytes.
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
        link(target, root.filePath("inside/link"));
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())), 17);
    }

    // Links between the tree's own folders can neither loop nor count a folder twice.
    void linkLoopsInsideTheTreeEnd() {
        QTemporaryDir root;
        writeFile(root.filePath("a/file"), 10);
        writeFile(root.filePath("b/file"), 5);
        link(root.filePath("b"), root.filePath("a/to b"));
        link("../a", root.filePath("b/to a"));
        link(root.filePath("chain 2"), root.filePath("chain 1"));
        link(root.filePath("chain 1"), root.filePath("chain 2"));
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())), 15);
    }

    // The source folder itself may be chosen through a link.
    void aSourceReachedThroughALinkIsWalked() {
        QTemporaryDir root;
        writeFile(root.filePath("real/file"), 10);
        link(root.filePath("real"), root.filePath("alias"));
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.filePath("alias"))), 10);
    }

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
            QCOMPARE(SourceSizeWalk::sizeOf(source, startingOnly(helpers)), 199 * 200 / 2);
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
