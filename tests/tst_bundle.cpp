// The real program from its bundle: started headless, asked to quit by SIGTERM, SIGINT or SIGHUP
// as the system would, it exits with status 0 and leaves its preferences file behind.
#include "support/HttpTestServer.h"
#include "support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

const QString executable = QStringLiteral(FB_APP_EXECUTABLE);
// The same program, its update check aimed at localUpdateServer.
const QString localUpdateExecutable = QStringLiteral(FB_LOCAL_UPDATE_EXECUTABLE);
const QUrl localUpdateServer(QStringLiteral(FB_LOCAL_UPDATE_SERVER));

// True once the process has its own handlers for SIGTERM, SIGINT and SIGHUP, which the program
// installs right before its event loop starts; a signal sent earlier would simply kill it.
bool catchesQuitSignals(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:"))
            continue;
        const quint64 caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
        const quint64 wanted =
            (1ull << (SIGTERM - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGHUP - 1));
        return (caught & wanted) == wanted;
    }
    return false;
}

} // namespace

class BundleTest : public QObject {
    Q_OBJECT

    QTemporaryDir config_;
    // A socket folder of its own, so the program never hands over to one already running.
    QTemporaryDir runtime_;

    QString preferencesPath() const { return config_.filePath(QStringLiteral("Folder Backup")); }

    // Headless, with a preferences folder and a socket folder of the test's own.
    void prepare(QProcess& process) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config_.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        process.setProcessEnvironment(environment);
    }

    // Starts the program, lets it come up and sends it the signal; returns its exit code. What
    // the program writes to standard error goes to errors when given, else to the test's own.
    int runAndSignal(int signal, QByteArray* errors = nullptr) {
        QProcess process;
        prepare(process);
        process.setProcessChannelMode(errors ? QProcess::SeparateChannels
                                             : QProcess::ForwardedErrorChannel);
        process.start(executable, {});
        if (!process.waitForStarted(60000))
            return -1;
        const QDeadlineTimer deadline(60000);
        while (!catchesQuitSignals(process.processId()) && process.state() == QProcess::Running &&
               !deadline.hasExpired())
            QTest::qWait(20);
        ::kill(pid_t(process.processId()), signal);
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return -2;
        }
        if (errors)
            *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -3;
    }

    QStringList preferenceLines() const {
        const QByteArray content = contentOf(preferencesPath());
        if (!content.endsWith('\n'))
            return {QStringLiteral("<no final line end> ") + QString::fromUtf8(content)};
        return QString::fromUtf8(content.chopped(1)).split(QLatin1Char('\n'));
    }

private slots:
    void initTestCase() {
        QVERIFY(config_.isValid());
        QVERIFY2(QFileInfo(executable).isExecutable(), qPrintable(executable));
    }

    void init() { QFile::remove(preferencesPath()); }

    void bundleHoldsItsResources() {
        QDir resources(QFileInfo(executable).absolutePath() + QStringLiteral("/../Resources"));
        for (const char* name :
             {"SleepSystemScript.scpt", "LogOutSystemScript.scpt", "RestartSystemScript.scpt",
              "ShutDownSystemScript.scpt", "translations/folder-backup_de.qm"})
            QVERIFY2(resources.exists(QString::fromLatin1(name)), name);
    }

    void quitSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP: the terminal closed") << int(SIGHUP);
    }

    // A first launch, nothing touched: the nine lines with the defaults. The window's position
    // is whatever the window reports, if anything, so only its form is checked.
    void quitSignal() {
        QFETCH(int, signal);
        QCOMPARE(runAndSignal(signal), 0);
        const QStringList lines = preferenceLines();
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.mid(0, 2),
                 (QStringList{"APPLICATIONNAME = Folder Backup", "APPLICATIONVERSION = 8.0"}));
        QVERIFY(QRegularExpression(QStringLiteral("^MAINWINDOWLEFT = -?\\d+$"))
                    .match(lines[2])
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^MAINWINDOWTOP = -?\\d+$"))
                    .match(lines[3])
                    .hasMatch());
        QCOMPARE(lines.mid(4), (QStringList{"SOURCE = ", "DESTINATION = ", "AFTERACTION = 0",
                                            "LASTBACKUP = ", "CHECKFORUPDATE = False"}));
    }

    // A quit by signal may find nobody at the screen: when the preferences cannot be saved, the
    // program says so on standard error and ends, instead of waiting for a click on an alert.
    void quitSignalNeverWaitsForAClick_data() { quitSignal_data(); }
    void quitSignalNeverWaitsForAClick() {
        QFETCH(int, signal);
        // The file's name leads under a regular file, where not even root can create it.
        writeFile(config_.filePath(QStringLiteral("file")), "x");
        QVERIFY(
            QFile::link(config_.filePath(QStringLiteral("file/Folder Backup")), preferencesPath()));
        QByteArray errors;
        QCOMPARE(runAndSignal(signal, &errors), 0);
        QVERIFY2(errors.contains("The preferences file could not be created.\n"),
                 errors.constData());
    }

    // A hand-edited file is read at launch and written back in the program's own form, two
    // launches in a row.
    void handEditedFileIsReadBack() {
        writeFile(preferencesPath(),
                  "# mine\nAFTERACTION = 3.7\nLASTBACKUP =   x  \nDESTINATION = /tmp/a = b.dmg\n"
                  "UNKNOWN = 1\nCHECKFORUPDATE = False");
        const QStringList expected{"SOURCE = ", "DESTINATION = /tmp/a = b.dmg", "AFTERACTION = 3",
                                   "LASTBACKUP = x", "CHECKFORUPDATE = False"};
        for (int signal : {SIGTERM, SIGINT}) {
            QCOMPARE(runAndSignal(signal), 0);
            const QStringList lines = preferenceLines();
            QCOMPARE(lines.size(), 9);
            QCOMPARE(lines.mid(4), expected);
        }
    }

    // A quit while the update check still waits for its host ends the program at once, well
    // before the request's own 10-second time-out, cleanly, and with the settings saved.
    void quitWhileCheckingForUpdate() {
        HttpTestServer host(HttpTestServer::Way::Silent, {}, QHostAddress(localUpdateServer.host()),
                            quint16(localUpdateServer.port()));
        QVERIFY2(host.isListening(), qPrintable(host.errorString()));
        // This copy lives in the test bundle, whose name its preferences file takes.
        const QString preferences = config_.filePath(QStringLiteral("Test Bundle"));
        writeFile(preferences, "CHECKFORUPDATE = True\n");
        QProcess process;
        prepare(process);
        const auto stopLeftover = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished();
        });
        process.start(localUpdateExecutable, {});
        QVERIFY(process.waitForStarted(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!host.request.isEmpty() || process.state() != QProcess::Running,
                                 60000);
        QCOMPARE(host.request.left(32), "GET /testbundle/version.txt HTTP");
        QElapsedTimer pending;
        pending.start();
        QVERIFY(catchesQuitSignals(process.processId()));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(60000));
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(pending.elapsed() < 5000, QByteArray::number(pending.elapsed()).constData());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(!errors.contains("QThread"), errors.constData());
        QVERIFY(contentOf(preferences).contains("\nCHECKFORUPDATE = True\n"));
    }
};

QTEST_GUILESS_MAIN(BundleTest)
#include "tst_bundle.moc"
