#include "platform/SingleInstance.h"

#include "platform/Guard.h"
#include "platform/HomeFolder.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QtEndian>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int connectTimeout = 2000;  // ms
constexpr int confirmTimeout = 10000; // ms; the running instance answers from its event loop
constexpr int lockTimeout = 10000;    // ms; two launches at once decide one after the other
// A message is bounded before anything is made for it: a peer announcing more is dropped.
constexpr quint32 largestPathCount = 65536;
constexpr quint32 largestPathBytes = 4096 * sizeof(char16_t); // PATH_MAX characters in UTF-16
constexpr qint64 largestMessage = 16 * 1024 * 1024;
constexpr quint32 nullString = 0xFFFFFFFF;
constexpr char confirmation = 'k';
constexpr QDataStream::Version wireVersion = QDataStream::Qt_6_0;

QString userId() {
#ifdef Q_OS_UNIX
    return QString::number(::getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

// "Folder Backup" -> "folder-backup": safe in a file name.
QString socketBaseName(const QString& applicationName) {
    QString base;
    for (const QChar c : applicationName.toLower())
        base += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('-');
    return base + QLatin1Char('-') + userId();
}

#ifdef Q_OS_UNIX
// The permission bits of a folder this user owns; none for anything else, a link included (someone
// else could turn it).
std::optional<mode_t> ownFolderMode(const QByteArray& path) {
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid())
        return std::nullopt;
    return status.st_mode & 0777;
}

// A folder that only this user owns and can enter.
bool isPrivateFolder(const QByteArray& path) {
    return ownFolderMode(path) == mode_t(0700);
}
#endif

#ifdef Q_OS_UNIX
// The user's cache folder, $XDG_CACHE_HOME or ~/.cache, created when missing.
QString cacheFolder() {
    QString folder = qEnvironmentVariable("XDG_CACHE_HOME");
    // The XDG rules ignore a relative path here.
    if (!QDir::isAbsolutePath(folder))
        folder = HomeFolder::path() + QStringLiteral("/.cache");
    QDir().mkpath(folder);
    return folder;
}
#endif

// Where the socket and its lock lie: $XDG_RUNTIME_DIR when it is private to the user, otherwise
// a private folder of our own in the user's cache folder. Never a folder in a shared place such
// as the temp folder: another user could make or hold it first. Nothing when no private folder
// can be had: one that others can enter or that someone else made could hand this user's paths
// to them.
QString socketFolder(const QString& baseName) {
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(QFile::encodeName(runtime)))
        return runtime;
    const QString own = QDir(cacheFolder()).filePath(baseName);
    const QByteArray native = QFile::encodeName(own);
    ::mkdir(native.constData(), 0700);
    // Ours but opened up (a umask, a hand): close it again.
    if (ownFolderMode(native))
        ::chmod(native.constData(), 0700);
    return isPrivateFolder(native) ? own : QString();
#else
    Q_UNUSED(baseName);
    return QDir::tempPath();
#endif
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

// Someone else's socket is neither used nor removed.
bool ownedByOthers(const QString& path) {
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    return info.exists() && info.ownerId() != ::getuid();
#else
    Q_UNUSED(path);
    return false;
#endif
}

} // namespace

SingleInstance::SingleInstance(const QString& applicationName, QObject* parent)
    : QObject(parent)
    , path_(socketPath(applicationName)) {}

SingleInstance::~SingleInstance() {
    stop();
}

QString SingleInstance::socketPath(const QString& applicationName) {
    const QString baseName = socketBaseName(applicationName);
    const QString folder = socketFolder(baseName);
    if (folder.isEmpty())
        return {};
    return QDir(folder).filePath(baseName + QStringLiteral(".socket"));
}

QByteArray SingleInstance::encode(const QStringList& paths) {
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(wireVersion);
    out << paths;
    return message;
}

SingleInstance::Role SingleInstance::start(const QStringList& paths) {
    if (path_.isEmpty() || ownedByOthers(path_))
        return Role::Primary;
    // Without the lock two launches at the same moment could both find nobody and both listen.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(lockTimeout);
    switch (deliver(paths)) {
    case Delivery::Delivered:
        return Role::HandedOff;
    case Delivery::Unconfirmed:
        return Role::Unanswered;
    case Delivery::NobodyListens:
        break;
    }
    if (locked)
        listen();
    return Role::Primary;
}

SingleInstance::Delivery SingleInstance::deliver(const QStringList& paths) const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(connectTimeout))
        return Delivery::NobodyListens;
    socket.write(encode(paths));
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(confirmTimeout))
            return Delivery::Unconfirmed;
    if (!socket.waitForReadyRead(confirmTimeout))
        // An instance that closes without a word was quitting: this launch carries on alone.
        return socket.state() == QLocalSocket::UnconnectedState ? Delivery::NobodyListens
                                                                : Delivery::Unconfirmed;
    return socket.read(1) == QByteArray(1, confirmation) ? Delivery::Delivered
                                                         : Delivery::Unconfirmed;
}

bool SingleInstance::listen() {
    // Connecting failed, so a socket file still there was left by an instance that crashed.
    QLocalServer::removeServer(path_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // The program runs all the same, only without taking over later launches.
        delete server_;
        server_ = nullptr;
        return false;
    }
    Guard::connect(server_, &QLocalServer::newConnection, this, [this] { acceptConnections(); });
    return true;
}

void SingleInstance::stop() {
    if (!server_)
        return;
    server_->close();
    delete server_;
    server_ = nullptr;
}

bool SingleInstance::isListening() const {
    return server_ && server_->isListening();
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        Guard::connect(socket, &QLocalSocket::readyRead, socket,
                       [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->bytesAvailable() > largestMessage) {
        socket->abort();
        return;
    }
    QDataStream in(socket);
    in.setVersion(wireVersion);
    in.startTransaction();
    QStringList paths;
    switch (readPaths(in, paths)) {
    case Reading::Refused:
        socket->abort();
        return;
    case Reading::Incomplete:
        // Wait for the rest; what was read so far is read again with it.
        in.rollbackTransaction();
        return;
    case Reading::Complete:
        in.commitTransaction();
        break;
    }
    // Confirm first: what the paths set off may show an alert and hold this loop for a while.
    socket->write(QByteArray(1, confirmation));
    socket->flush();
    socket->disconnectFromServer();
    emit pathsReceived(paths);
}
