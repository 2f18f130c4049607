// Whole backups through the real window, sheet and disk-image stand-in, offscreen, read back
// with xorriso: a good run checked byte for byte, a run the tool refuses, and runs cancelled or
// quit halfway.
#include "app/App.h"
#include "app/Menu.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "platform/Clock.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "support/DiskImages.h"
#include "support/EventLoop.h"
#include "support/MenuClicks.h"
#include "support/PreferencesFolder.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"
#include "support/TestProcesses.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

constexpr int RunTimeout = 300000;
const QDateTime finished = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3));
// The stamp of an earlier backup, shown from the window's opening on.
const QString earlierBackup = QStringLiteral("1/1/2020 0:0:0");

QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->generate());
    return data;
}

// A source of 4 GiB in sparse files: cheap to make, but the stand-in reads and writes every byte.
void makeLargeSource(const QString& source) {
    for (int i = 0; i < 4; ++i)
        writeSparseFile(source + QStringLiteral("/part%1").arg(i), qint64(1) << 30);
}

} // namespace

class BackupEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        FileTypes::_Initialize();
        startApp();
        Clock::setSource([] { return finished; });
    }

    void init() {
        resetSettings();
        PreferencesModule::lastBackup_ = earlierBackup;
        window_ = freshWindow();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        ui_.alerts.clear();
    }

    void cleanup() {
        QVERIFY(ProgressWindow::existing() == nullptr);
        delete MainWindow::existing();
    }

    void backsUpEveryFileByteForByte() {
        QTemporaryDir home;
        const QString source =
            home.filePath(QStringLiteral("My \"Photos\" ä ß 写真 $(touch pwned)"));
        writeFile(source + QStringLiteral("/top.txt"), "at the top\n");
        writeFile(source + QStringLiteral("/a/b/c/deep file.bin"), randomBytes(300000));
        writeFile(source + QStringLiteral("/a/Grüße ñ.txt"), "non-ASCII\n");
        writeFile(source + QStringLiteral("/a/b/say \"cheese\".txt"), "quotes\n");
        writeFile(source + QStringLiteral("/zero"), QByteArray());
        writeFile(source + QStringLiteral("/big.bin"), randomBytes(3 * 1024 * 1024));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/empty folder")));
        QVERIFY(
            QFile::link(QStringLiteral("a/b/c/deep file.bin"), source + QStringLiteral("/link")));
        // As in every Wine prefix: the image keeps the link, and measuring does not follow it.
        QVERIFY(QDir().mkpath(source + QStringLiteral("/dosdevices")));
        QVERIFY(QFile::link(QStringLiteral("/"), source + QStringLiteral("/dosdevices/z:")));
        const QString image = home.filePath(QStringLiteral("Backup 'of' \"Photos\".dmg"));
        choose(source, image);

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        ProgressWindow* sheet = ProgressWindow::existing();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->ProgressTimer()->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);

        QCOMPARE(ui_.alerts, QStringList());
        QCOMPARE(window_->LastBackupLabel()->text(), QStringLiteral("Last backup: 5/3/2024 9:7:3"));
        QCOMPARE(PreferencesModule::lastBackup_, QStringLiteral("5/3/2024 9:7:3"));
        QVERIFY(window_->AfterActionTimer()->isActive());
        QVERIFY(window_->AfterActionTimer()->isSingleShot());
        QCOMPARE(window_->AfterActionTimer()->interval(), 10000);
        QVERIFY(!QFile::exists(QStringLiteral("pwned")) && !QFile::exists(home.filePath("pwned")));

        QTemporaryDir extracted;
        QProcess xorriso;
        xorriso.setProcessChannelMode(QProcess::MergedChannels);
        xorriso.start(QStringLiteral("xorriso"),
                      {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                       image, QStringLiteral("-extract"), QStringLiteral("/"), extracted.path()});
        QVERIFY(xorriso.waitForFinished(RunTimeout));
        QVERIFY2(xorriso.exitCode() == 0, xorriso.readAll().constData());
        const QString difference = firstDifference(source, extracted.path());
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // The after-backup choice is read when the timer fires, not when the backup ended.
    void theActionChosenAfterTheBackupIsTheOneThatRuns() {
        QTemporaryDir home;
        const QString log = home.filePath(QStringLiteral("scripts.log"));
        qputenv("FB_SCRIPT_LOG", QFile::encodeName(log));
        writeFile(home.filePath(QStringLiteral("source/file")), "data");
        choose(home.filePath(QStringLiteral("source")), home.filePath(QStringLiteral("i.dmg")));
        window_->AfterPopupMenu()->setCurrentIndex(0);

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);
        QVERIFY(window_->AfterActionTimer()->isActive());
        window_->AfterPopupMenu()->setCurrentIndex(2); // "Sleep", within the ten seconds
        window_->AfterActionTimer_Action();
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(log), QByteArray("SleepSystemScript 0\n"), RunTimeout);
        qunsetenv("FB_SCRIPT_LOG");
    }

    // With "Quit" chosen, a second backup started while the first one's action waits is not
    // ended by it: pressing "Back up" calls the pending action off, and only the second run's
    // own success arms the timer again.
    void aNewRunCallsOffThePendingAction() {
        QTemporaryDir home;
        writeFile(home.filePath(QStringLiteral("source/file")), "data");
        choose(home.filePath(QStringLiteral("source")), home.filePath(QStringLiteral("i.dmg")));
        window_->AfterPopupMenu()->setCurrentIndex(1);
        QTimer* timer = window_->AfterActionTimer();

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);
        QVERIFY(timer->isActive());

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QVERIFY(ProgressWindow::existing());
        QVERIFY(!timer->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);

        QCOMPARE(ui_.alerts, QStringList());
        QVERIFY(!app_->isQuitting());
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->interval(), 10000);
    }

    // Items opened with the program while a backup runs change neither the run nor its record:
    // the run keeps the pair it started with, its outcome is recorded for that pair, and only
    // then are the items taken, in the order they were opened (one that cannot be opened
    // changes nothing). The stamp is the run's: a good run records it, a failed one leaves the
    // earlier one, and taking the items changes neither. The after-backup action is armed as
    // usual.
    void itemsOpenedDuringARunWaitForItsEnd_data() {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("the run succeeds") << true;
        QTest::newRow("the run fails") << false;
    }
    void itemsOpenedDuringARunWaitForItsEnd() {
        QFETCH(bool, succeeds);
        QTemporaryDir home;
        for (const char* folder : {"source", "first", "second"})
            writeFile(home.filePath(QLatin1String(folder) + QStringLiteral("/file")), "data");
        const QString source = home.filePath(QStringLiteral("source"));
        // /proc takes no new files, not even from root.
        const QString image = succeeds ? home.filePath(QStringLiteral("source.dmg"))
                                       : QStringLiteral("/proc/Folder Backup test.dmg");
        choose(source, image);
        // The pair chosen when the clock is read for the stamp (after the sheet has measured).
        bool started = false;
        QStringList pairAtStamp;
        Clock::setSource([&] {
            if (started)
                pairAtStamp =
                    QStringList{PreferencesModule::source_, PreferencesModule::destination_,
                                window_->SourceTextField()->text()};
            return finished;
        });
        const auto restoreClock = qScopeGuard([] { Clock::setSource([] { return finished; }); });

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        started = true;
        QVERIFY(ProgressWindow::existing());
        for (const char* item : {"first", "second/file", "missing"})
            app_->OpenDocument(FolderItem::fromNativePath(home.filePath(QLatin1String(item))));
        QCOMPARE(PreferencesModule::source_, source);
        QCOMPARE(PreferencesModule::destination_, image);
        QCOMPARE(window_->SourceTextField()->text(), QStringLiteral("source"));
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);

        QCOMPARE(PreferencesModule::source_, home.filePath(QStringLiteral("second")));
        QCOMPARE(PreferencesModule::destination_, home.filePath(QStringLiteral("second.dmg")));
        QCOMPARE(window_->SourceTextField()->text(), QStringLiteral("second"));
        const QString stamp = succeeds ? QStringLiteral("5/3/2024 9:7:3") : earlierBackup;
        QCOMPARE(PreferencesModule::lastBackup_, stamp);
        QCOMPARE(window_->LastBackupLabel()->text(), QStringLiteral("Last backup: ") + stamp);
        if (!succeeds) {
            QCOMPARE(ui_.alerts.size(), 1);
            QVERIFY2(ui_.alerts[0].startsWith(QLatin1String("Error 1\n\n")),
                     qPrintable(ui_.alerts[0]));
            QVERIFY(!window_->AfterActionTimer()->isActive());
            QCOMPARE(pairAtStamp, QStringList());
            return;
        }
        QCOMPARE(ui_.alerts, QStringList());
        QCOMPARE(pairAtStamp, (QStringList{source, image, QStringLiteral("source")}));
        QVERIFY(QFileInfo(image).size() > 0);
        QVERIFY(!QFile::exists(home.filePath(QStringLiteral("second.dmg"))));
        QVERIFY(window_->AfterActionTimer()->isActive());
    }

    // A destination the tool cannot write: the message holds its exit code and its words.
    void aFailedRunShowsTheToolsCodeAndOutput() {
        QTemporaryDir home;
        writeFile(home.filePath(QStringLiteral("source/file")), "data");
        // /proc takes no new files, not even from root.
        choose(home.filePath(QStringLiteral("source")),
               QStringLiteral("/proc/Folder Backup test.dmg"));

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);
        verifyRunFailed(QStringLiteral("Error 1\n\n"));
        QVERIFY2(ui_.alerts.value(0).contains(QStringLiteral("\nhdiutil: create failed")),
                 qPrintable(ui_.alerts.value(0)));
    }

    void cancelStopsTheToolAndKeepsTheOldImage() {
        QTemporaryDir home;
        QList<qint64> tools;
        startLargeRun(home.path(), tools);
        if (QTest::currentTestFailed())
            return;
        ProgressWindow* sheet = ProgressWindow::existing();
        QVERIFY(sheet);

        QTest::mouseClick(sheet->CancelPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);

        verifyRunLeftNothing(tools, home.path());
        verifyRunFailed(QStringLiteral("Error 143\n\n"));
    }

    // However the user or the system asks to quit during a run, the program takes its quit
    // road: the event loop ends, the main window closes, which stops the tool and waits until
    // it has put the old image back and left nothing else, and the settings are saved. The
    // failure of the stopped run is not reported on the way out. An item opened during the run
    // is taken then, so the saved settings hold it.
    void quittingDuringARunStopsTheTool_data() {
        QTest::addColumn<QString>("quit");
        QTest::newRow("the system's quit event") << "event";
        QTest::newRow("Quit chosen from the menu bar") << "menu";
    }
    void quittingDuringARunStopsTheTool() {
        QFETCH(QString, quit);
        PreferencesFolder config;
        QTemporaryDir home;
        QList<qint64> tools;
        startLargeRun(home.path(), tools);
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir opened;
        app_->OpenDocument(FolderItem::fromNativePath(opened.path()));
        QCOMPARE(PreferencesModule::source_, home.filePath(QStringLiteral("big source")));
        ProgressWindow* sheet = ProgressWindow::existing();
        QVERIFY(QTest::qWaitForWindowActive(sheet));

        const int status = runEventLoop([&] {
            if (quit == QLatin1String("event"))
                app_->HandleAppleEvent(QStringLiteral("aevt"), QStringLiteral("quit"));
            else
                chooseFromMenuBar(window_, "Help", "AppleQuit");
        });
        QCOMPARE(status, 0);
        QVERIFY(app_->isQuitting());
        const QPointer<MainWindow> window = window_;
        app_->Close();
        // The close itself waits for the tool to clean up: the program may end right after it.
        QVERIFY(!window || !window->isVisible());
        verifyRunLeftNothing(tools, home.path());
        QCOMPARE(ui_.alerts, QStringList());
        QCOMPARE(PreferencesModule::source_, opened.path());
        const QList<QByteArray> saved = contentOf(config.preferencesPath()).split('\n');
        QVERIFY(saved.contains("SOURCE = " + QFile::encodeName(opened.path())));
        QVERIFY(saved.contains("LASTBACKUP = " + earlierBackup.toUtf8()));
        QTRY_VERIFY(MainWindow::existing() == nullptr);
        startApp(); // a fresh application object, not quitting, for what follows
    }

private:
    // The application object with its menu bar, as the start-up makes them.
    void startApp() {
        app_.reset();
        app_ = std::make_unique<App>();
        app_->setMenuBar(Menu::instance());
        _ApplicationAddMenuHandlers();
    }

    // Chooses the pair to back up.
    void choose(const QString& source, const QString& image) {
        window_->assignSource(FolderItem::fromNativePath(source));
        window_->assignDestination(FolderItem::fromNativePath(image));
    }

    static QString imageIn(const QString& home) { return home + QStringLiteral("/backup.dmg"); }

    // Starts a backup of a large source over an old image, and waits until the stand-in writes it.
    // Gives the processes the run started.
    void startLargeRun(const QString& home, QList<qint64>& tools) {
        const QString source = home + QStringLiteral("/big source");
        const QString image = imageIn(home);
        makeLargeSource(source);
        writeFile(image, diskImageHolding("the old image"));
        choose(source, image);

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        ProgressWindow* sheet = ProgressWindow::existing();
        QVERIFY(sheet);
        // The image of 4 GiB of data and a few records.
        QVERIFY(sheet->sourceSize() > 4.0 * (qint64(1) << 30));
        QVERIFY(sheet->sourceSize() < 4.0 * (qint64(1) << 30) + (1 << 20));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(image).size() > 1000000, RunTimeout);
        tools = descendantsOf();
        QStringList names;
        for (qint64 pid : tools)
            names.append(programOf(pid));
        QVERIFY2(names.contains(QStringLiteral("hdiutil")), qPrintable(names.join(' ')));
    }

    // A stopped run ends every process it started and leaves only the old image behind.
    void verifyRunLeftNothing(const QList<qint64>& tools, const QString& home) {
        for (qint64 pid : tools)
            QVERIFY2(!processExists(pid), qPrintable(programOf(pid)));
        QCOMPARE(descendantsOf(), QList<qint64>());
        QCOMPARE(contentOf(imageIn(home)), diskImageHolding("the old image"));
        QCOMPARE(QDir(home).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("backup.dmg")});
    }

    // A run that did not end well says so once, with the tool's code, and counts for nothing.
    void verifyRunFailed(const QString& alertStart) {
        QCOMPARE(ui_.alerts.size(), 1);
        QVERIFY2(ui_.alerts[0].startsWith(alertStart), qPrintable(ui_.alerts[0]));
        QCOMPARE(PreferencesModule::lastBackup_, earlierBackup);
        QVERIFY(!window_->AfterActionTimer()->isActive());
    }

    RecordingUi ui_;
    std::unique_ptr<App> app_;
    MainWindow* window_ = nullptr;
};

QTEST_MAIN(BackupEndToEndTest)
#include "tst_backupendtoend.moc"
