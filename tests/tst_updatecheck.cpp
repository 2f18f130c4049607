// The check for a newer version against a real HTTP server on this machine: whether it asks,
// what it asks, what each published text leads to, failed requests, a host that drips or
// floods its answer, and quitting while the check is under way.
#include "app/App.h"
#include "platform/URLConnection.h"
#include "settings/PreferencesModule.h"
#include "support/HttpTestServer.h"
#include "support/RecordingUi.h"
#include "update/CheckForUpdateModule.h"
#include "update/CheckForUpdateThread.h"

#include <QNetworkReply>
#include <QThread>
#include <QtTest>
#include <memory>

namespace {

const QString notification = QStringLiteral(
    "Update notification\r\rA new version of Test Bundle is available online.\rYou can download "
    "it right now from our website.");

QByteArray withStatus(const QByteArray& status, const QByteArray& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray ok(const QByteArray& body) {
    return withStatus("200 OK", body);
}

// Records on which thread each alert is shown.
class ThreadRecordingUi : public RecordingUi {
public:
    void showAlert(const QString& text) override {
        alertThreads.append(QThread::currentThread());
        RecordingUi::showAlert(text);
    }
    QList<QThread*> alertThreads;
};

// Quits the way the program does, and returns once the event loop has ended.
int quitThroughTheEventLoop() {
    QTimer::singleShot(0, qApp, [] { App::instance()->quitApplication(); });
    return QCoreApplication::exec();
}

} // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ThreadRecordingUi> ui_;
    std::unique_ptr<App> app_;

    std::unique_ptr<CheckForUpdateThread> startCheck(const QUrl& server) {
        auto thread = std::make_unique<CheckForUpdateThread>(server);
        thread->start();
        return thread;
    }

    // Waits until the check has shown something or ended, then ends it and hands over what it
    // left for the main thread.
    void awaitOutcome(CheckForUpdateThread& thread) {
        QTRY_VERIFY_WITH_TIMEOUT(!ui_->alerts.isEmpty() || thread.isFinished(), 20000);
        thread.stop();
        QCoreApplication::processEvents();
    }

private slots:
    void init() {
        ui_ = std::make_unique<ThreadRecordingUi>();
        app_ = std::make_unique<App>();
    }

    void cleanup() {
        qDeleteAll(qApp->findChildren<CheckForUpdateThread*>());
        app_.reset();
        ui_.reset();
    }

    void settingDecidesWhetherToAsk_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("off: no connection at all") << false;
        QTest::newRow("on: one request") << true;
    }

    void settingDecidesWhetherToAsk() {
        QFETCH(bool, enabled);
        HttpTestServer server(HttpTestServer::Way::Answer, ok("Test Bundle 8.0"));
        QVERIFY(server.isListening());
        CheckForUpdateModule::setUpdateServer(server.url());
        PreferencesModule::checkForUpdate_ = enabled;
        CheckForUpdateModule::checkForUpdate();
        QCOMPARE(qApp->findChildren<CheckForUpdateThread*>().size(), enabled ? 1 : 0);
        // The thread takes itself away when done.
        QTRY_VERIFY(qApp->findChildren<CheckForUpdateThread*>().isEmpty());
        QCOMPARE(server.connections, enabled ? 1 : 0);
        QCOMPARE(ui_->alerts, QStringList());
    }

    void requestUrl_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("blanks go, lower case") << "My Backup App"
                                               << "/mybackupapp/version.txt";
        QTest::newRow("other white space stays") << "My\tApp"
                                                 << "/my\tapp/version.txt";
        QTest::newRow("URL syntax in the name is path") << "A#B?C%41"
                                                        << "/a#b?c%41/version.txt";
    }

    void requestUrl() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        const QUrl url =
            CheckForUpdateThread::requestUrl(QUrl(QStringLiteral("http://update.host")), name);
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QCOMPARE(url.host(), QStringLiteral("update.host"));
        QCOMPARE(url.port(), -1);
        QCOMPARE(url.path(QUrl::FullyDecoded), path);
        QVERIFY(!url.hasQuery() && !url.hasFragment());
    }

    // What the host receives: the application is "Test Bundle" here.
    void request() {
        HttpTestServer server(HttpTestServer::Way::Answer, ok("Test Bundle 8.0"));
        const auto thread = startCheck(server.url());
        awaitOutcome(*thread);
        QCOMPARE(server.connections, 1);
        const QList<QByteArray> lines = server.request.split('\n');
        QCOMPARE(lines.first(), "GET /testbundle/version.txt HTTP/1.1\r");
        QVERIFY2(lines.contains("User-Agent: Test Bundle\r"), server.request.constData());
        QVERIFY2(lines.contains("Host: " + server.url().authority().toUtf8() + "\r"),
                 server.request.constData());
    }

    void publishedText_data() {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("holds 8.0") << ok("Test Bundle 8.0") << false;
        QTest::newRow("only 8.1") << ok("Test Bundle 8.1") << true;
        QTest::newRow("only 7.9, older") << ok("Test Bundle 7.9") << true;
        QTest::newRow("18.0 holds 8.0") << ok("Test Bundle 18.0") << false;
        QTest::newRow("8.01 holds 8.0") << ok("Test Bundle 8.01") << false;
        QTest::newRow("8.1 without the name") << ok("Other App 8.1") << false;
        QTest::newRow("name without its blank") << ok("TestBundle 8.1") << false;
        QTest::newRow("name in other letter case") << ok("TEST BUNDLE 9.0") << true;
        QTest::newRow("error page naming the application")
            << withStatus("404 Not Found", "<h1>Test Bundle: no such page</h1>") << true;
        QTest::newRow("error page without the name")
            << withStatus("404 Not Found", "<h1>No such page</h1>") << false;
        QTest::newRow("empty body") << ok("") << false;
        QTest::newRow("body ended by closing")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\nTest Bundle 9.0") << true;
        // Followed, it would end refused: port 1 has no server.
        QTest::newRow("redirection not followed")
            << QByteArray("HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:1/\r\n"
                          "Content-Length: 15\r\n\r\nTest Bundle 9.0")
            << true;
    }

    void publishedText() {
        QFETCH(QByteArray, response);
        QFETCH(bool, notifies);
        HttpTestServer server(HttpTestServer::Way::Answer, response);
        const auto thread = startCheck(server.url());
        awaitOutcome(*thread);
        QCOMPARE(ui_->alerts, notifies ? QStringList{notification} : QStringList());
        QCOMPARE(ui_->alerts.join(QString()).count(QLatin1Char('\r')), notifies ? 3 : 0);
        for (QThread* shownOn : ui_->alertThreads)
            QCOMPARE(shownOn, qApp->thread());
        QCOMPARE(server.connections, 1);
    }

    // The hand-off alone, as the main thread runs it: the alert with its beep and activation.
    void notificationText() {
        CheckForUpdateThread::UserInterfaceUpdate();
        QCOMPARE(ui_->alerts, QStringList{notification});
        QCOMPARE(ui_->beeps, 1);
        QCOMPARE(ui_->activations, 1);
    }

    void failedRequest_data() {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QList<int>>("errorNumbers");
        const int timedOut = QNetworkReply::TimeoutError;
        QTest::newRow("refused connection")
            << QByteArray() << "" << QList<int>{QNetworkReply::ConnectionRefusedError};
        // A resolver that cannot be reached at all makes it a time-out.
        QTest::newRow("host name that does not resolve")
            << QByteArray() << "update.folder-backup.invalid"
            << QList<int>{QNetworkReply::HostNotFoundError, timedOut};
        QTest::newRow("body cut off")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nTest Bundle 9.0") << ""
            << QList<int>{QNetworkReply::RemoteHostClosedError};
    }

    // Each ends in the report of the unhandled exception, on the main thread, and in no
    // notification; the program runs on.
    void failedRequest() {
        QFETCH(QByteArray, response);
        QFETCH(QString, host);
        QFETCH(QList<int>, errorNumbers);
        HttpTestServer server(HttpTestServer::Way::Answer, response);
        QUrl url = server.url();
        if (!host.isEmpty())
            url.setHost(host);
        // Without a response there is no server at all.
        if (response.isEmpty())
            server.close();
        const auto thread = startCheck(url);
        QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
        QTRY_COMPARE(ui_->alerts.size(), 1);
        const QStringList report = ui_->alerts.first().split(QLatin1Char('\n'));
        QCOMPARE(report.mid(0, 2), (QStringList{"Unhandled exception", "Type: NetworkException"}));
        QVERIFY2(errorNumbers.contains(report.value(2).mid(8).toInt()),
                 qPrintable(report.value(2)));
        QCOMPARE(ui_->alertThreads, QList<QThread*>{qApp->thread()});
    }

    // A host that sends nothing and one that keeps sending a byte now and then are both cut off
    // at the time-out. The two checks run side by side, so the test takes the 10 seconds once.
    void slowHostsAreCutAtTheTimeOut() {
        HttpTestServer silent(HttpTestServer::Way::Silent);
        HttpTestServer dripping(HttpTestServer::Way::Drip,
                                "HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\nTest Bundle 9.0");
        const auto silentCheck = startCheck(silent.url());
        const auto drippingCheck = startCheck(dripping.url());
        QTRY_VERIFY_WITH_TIMEOUT(silentCheck->isFinished() && drippingCheck->isFinished(), 30000);
        QTRY_COMPARE(ui_->alerts.size(), 2);
        const QString timedOut =
            QStringLiteral("Unhandled exception\nType: NetworkException\nNumber: %1\n")
                .arg(int(QNetworkReply::TimeoutError));
        for (const QString& alert : std::as_const(ui_->alerts))
            QVERIFY2(alert.startsWith(timedOut), qPrintable(alert));
        // The dripping host was still sending when it was cut off.
        QVERIFY2(dripping.bytesSent > 50, "the host went silent");
        QTRY_VERIFY(silent.clientGone && dripping.clientGone);
    }

    void hugeBody_data() {
        QTest::addColumn<qint64>("versionAt");
        QTest::addColumn<bool>("notifies");
        QTest::newRow("8.0 the last thing read") << URLConnection::maxBodyBytes - 3 << false;
        QTest::newRow("8.0 just past the bound") << URLConnection::maxBodyBytes << true;
    }

    // A 100 MB body: the check reads its start, closes the connection and tests what came.
    void hugeBody() {
        QFETCH(qint64, versionAt);
        QFETCH(bool, notifies);
        const qint64 length = 100 * 1000 * 1000;
        QByteArray body = "Test Bundle ";
        body += QByteArray(versionAt - body.size(), '.') + "8.0";
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
        HttpTestServer server(HttpTestServer::Way::Flood, head + body);
        server.floodLength = head.size() + length;
        const auto thread = startCheck(server.url());
        awaitOutcome(*thread);
        QCOMPARE(ui_->alerts, notifies ? QStringList{notification} : QStringList());
        QTRY_VERIFY(server.clientGone);
        QVERIFY2(server.bytesSent < length / 4, QByteArray::number(server.bytesSent).constData());
    }

    void quitWhileChecking_data() {
        QTest::addColumn<HttpTestServer::Way>("way");
        QTest::addColumn<int>("alerts");
        QTest::newRow("request pending") << HttpTestServer::Way::Silent << 0;
        QTest::newRow("pause after the notification") << HttpTestServer::Way::Answer << 1;
    }

    // The quit neither waits for the time-out nor leaves the thread running; nothing is
    // reported.
    void quitWhileChecking() {
        QFETCH(HttpTestServer::Way, way);
        QFETCH(int, alerts);
        HttpTestServer server(way, ok("Test Bundle 9.0"));
        CheckForUpdateModule::setUpdateServer(server.url());
        PreferencesModule::checkForUpdate_ = true;
        CheckForUpdateModule::checkForUpdate();
        QTRY_VERIFY(!server.request.isEmpty());
        QTRY_COMPARE(ui_->alerts.size(), alerts);
        const QList<CheckForUpdateThread*> threads = qApp->findChildren<CheckForUpdateThread*>();
        QCOMPARE(threads.size(), 1);
        const QPointer<CheckForUpdateThread> thread = threads.first();
        if (way == HttpTestServer::Way::Silent)
            QVERIFY(thread->isRunning());
        QCOMPARE(quitThroughTheEventLoop(), 0);
        QVERIFY(!thread || thread->isFinished());
        QCoreApplication::processEvents();
        QCOMPARE(ui_->alerts.size(), alerts);
    }
};

QTEST_MAIN(UpdateCheckTest)
#include "tst_updatecheck.moc"
