#include "update/CheckForUpdateModule.h"

#include "settings/PreferencesModule.h"
#include "update/CheckForUpdateThread.h"

#include <QCoreApplication>

namespace {

QUrl& server() {
    static QUrl server(QStringLiteral("http://" FB_UPDATE_HOST));
    return server;
}

} // namespace

namespace CheckForUpdateModule {

void checkForUpdate() {
    if (!PreferencesModule::checkForUpdate_)
        return;
    // The application owns the thread until the thread is done with itself; at quit it is
    // stopped, and whatever is left goes with the application.
    auto* thread = new CheckForUpdateThread(server(), QCoreApplication::instance());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void setUpdateServer(const QUrl& server) {
    ::server() = server;
}

} // namespace CheckForUpdateModule
