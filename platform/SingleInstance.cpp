#include "platform/SingleInstance.h"

#include "platform/Guard.h"
#include "platform/HomeFolder.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int connectTimeout = 2000;  // ms
constexpr int confirmTimeout = 10000; // ms; the running instance answers from its event loop
// How long a launch waits for the instance that holds the lock to answer: two launches at once
// decide one after the other, and the first of them may still be starting.
constexpr int decisionTimeout = 10000; // ms
constexpr int retryInterval = 50;      // ms
// Out of descriptors: accepting pauses this long, while idle connections are dropped.
constexpr int acceptPause = 200; // ms
// A message is bounded before anything is made for it: a peer announcing more is dropped.
constexpr quint32 largestPathCount = 65536;
constexpr quint32 largestPathBytes = 4096 * sizeof(char16_t); // PATH_MAX characters in UTF-16
constexpr qint64 largestMessage = 16 * 1024 * 1024;
constexpr quint32 nullString = 0xFFFFFFFF;
constexpr char confirmation = 'k';
constexpr QDataStream::Version wireVersion = QDataStream::Qt_6_0;

// "Folder Backup" -> "folder-backup-1000": safe in a file name, one per user.
QString socketBaseName(const QString& applicationName) {
    QString base;
    for (const QChar c : applicationName.toLower())
        base += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('-');
    return base + QLatin1Char('-') + QString::number(::getuid());
}

QString socketName(const QString& baseName) {
    return baseName + QStringLiteral(".socket");
}

QString lockName(const QString& baseName) {
    return baseName + QStringLiteral(".lock");
}

QString systemError(const QString& path) {
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Opens a folder that this user owns; a link is refused, since someone else could turn it.
// Opened up (a umask, a hand), it is closed again when asked. -1 unless the folder is then
// private: owned by this user, who alone can enter it.
int openPrivateFolder(const QString& path, bool closeAgain) {
    const int folder = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    struct stat status {};
    if (::fstat(folder, &status) == 0 && status.st_uid == ::getuid() &&
        (status.st_mode & 0777) != 0700 && closeAgain)
        ::fchmod(folder, 0700);
    if (::fstat(folder, &status) != 0 || status.st_uid != ::getuid() ||
        (status.st_mode & 0777) != 0700) {
        ::close(folder);
        return -1;
    }
    return folder;
}

// The user's cache folder, $XDG_CACHE_HOME or ~/.cache, created when missing.
QString cacheFolder() {
    QString folder = qEnvironmentVariable("XDG_CACHE_HOME");
    // The XDG rules ignore a relative path here.
    if (!QDir::isAbsolutePath(folder))
        folder = HomeFolder::path() + QStringLiteral("/.cache");
    QDir().mkpath(folder);
    return folder;
}

// Where the socket and its lock lie, opened: $XDG_RUNTIME_DIR when it is private to the user,
// otherwise a private folder of our own in the user's cache folder. Never a folder in a shared
// place such as the temp folder: another user could make or hold it first. -1 when no private
// folder can be had: one that others can enter or that someone else made could hand this
// user's paths to them.
int openSocketFolder(const QString& baseName, QString& path) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime)) {
        const int folder = openPrivateFolder(runtime, false);
        if (folder >= 0) {
            path = runtime;
            return folder;
        }
    }
    const QString own = QDir(cacheFolder()).filePath(baseName);
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    const int folder = openPrivateFolder(own, true);
    if (folder >= 0)
        path = own;
    return folder;
}

enum class Reading { Complete, Incomplete, Refused };

// One message as encode() writes it, QDataStream's form of a QStringList: the number of paths,
// then each path as its length in bytes and its UTF-16 code units, big-endian. Every number is
// checked before anything is allocated for it.
Reading readPaths(QDataStream& in, QStringList& paths) {
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return Reading::Incomplete;
    if (count > largestPathCount)
        return Reading::Refused;
    for (quint32 index = 0; index < count; ++index) {
        quint32 bytes = 0;
        in >> bytes;
        if (in.status() != QDataStream::Ok)
            return Reading::Incomplete;
        if (bytes == nullString) {
            paths.append(QString());
            continue;
        }
        if (bytes > largestPathBytes || bytes % sizeof(char16_t) != 0)
            return Reading::Refused;
        QString path(qsizetype(bytes / sizeof(char16_t)), Qt::Uninitialized);
        if (in.readRawData(reinterpret_cast<char*>(path.data()), int(bytes)) != int(bytes))
            return Reading::Incomplete;
        qFromBigEndian<char16_t>(path.constData(), path.size(), path.data());
        paths.append(path);
    }
    return Reading::Complete;
}

// Binds the socket to the address and listens; errno tells why not.
bool bindListening(int socket, const QByteArray& address) {
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    if (size_t(address.size()) >= sizeof(socketAddress.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(socketAddress.sun_path, address.constData(), size_t(address.size()));
    // The socket file takes its permissions from the socket: the user's alone, whatever the
    // umask, though the folder already keeps others out.
    ::fchmod(socket, 0600);
    return ::bind(socket, reinterpret_cast<const sockaddr*>(&socketAddress),
                  sizeof(socketAddress)) == 0 &&
           ::listen(socket, SOMAXCONN) == 0;
}

void drop(QLocalSocket* connection) {
    connection->abort();
    connection->deleteLater();
}

} // namespace

SingleInstance::SingleInstance(const QString& applicationName, QObject* parent)
    : QObject(parent)
    , baseName_(socketBaseName(applicationName)) {
    QString folder;
    folder_ = openSocketFolder(baseName_, folder);
    if (folder_ < 0)
        error_ = QStringLiteral("no folder of this user's alone can hold its socket");
    else
        path_ = QDir(folder).filePath(socketName(baseName_));
}

SingleInstance::~SingleInstance() {
    stop();
    releaseLock();
    if (folder_ >= 0)
        ::close(folder_);
}

QString SingleInstance::socketPath(const QString& applicationName) {
    return SingleInstance(applicationName).path_;
}

QByteArray SingleInstance::encode(const QStringList& paths) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(wireVersion);
    out << paths;
    return message;
}

// The socket named through the open folder: short whatever the folder's own path, which may be
// longer than a socket address holds.
QByteArray SingleInstance::address() const {
    return QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(folder_) + '/' +
           QFile::encodeName(socketName(baseName_));
}

SingleInstance::Role SingleInstance::start(const QStringList& paths) {
    if (folder_ < 0)
        return Role::Primary;
    struct stat status {};
    const QByteArray socket = QFile::encodeName(socketName(baseName_));
    // Someone else's socket is neither used nor removed.
    if (::fstatat(folder_, socket.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_uid != ::getuid()) {
        error_ = path_ + QStringLiteral(": belongs to another user");
        return Role::Primary;
    }
    const QByteArray lock = QFile::encodeName(lockName(baseName_));
    lock_ = ::openat(folder_, lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_ < 0) {
        error_ = systemError(lockPath());
        return Role::Primary;
    }
    // Whoever holds the lock is the running instance, or is about to be: it is asked until it
    // answers, or until it ends and the lock is free.
    const QDeadlineTimer deadline(decisionTimeout);
    for (;;) {
        if (::flock(lock_, LOCK_EX | LOCK_NB) == 0) {
            listen();
            return Role::Primary;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error_ = systemError(lockPath());
            releaseLock();
            return Role::Primary;
        }
        switch (deliver(paths)) {
        case Delivery::Delivered:
            releaseLock();
            return Role::HandedOff;
        case Delivery::Unconfirmed:
            releaseLock();
            return Role::Unanswered;
        case Delivery::NobodyListens:
            break;
        }
        if (deadline.hasExpired()) {
            releaseLock();
            return Role::Unanswered;
        }
        QThread::msleep(retryInterval);
    }
}

QString SingleInstance::lockPath() const {
    return QDir(QFileInfo(path_).path()).filePath(lockName(baseName_));
}

void SingleInstance::releaseLock() {
    if (lock_ < 0)
        return;
    ::close(lock_);
    lock_ = -1;
}

SingleInstance::Delivery SingleInstance::deliver(const QStringList& paths) const {
    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(address()));
    if (!socket.waitForConnected(connectTimeout))
        return Delivery::NobodyListens;
    socket.write(encode(paths));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(confirmTimeout))
            return Delivery::Unconfirmed;
    if (!socket.waitForReadyRead(confirmTimeout))
        // An instance that closes without a word was quitting or dropped us: ask again.
        return socket.state() == QLocalSocket::UnconnectedState ? Delivery::NobodyListens
                                                                : Delivery::Unconfirmed;
    return socket.read(1) == QByteArray(1, confirmation) ? Delivery::Delivered
                                                         : Delivery::Unconfirmed;
}

void SingleInstance::listen() {
    removeLeftSocket();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || !bindListening(listener_, address())) {
        // The program runs all the same, only without taking over later launches.
        error_ = systemError(path_);
        stop();
        releaseLock();
        return;
    }
    struct stat status {};
    if (::fstatat(folder_, QFile::encodeName(socketName(baseName_)).constData(), &status,
                  AT_SYMLINK_NOFOLLOW) == 0)
        socketFile_ = status.st_ino;
    incoming_ = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
    Guard::connect(incoming_, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    acceptRetry_ = new QTimer(this);
    acceptRetry_->setSingleShot(true);
    acceptRetry_->setInterval(acceptPause);
    Guard::connect(acceptRetry_, &QTimer::timeout, this, [this] { resumeAccepting(); });
    error_.clear();
}

// The lock is ours, so no instance runs: a socket of ours at the name was left by one that
// ended without removing it. Anything else there stays, and listening fails.
void SingleInstance::removeLeftSocket() {
    const QByteArray name = QFile::encodeName(socketName(baseName_));
    struct stat status {};
    if (::fstatat(folder_, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(status.st_mode) && status.st_uid == ::getuid())
        ::unlinkat(folder_, name.constData(), 0);
}

void SingleInstance::stop() {
    delete incoming_;
    incoming_ = nullptr;
    delete acceptRetry_;
    acceptRetry_ = nullptr;
    if (listener_ < 0)
        return;
    // The socket goes before the lock: a launch that takes the lock next finds no socket of ours.
    const QByteArray name = QFile::encodeName(socketName(baseName_));
    struct stat status {};
    if (socketFile_ != 0 &&
        ::fstatat(folder_, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_ino == socketFile_)
        ::unlinkat(folder_, name.constData(), 0);
    socketFile_ = 0;
    ::close(listener_);
    listener_ = -1;
    qDeleteAll(connections());
    releaseLock();
}

bool SingleInstance::isListening() const {
    return listener_ >= 0 && incoming_;
}

QString SingleInstance::errorString() const {
    return error_;
}

QList<QLocalSocket*> SingleInstance::connections() const {
    return findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly);
}

qint64 SingleInstance::heldBytes() const {
    qint64 held = 0;
    for (const QLocalSocket* connection : connections())
        if (connection->state() != QLocalSocket::UnconnectedState)
            held += connection->bytesAvailable();
    return held;
}

void SingleInstance::acceptConnections() {
    while (connections().size() < largestConnectionCount) {
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            serve(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // Out of descriptors or memory: the socket stays; accepting goes on a little later,
            // once idle connections have gone.
            incoming_->setEnabled(false);
            acceptRetry_->start();
        }
        return;
    }
    // As many as are served at once: the rest wait until one of these ends.
    incoming_->setEnabled(false);
}

void SingleInstance::resumeAccepting() {
    if (incoming_)
        incoming_->setEnabled(true);
}

void SingleInstance::serve(int descriptor) {
    auto* connection = new QLocalSocket(this);
    if (!connection->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete connection;
        return;
    }
    // Past this, a message is too long anyway.
    connection->setReadBufferSize(largestMessage + 1);
    auto* idle = new QTimer(connection);
    idle->setSingleShot(true);
    idle->setInterval(idleTimeout);
    Guard::connect(idle, &QTimer::timeout, connection, [connection] { drop(connection); });
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    Guard::connect(connection, &QObject::destroyed, this, [this] { resumeAccepting(); });
    Guard::connect(connection, &QLocalSocket::readyRead, connection, [this, connection, idle] {
        idle->start();
        readFrom(connection);
    });
    idle->start();
    readFrom(connection);
}

void SingleInstance::readFrom(QLocalSocket* connection) {
    if (connection->bytesAvailable() > largestMessage) {
        drop(connection);
        return;
    }
    QDataStream in(connection);
    in.setVersion(wireVersion);
    in.startTransaction();
    QStringList paths;
    switch (readPaths(in, paths)) {
    case Reading::Refused:
        drop(connection);
        return;
    case Reading::Incomplete:
        // Wait for the rest; what was read so far is read again with it.
        in.rollbackTransaction();
        keepWithinHeldBytes();
        return;
    case Reading::Complete:
        in.commitTransaction();
        break;
    }
    // Confirm first: what the paths set off may show an alert and hold this loop for a while.
    connection->write(QByteArray(1, confirmation));
    connection->flush();
    connection->disconnectFromServer();
    emit pathsReceived(paths);
}

// Unfinished messages together hold no more than largestHeldBytes: while they hold more, the
// connection holding the most goes, which leaves a launch's usual short message alone.
void SingleInstance::keepWithinHeldBytes() {
    qint64 held = heldBytes();
    QList<QLocalSocket*> holders = connections();
    std::sort(holders.begin(), holders.end(), [](QLocalSocket* one, QLocalSocket* other) {
        return one->bytesAvailable() > other->bytesAvailable();
    });
    for (QLocalSocket* connection : holders) {
        if (held <= largestHeldBytes)
            return;
        if (connection->state() == QLocalSocket::UnconnectedState)
            continue;
        held -= connection->bytesAvailable();
        drop(connection);
    }
}
