// The progress sheet: its opening, its tick, Cancel and its release, without waiting for its
// timer (the tick is called directly with the clock set).
#include "app/App.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "backup/SourceSizeWalk.h"
#include "platform/Clock.h"
#include "platform/Guard.h"
#include "platform/RuntimeException.h"
#include "settings/PreferencesModule.h"
#include "support/DeepFolder.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Fixed moment every test starts from; a tick's elapsed seconds are counted from it.
const QDateTime opening = QDateTime::fromSecsSinceEpoch(1700000000);

} // namespace

class ProgressWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test, so each sheet built in the test measures these temporary folders and
    // reads its starting time from this clock.
    void init() {
        Clock::setSource([] { return opening; });
        QVERIFY(source_.isValid() && destination_.isValid());
        PreferencesModule::source_ = source_.path();
        PreferencesModule::destination_ = destination_.filePath(QStringLiteral("image.dmg"));
    }

    // Closes any sheet left open so the next test's instance() builds a new one. It also empties
    // the source, removes the image and restores the clock's default source.
    void cleanup() {
        if (ProgressWindow* sheet = ProgressWindow::existing())
            sheet->closeSheet();
        QCOMPARE(ProgressWindow::existing(), nullptr);
        QFile::remove(PreferencesModule::destination_);
        for (const QString& name : QDir(source_.path()).entryList(QDir::Files))
            QFile::remove(source_.filePath(name));
        Clock::setSource({});
    }

    // instance() builds the sheet on first call and returns the same pointer afterwards. Equal
    // minimum and maximum sizes keep it at 400 × 100.
    void isASheetWithoutButtons() {
        ProgressWindow* sheet = ProgressWindow::instance();
        QCOMPARE(sheet->parentWidget(), MainWindow::instance());
        QCOMPARE(sheet->size(), QSize(400, 100));
        QCOMPARE(sheet->minimumSize(), sheet->maximumSize());
        QCOMPARE(sheet->windowType(), Qt::Sheet);
        QVERIFY(
            !(sheet->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint)));
        QCOMPARE(sheet->ProgressLabel()->text(), QStringLiteral("Backup in progress..."));
        QCOMPARE(sheet->CancelPushButton()->text(), QStringLiteral("Cancel"));
        QVERIFY(!sheet->CancelPushButton()->isDefault());
        QVERIFY(!sheet->isVisible());
        QCOMPARE(ProgressWindow::instance(), sheet);
    }

    // The files are written before instance() because the sheet measures the source only when it
    // is built. The expected size comes from the same walk rather than 300 + 100, since the walk
    // counts whole blocks.
    void openingMeasuresTheSourceAndStartsTheTimer() {
        writeFile(source_.filePath(QStringLiteral("a")), 300);
        writeFile(source_.filePath(QStringLiteral("b")), 100);
        ProgressWindow* sheet = ProgressWindow::instance();
        QCOMPARE(sheet->sourceSize(),
                 double(SourceSizeWalk::sizeOf(FolderItem::fromNativePath(source_.path()))));
        QCOMPARE(sheet->startingTime(), double(opening.toSecsSinceEpoch()));
        QCOMPARE(sheet->ProgressBar()->maximum(), 100);
        QCOMPARE(sheet->ProgressBar()->value(), 0);
        QCOMPARE(sheet->RemainingTimeLabel()->text(), QStringLiteral("Calculating source size..."));
        QVERIFY(sheet->ProgressTimer()->isActive());
        QVERIFY(!sheet->ProgressTimer()->isSingleShot());
        // The timer repeats every 10 s; the tests call its action directly instead of waiting.
        QCOMPARE(sheet->ProgressTimer()->interval(), 10000);
    }

    // With no source folder, the size is 0 and the timer never starts, but the starting time is
    // still taken from the clock.
    void aMissingSourceIsNotMeasured() {
        PreferencesModule::source_ = source_.filePath(QStringLiteral("gone"));
        ProgressWindow* sheet = ProgressWindow::instance();
        QCOMPARE(sheet->sourceSize(), 0.0);
        QVERIFY(!sheet->ProgressTimer()->isActive());
        QCOMPARE(sheet->ProgressBar()->value(), 0);
        QCOMPARE(sheet->RemainingTimeLabel()->text(), QStringLiteral("Calculating source size..."));
        QCOMPARE(sheet->startingTime(), double(opening.toSecsSinceEpoch()));
    }

    // The image size is imageShare times the size the sheet measured. With -1 no image file
    // exists, and the label keeps its opening text.
    void tick_data() {
        QTest::addColumn<qint64>("sourceBytes");
        QTest::addColumn<double>("imageShare"); // of the measured source; -1: no file there
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("line");
        const QString unchanged = QStringLiteral("Calculating source size...");
        const QString calculating = QStringLiteral("Calculating remaining time...");
        QTest::newRow("no image yet") << 400ll << -1.0 << 120 << 0 << unchanged;
        QTest::newRow("a quarter after two minutes")
            << 400ll << 0.25 << 120 << 25 << QStringLiteral("Remaining time: about 6 min.");
        // 30 s left is under one minute, so the line asks for more time.
        QTest::newRow("half after half a minute") << 400ll << 0.5 << 30 << 50 << calculating;
        QTest::newRow("empty image file") << 400ll << 0.0 << 120 << 0 << calculating;
        // The bar stops at its maximum of 100, though the estimate's percent is 150.
        QTest::newRow("image larger than source") << 400ll << 1.5 << 120 << 100 << calculating;
        QTest::newRow("empty source, image done") << 0ll << 1.0 << 120 << 100 << calculating;
    }

    void tick() {
        QFETCH(qint64, sourceBytes);
        QFETCH(double, imageShare);
        QFETCH(int, seconds);
        QFETCH(int, bar);
        QFETCH(QString, line);
        writeFile(source_.filePath(QStringLiteral("data")), sourceBytes);
        ProgressWindow* sheet = ProgressWindow::instance();
        // Depends on sourceSize(), so the sheet must already be built.
        if (imageShare >= 0)
            writeFile(PreferencesModule::destination_, qint64(imageShare * sheet->sourceSize()));
        // Moves the clock forward so the tick sees the given number of elapsed seconds.
        Clock::setSource([seconds] { return opening.addSecs(seconds); });
        sheet->ProgressTimer_Action();
        QCOMPARE(sheet->ProgressBar()->value(), bar);
        QCOMPARE(sheet->RemainingTimeLabel()->text(), line);
    }

    // Escape and a close request both click Cancel. close() returns false because the close is
    // refused and the sheet stays open; the count goes 1, then 2.
    void escapeAndACloseRequestCancelButKeepTheSheet() {
        ProgressWindow* sheet = ProgressWindow::instance();
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QSignalSpy cancels(sheet->CancelPushButton(), &QPushButton::clicked);
        QTest::keyClick(sheet, Qt::Key_Escape);
        QCOMPARE(cancels.count(), 1);
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->close());
        QCOMPARE(cancels.count(), 2);
        QVERIFY(sheet->isVisible());
        QCOMPARE(ProgressWindow::existing(), sheet);
    }

    void everyRunGetsAFreshSheet() {
        writeFile(source_.filePath(QStringLiteral("a")), 10);
        // QPointer turns null once the first sheet is deleted, so the test can watch for that.
        QPointer<ProgressWindow> first = ProgressWindow::instance();
        const double firstSize = first->sourceSize();
        first->closeSheet();
        QCOMPARE(ProgressWindow::existing(), nullptr);
        writeFile(source_.filePath(QStringLiteral("b")), 5);
        Clock::setSource([] { return opening.addSecs(60); });
        // A new sheet measures the source again and takes the clock's new time as its start.
        ProgressWindow* second = ProgressWindow::instance();
        // One more file of 5 bytes: one more block.
        QCOMPARE(second->sourceSize(), firstSize + 2048);
        QCOMPARE(second->startingTime(), double(opening.addSecs(60).toSecsSinceEpoch()));
        // The first sheet goes away only after events run, hence the waiting check.
        QTRY_VERIFY(first.isNull());
    }

    // A source with a folder that cannot be walked (too deep to be reached by its path): the
    // walk measures what it can and the sheet opens as for any source, so the backup goes ahead
    // and the disk-image tool names what it cannot read.
    void aSourceThatCannotBeWalkedWhollyStillOpensTheSheet() {
        QTemporaryDir deep;
        writeFile(deep.filePath(QStringLiteral("file")), 10000);
        QVERIFY(makeTooDeepFolder(deep.path()));
        PreferencesModule::source_ = deep.path();
        ProgressWindow* sheet = ProgressWindow::instance();
        // More than the one 10000-byte file is counted, though part of the tree cannot be walked.
        QVERIFY(sheet->sourceSize() > 10000);
        QCOMPARE(sheet->ProgressBar()->maximum(), 100);
        QVERIFY(sheet->ProgressTimer()->isActive());
        QCOMPARE(sheet->startingTime(), double(opening.toSecsSinceEpoch()));
        // Closed before the tree is removed.
        sheet->closeSheet();
        QVERIFY(removeTree(deep.path()));
    }

private:
    RecordingUi ui_;
    // Shared by every test; cleanup empties them between tests.
    QTemporaryDir source_;
    QTemporaryDir destination_;
};

QTEST_MAIN(ProgressWindowTest)
#include "tst_progresswindow.moc"
