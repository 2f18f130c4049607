// The "Back up" checks and the after-backup actions of the main window.
#include "app/App.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "platform/MountTable.h"
#include "settings/PreferencesModule.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"
#include "support/WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Checks that the main window refuses to start a backup for a bad pair, and what each after-backup
// code does when the action timer fires. The suite points the mount table at a file-system table
// and a mount list written into its own temporary folder, so that one folder there counts as a
// disk that is not plugged in. Each test starts from reset settings and deletes the window it
// made. A refused start must give exactly one alert and one beep, open no progress sheet and leave
// the chosen pair as it was. Each after-backup code is judged by whether the application quits and
// by what a script writes to the log named in FB_SCRIPT_LOG.
class BackupRunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        // An empty plain file, used to check that a file is not taken as a source folder.
        writeFile(folder_.filePath(QStringLiteral("a file")), QByteArray());
        // "unplugged" is where the file-system table mounts a disk, and none is mounted there.
        QVERIFY(QDir(folder_.path()).mkpath(QStringLiteral("unplugged")));
        // The table mounts a labelled disk at "unplugged" with noauto, so nothing mounts it there
        // without being asked.
        writeFile(folder_.filePath(QStringLiteral("fstab")),
                  "LABEL=backup " + QFile::encodeName(folder_.filePath("unplugged")) +
                      " ext4 noauto 0 0\n");
        // Only the root is mounted, so any destination below "unplugged" lies on a disk that is
        // absent.
        writeFile(folder_.filePath(QStringLiteral("mountinfo")),
                  "25 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        MountTable::setTables(folder_.filePath(QStringLiteral("fstab")),
                              folder_.filePath(QStringLiteral("mountinfo")));
    }
    // Sets both tables back to empty paths once every test in the suite has run.
    void cleanupTestCase() { MountTable::setTables(QString(), QString()); }

    void init() { resetSettings(); }
    void cleanup() { delete MainWindow::existing(); }

    void refusedStart_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("message");
        const QString folder = folder_.path();
        const QString file = folder_.filePath(QStringLiteral("a file"));
        const QString image = folder_.filePath(QStringLiteral("image.dmg"));

        QTest::newRow("nothing chosen")
            << QString() << QString() << QStringLiteral("The source \"\" does not exist.");
        QTest::newRow("source only")
            << folder << QString() << QStringLiteral("The destination \"\" is impossible.");
        // When both paths are missing, only the source is named, so the source is checked before
        // the destination.
        QTest::newRow("both missing: only the source")
            << "/nonexistent/source"
            << "/nonexistent/image.dmg"
            << QStringLiteral("The source \"/nonexistent/source\" does not exist.");
        QTest::newRow("source is a file")
            << file << image << QStringLiteral("The source \"%1\" does not exist.").arg(file);
        QTest::newRow("destination folder gone")
            << folder << "/nonexistent/image.dmg"
            << QStringLiteral("The destination \"/nonexistent/image.dmg\" is impossible.");
        const QString unplugged = folder_.filePath(QStringLiteral("unplugged/image.dmg"));
        QTest::newRow("destination on an unplugged disk")
            << folder << unplugged
            << QStringLiteral("The destination \"%1\" is impossible.").arg(unplugged);
        QTest::newRow("destination is the root folder")
            << folder << "/" << QStringLiteral("The destination \"/\" is impossible.");
        // The %SOURCE% text must appear in the message exactly as typed, not replaced by anything.
        QTest::newRow("placeholder in the path is kept")
            << "/nonexistent/%SOURCE%" << image
            << QStringLiteral("The source \"/nonexistent/%SOURCE%\" does not exist.");
    }

    void refusedStart() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(QString, message);
        RecordingUi ui;
        App app;
        PreferencesModule::source_ = source;
        PreferencesModule::destination_ = destination;
        MainWindow* window = freshWindow();
        // Started by hand to stand for the action of an earlier run that has not fired yet.
        window->AfterActionTimer()->start(); // an earlier run's action, still pending
        window->BackUpPushButton_Action();
        QCOMPARE(ui.alerts, QStringList{message});
        // Pressing "Back up" calls the pending action off, even when nothing starts.
        QVERIFY(!window->AfterActionTimer()->isActive());
        QCOMPARE(ui.beeps, 1);
        QCOMPARE(ProgressWindow::existing(), nullptr);
        QCOMPARE(PreferencesModule::source_, source);
        QCOMPARE(PreferencesModule::destination_, destination);
    }

    void afterAction_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("script"); // what the recording script writes; empty: none
        QTest::addColumn<bool>("quits");
        // Codes outside 1 to 5, such as -1 and 6, must behave like 0: no quit and no script.
        QTest::newRow("0 does nothing") << 0ll << QString() << false;
        QTest::newRow("1 quits") << 1ll << QString() << true;
        QTest::newRow("2 sleeps") << 2ll << "SleepSystemScript 0" << false;
        QTest::newRow("3 logs out") << 3ll << "LogOutSystemScript 0" << false;
        QTest::newRow("4 restarts") << 4ll << "RestartSystemScript 0" << false;
        QTest::newRow("5 shuts down") << 5ll << "ShutDownSystemScript 0" << false;
        QTest::newRow("-1 does nothing") << -1ll << QString() << false;
        QTest::newRow("6 does nothing") << 6ll << QString() << false;
    }

    void afterAction() {
        QFETCH(qint64, code);
        QFETCH(QString, script);
        QFETCH(bool, quits);
        RecordingUi ui;
        App app;
        QTemporaryDir logFolder;
        const QString log = logFolder.filePath(QStringLiteral("scripts.log"));
        qputenv("FB_SCRIPT_LOG", QFile::encodeName(log));
        PreferencesModule::afterAction_ = code;

        // Calls the timer's handler directly rather than waiting ten seconds, so the code in
        // afterAction_ is read at that moment.
        freshWindow()->AfterActionTimer_Action();

        QCOMPARE(app.isQuitting(), quits);
        if (script.isEmpty()) {
            // Give a wrongly started script the time to show itself.
            QTest::qWait(500);
            QVERIFY(!QFile::exists(log));
        } else {
            // The script runs outside the test process, so the log is polled for up to 30 seconds
            // instead of read once.
            QTRY_COMPARE_WITH_TIMEOUT(contentOf(log), script.toUtf8() + '\n', 30000);
        }
        QVERIFY(ui.alerts.isEmpty());
    }

private:
    // Made once for the whole suite; it holds the plain file, the "unplugged" folder and both
    // tables that MountTable reads.
    QTemporaryDir folder_;
};

QTEST_MAIN(BackupRunTest)
#include "tst_backuprun.moc"
