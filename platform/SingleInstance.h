#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// One running instance per user and application, as the system keeps it on macOS: a later
// launch hands the items it was asked to open to the running instance over a local socket and
// ends. The socket lives in a folder only the user owns and can enter ($XDG_RUNTIME_DIR, or a
// folder of our own in the user's cache folder), named after the application and the user id.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process is the running instance (listening when it could)
        HandedOff,  // a running instance took the paths; this process should end
        Unanswered, // an instance holds the socket but did not confirm the paths
    };

    explicit SingleInstance(const QString& applicationName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands the paths to a running instance or, when none answers, becomes it. A socket left
    // behind by a crashed instance is replaced.
    Role start(const QStringList& paths);
    // Stops listening; a later launch then starts an instance of its own.
    void stop();
    bool isListening() const;

    // Empty when no private folder can be had; the program then runs without taking over later
    // launches.
    static QString socketPath(const QString& applicationName);

    // The wire format: the paths, each length-prefixed, so any character (a line break too)
    // passes unchanged. Exposed for the tests.
    static QByteArray encode(const QStringList& paths);

signals:
    // Paths that a later launch handed over, in the order it was given them.
    void pathsReceived(const QStringList& paths);

private:
    enum class Delivery { NobodyListens, Delivered, Unconfirmed };
    Delivery deliver(const QStringList& paths) const;
    bool listen();
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QString path_;
    QLocalServer* server_ = nullptr;
};
