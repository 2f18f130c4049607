#include "update/CheckForUpdateThread.h"

#include "app/App.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "platform/URLConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

CheckForUpdateThread::CheckForUpdateThread(const QUrl& server, QObject* parent)
    : QThread(parent)
    , server_(server) {
    // Waiting out the request's time-out would hold up the quit; the settings are saved only
    // after the event loop has ended.
    Guard::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                   [this] { stop(); });
}

CheckForUpdateThread::~CheckForUpdateThread() {
    stop();
}

void CheckForUpdateThread::stop() {
    requestInterruption();
    // Ends the event loop the thread is waiting in, or the next one it starts.
    quit();
    wait();
}

QUrl CheckForUpdateThread::requestUrl(const QUrl& server, const QString& applicationName) {
    const QString pathName = QString(applicationName).remove(QLatin1Char(' ')).toLower();
    QUrl url = server;
    // Decoded mode: a '#', '?' or '%' in the name is part of the path, not of the URL's syntax.
    url.setPath(QLatin1Char('/') + pathName + QStringLiteral("/version.txt"), QUrl::DecodedMode);
    return url;
}

bool CheckForUpdateThread::announcesNewerVersion(const QString& body,
                                                 const QString& applicationName,
                                                 const QString& runningVersion) {
    const bool trusted = body.contains(applicationName, Qt::CaseInsensitive);
    return trusted && !body.contains(runningVersion);
}

void CheckForUpdateThread::run() {
    Guard::guarded([this] { Run(); });
}

void CheckForUpdateThread::Run() {
    URLConnection connection;
    connection.setRequestHeader("User-Agent", App::getName());
    const std::optional<QString> body =
        connection.get(requestUrl(server_, App::getName()), timeout);
    if (!body || !announcesNewerVersion(*body, App::getName(), App::version()))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { Guard::guarded(UserInterfaceUpdate); },
        Qt::QueuedConnection);
    pause(std::chrono::milliseconds(1000));
}

void CheckForUpdateThread::pause(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    // stop() ends this loop early, as it ends a pending request.
    if (!isInterruptionRequested())
        loop.exec();
}

void CheckForUpdateThread::UserInterfaceUpdate() {
    App::instance()->displayMessage(Localization::replacePlaceholder(
        NewVersionAvailableMessage(), u"%APPLICATIONNAME%", App::getName()));
}

QString CheckForUpdateThread::NewVersionAvailableMessage() {
    return Localization::text("CheckForUpdateThread.NewVersionAvailableMessage",
                              QStringLiteral("Update notification\r"
                                             "\r"
                                             "A new version of %APPLICATIONNAME% is available "
                                             "online.\r"
                                             "You can download it right now from our website."));
}
