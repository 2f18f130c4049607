#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

// One running instance per user and application, as the system keeps it on macOS: a later
// launch hands the items it was asked to open to the running instance over a local socket and
// ends. The socket lives in a folder only the user owns and can enter ($XDG_RUNTIME_DIR, or a
// folder of our own in the user's cache folder), named after the application and the user id.
// Beside it lies a lock that the running instance holds for as long as it listens: a socket is
// left over from an instance that has ended only when nobody holds that lock.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,    // this process is the running instance (listening when it could)
        HandedOff,  // a running instance took the paths; this process should end
        Unanswered, // an instance holds the socket but did not confirm the paths
    };

    // A connection that sends nothing for this long is dropped.
    static constexpr std::chrono::milliseconds idleTimeout{5000};
    // What all unfinished messages together may hold: room for one of the largest while another
    // is on its way.
    static constexpr qint64 largestHeldBytes = 32 * 1024 * 1024;
    // Connections served at once; later ones wait in the system's queue.
    static constexpr int largestConnectionCount = 64;

    explicit SingleInstance(const QString& applicationName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands the paths to a running instance or, when none holds the lock, becomes it. A socket
    // left behind by an instance that has ended is replaced.
    Role start(const QStringList& paths);
    // Stops listening; a later launch then starts an instance of its own.
    void stop();
    bool isListening() const;
    // Why this instance, though primary, does not listen; empty when it does.
    QString errorString() const;
    // The bytes held for messages not yet complete, all connections together.
    qint64 heldBytes() const;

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
    QByteArray address() const;
    QString lockPath() const;
    void releaseLock();
    void listen();
    void removeLeftSocket();
    void acceptConnections();
    void resumeAccepting();
    void serve(int descriptor);
    void readFrom(QLocalSocket* connection);
    void keepWithinHeldBytes();
    QList<QLocalSocket*> connections() const;

    QString baseName_;
    QString path_;    // the socket's full path, for messages and the tests
    int folder_ = -1; // the private folder, open; the socket is reached through it
    int lock_ = -1;   // held from the choice to listen until listening stops
    int listener_ = -1;
    quint64 socketFile_ = 0; // the inode of the socket file this instance made
    QSocketNotifier* incoming_ = nullptr;
    QTimer* acceptRetry_ = nullptr;
    QString error_;
};
