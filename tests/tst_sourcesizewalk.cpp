// The source-size walk over real trees in a temporary folder.
#include "backup/SourceSizeWalk.h"
#include "platform/RuntimeException.h"

#include "support/DeepFolder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

void link(const QString& target, const QString& at) {
    QVERIFY(QFile::link(target, at));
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

    void linksCountAsWhatTheyPointTo() {
        QTemporaryDir outside;
        writeFile(outside.filePath("big"), 1000);
        writeFile(outside.filePath("folder/inner"), 50);
        QTemporaryDir root;
        writeFile(root.filePath("own"), 7);
        link(outside.filePath("big"), root.filePath("to file"));
        link(outside.filePath("folder"), root.filePath("to folder"));
        link(root.filePath("missing"), root.filePath("dangling"));
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())), 7 + 1000 + 50);
    }

    void linkLoopsEndAndNoFolderCountsTwice() {
        QTemporaryDir root;
        writeFile(root.filePath("sub/file"), 10);
        link(root.path(), root.filePath("sub/up to root"));
        link(root.filePath("sub"), root.filePath("again"));
        link(root.filePath("self a"), root.filePath("self b"));
        link(root.filePath("self b"), root.filePath("self a"));
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.path())), 10);
    }

    void aFileMeasuresItself() {
        QTemporaryDir root;
        writeFile(root.filePath("one"), 42);
        QCOMPARE(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(root.filePath("one"))), 42);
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
