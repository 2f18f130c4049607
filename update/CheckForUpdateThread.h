#pragma once

#include <QString>
#include <QThread>
#include <QUrl>
#include <chrono>

// Asks the update host, on a thread of its own, for the published version text, and tells the
// user on the main thread when that text names this application but not the running version.
class CheckForUpdateThread : public QThread {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds timeout{10};

    // The check will ask the host of this server URL ("http://host" or "http://host:port").
    // Quitting the application stops a check still under way.
    explicit CheckForUpdateThread(const QUrl& server, QObject* parent = nullptr);
    // Stops the check and waits for its thread, which then ends at once.
    ~CheckForUpdateThread() override;

    // Cuts a pending request or the pause after the hand-off short; the thread ends silently.
    // Safe to call from the main thread at any time, also once the thread has ended.
    void stop();

    // The request's address: "/", the name without blanks in lower case, "/version.txt".
    static QUrl requestUrl(const QUrl& server, const QString& applicationName);
    // Whether a published text names the application (letter case ignored) and lacks the
    // running version's text, anywhere in it.
    static bool announcesNewerVersion(const QString& body, const QString& applicationName,
                                      const QString& runningVersion);

    // The hand-off on the main thread: shows the notification.
    static void UserInterfaceUpdate();
    static QString NewVersionAvailableMessage();

protected:
    void run() override;

private:
    void Run();
    // Sleeps without holding up a quit.
    void pause(std::chrono::milliseconds duration);

    const QUrl server_;
};
