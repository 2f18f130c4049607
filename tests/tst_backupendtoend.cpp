// Whole backups through the real window, sheet, disk-image stand-in and xorriso, offscreen:
// a good run checked byte for byte, a run the tool refuses, and a run cancelled halfway.
#include "app/App.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "platform/Clock.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "support/RecordingUi.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

constexpr int RunTimeout = 300000;
const QDateTime finished = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3));

void writeFile(const QString& path, const QByteArray& data) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->generate());
    return data;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every item under a folder, links not followed: "relative path|kind|content or link target".
QStringList inventory(const QString& root) {
    QStringList items;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            items.append(relative + QStringLiteral("|link|") +
                         QString::fromStdString(
                             std::filesystem::read_symlink(info.filePath().toStdString())));
        else if (info.isDir())
            items.append(relative + QStringLiteral("|folder|"));
        else
            items.append(relative + QStringLiteral("|file|") +
                         QString::fromLatin1(contentOf(info.filePath()).toHex()));
    }
    items.sort();
    return items;
}

// The ids of this process's descendants, read from /proc.
QList<qint64> descendants() {
    QMultiHash<qint64, qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = contentOf(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(fields[1].toLongLong(), pid);
    }
    QList<qint64> found;
    QList<qint64> pending{qint64(::getpid())};
    while (!pending.isEmpty())
        for (qint64 child : children.values(pending.takeLast())) {
            found.append(child);
            pending.append(child);
        }
    return found;
}

// A source of 4 GiB in sparse files: cheap to make, but xorriso reads and writes every byte.
void makeLargeSource(const QString& source) {
    QVERIFY(QDir().mkpath(source));
    for (int i = 0; i < 4; ++i) {
        QFile file(source + QStringLiteral("/part%1").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(1) << 30));
    }
}

QString programOf(qint64 pid) {
    return QString::fromLocal8Bit(contentOf(QStringLiteral("/proc/%1/comm").arg(pid))).trimmed();
}

} // namespace

class BackupEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        FileTypes::_Initialize();
        app_ = std::make_unique<App>();
        Clock::setSource([] { return finished; });
    }

    void init() {
        PreferencesModule::source_.clear();
        PreferencesModule::destination_.clear();
        PreferencesModule::afterAction_ = 0;
        PreferencesModule::lastBackup_ = QStringLiteral("1/1/2020 0:0:0");
        window_ = MainWindow::instance();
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
        const QString image = home.filePath(QStringLiteral("Backup 'of' \"Photos\".dmg"));
        window_->assignSource(FolderItem::fromNativePath(source));
        window_->assignDestination(FolderItem::fromNativePath(image));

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
        QCOMPARE(inventory(extracted.path()), inventory(source));
    }

    // The after-backup choice is read when the timer fires, not when the backup ended.
    void theActionChosenAfterTheBackupIsTheOneThatRuns() {
        QTemporaryDir home;
        const QString log = home.filePath(QStringLiteral("scripts.log"));
        qputenv("FB_SCRIPT_LOG", QFile::encodeName(log));
        writeFile(home.filePath(QStringLiteral("source/file")), "data");
        window_->assignSource(FolderItem::fromNativePath(home.filePath(QStringLiteral("source"))));
        window_->assignDestination(
            FolderItem::fromNativePath(home.filePath(QStringLiteral("i.dmg"))));
        window_->AfterPopupMenu()->setCurrentIndex(0);

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);
        QVERIFY(window_->AfterActionTimer()->isActive());
        window_->AfterPopupMenu()->setCurrentIndex(2); // "Sleep", within the ten seconds
        window_->AfterActionTimer_Action();
        QTRY_COMPARE_WITH_TIMEOUT(contentOf(log), QByteArray("SleepSystemScript 0\n"), RunTimeout);
        qunsetenv("FB_SCRIPT_LOG");
    }

    // A destination the tool cannot write: the message holds its exit code and its words.
    void aFailedRunShowsTheToolsCodeAndOutput() {
        QTemporaryDir home;
        writeFile(home.filePath(QStringLiteral("source/file")), "data");
        window_->assignSource(FolderItem::fromNativePath(home.filePath(QStringLiteral("source"))));
        // /proc takes no new files, not even from root.
        PreferencesModule::destination_ = QStringLiteral("/proc/Folder Backup test.dmg");

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);
        QCOMPARE(ui_.alerts.size(), 1);
        QVERIFY2(ui_.alerts[0].startsWith(QStringLiteral("Error 1\n\n")),
                 qPrintable(ui_.alerts[0]));
        QVERIFY2(ui_.alerts[0].contains(QStringLiteral("\nhdiutil: create failed")),
                 qPrintable(ui_.alerts[0]));
        QCOMPARE(PreferencesModule::lastBackup_, QStringLiteral("1/1/2020 0:0:0"));
        QVERIFY(!window_->AfterActionTimer()->isActive());
    }

    void cancelStopsTheToolAndKeepsTheOldImage() {
        QTemporaryDir home;
        const QString source = home.filePath(QStringLiteral("big source"));
        makeLargeSource(source);
        const QString image = home.filePath(QStringLiteral("backup.dmg"));
        writeFile(image, "the old image");
        window_->assignSource(FolderItem::fromNativePath(source));
        window_->assignDestination(FolderItem::fromNativePath(image));

        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        ProgressWindow* sheet = ProgressWindow::existing();
        QVERIFY(sheet);
        QCOMPARE(sheet->sourceSize(), 4.0 * (qint64(1) << 30));
        // Wait until xorriso is writing, then cancel.
        QList<qint64> tools;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(image).size() > 1000000, RunTimeout);
        for (qint64 pid : descendants())
            tools.append(pid);
        QStringList names;
        for (qint64 pid : tools)
            names.append(programOf(pid));
        QVERIFY2(names.contains(QStringLiteral("hdiutil")) &&
                     names.contains(QStringLiteral("xorriso")),
                 qPrintable(names.join(' ')));

        QTest::mouseClick(sheet->CancelPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ProgressWindow::existing() == nullptr, RunTimeout);

        for (qint64 pid : tools)
            QVERIFY2(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)),
                     qPrintable(programOf(pid)));
        QCOMPARE(descendants(), QList<qint64>());
        QCOMPARE(contentOf(image), QByteArray("the old image"));
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("backup.dmg")});
        QCOMPARE(ui_.alerts.size(), 1);
        QVERIFY2(ui_.alerts[0].startsWith(QStringLiteral("Error 143\n\n")),
                 qPrintable(ui_.alerts[0]));
        QCOMPARE(PreferencesModule::lastBackup_, QStringLiteral("1/1/2020 0:0:0"));
        QVERIFY(!window_->AfterActionTimer()->isActive());
    }

    // Quitting closes the main window, which stops the tool; nothing of the run is left.
    void quittingDuringARunStopsTheTool() {
        QTemporaryDir home;
        const QString source = home.filePath(QStringLiteral("big source"));
        makeLargeSource(source);
        const QString image = home.filePath(QStringLiteral("backup.dmg"));
        writeFile(image, "the old image");
        window_->assignSource(FolderItem::fromNativePath(source));
        window_->assignDestination(FolderItem::fromNativePath(image));
        QTest::mouseClick(window_->BackUpPushButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(image).size() > 1000000, RunTimeout);
        QVERIFY(!descendants().isEmpty());

        app_->quitApplication();
        QVERIFY(window_->close());
        QTRY_VERIFY(MainWindow::existing() == nullptr);

        QCOMPARE(descendants(), QList<qint64>());
        QCOMPARE(contentOf(image), QByteArray("the old image"));
        QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("backup.dmg")});
        app_.reset(); // a fresh application object, not quitting, for what follows
        app_ = std::make_unique<App>();
    }

private:
    RecordingUi ui_;
    std::unique_ptr<App> app_;
    MainWindow* window_ = nullptr;
};

QTEST_MAIN(BackupEndToEndTest)
#include "tst_backupendtoend.moc"
