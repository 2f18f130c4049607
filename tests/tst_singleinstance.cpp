// One running instance: a later launch hands its items over and ends, in-process and with the
// real program started twice.
#include "platform/SingleInstance.h"
#include "support/TestFiles.h"
#include "support/TestProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QString testName = QStringLiteral("Single Instance Test");

// The address of a socket at the path; nothing when the path is longer than an address holds.
std::optional<sockaddr_un> socketAddress(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(native.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// A socket bound at the path, never listening; -1 when that fails.
int boundSocket(const QString& path) {
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address)
        return -1;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor >= 0 &&
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// A socket file with nobody behind it, as an instance that crashed leaves it.
bool leaveStaleSocket(const QString& path) {
    const int descriptor = boundSocket(path);
    if (descriptor >= 0)
        ::close(descriptor);
    return descriptor >= 0 && QFileInfo::exists(path);
}

// A connection to the socket at the path that sends nothing; -1 when none could be made at once.
int connectedSocket(const QString& path) {
    const std::optional<sockaddr_un> address = socketAddress(path);
    if (!address)
        return -1;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor >= 0 && ::connect(descriptor, reinterpret_cast<const sockaddr*>(&*address),
                                     sizeof(*address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

ino_t inodeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

qsizetype descriptorCount(qint64 pid) {
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

// Environment variables as they were, put back when the test ends.
class SavedEnvironment {
public:
    explicit SavedEnvironment(std::initializer_list<const char*> names) {
        for (const char* name : names)
            saved_.append({name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt});
    }
    ~SavedEnvironment() {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }

private:
    QList<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// The real program's launches in a home folder of their own: their preferences in its config
// folder; their socket in its private runtime folder, or with none, in the cache folder.
class ProgramEnvironment {
public:
    ProgramEnvironment(const QString& home, bool runtimeFolder)
        : home_(home)
        , environment_(QProcessEnvironment::systemEnvironment()) {
        const QString config = makeFolder(QDir(home).filePath(QStringLiteral("config")));
        const QString runtime = makeFolder(QDir(home).filePath(QStringLiteral("run")));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment_.insert(QStringLiteral("HOME"), home);
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment_.remove(QStringLiteral("XDG_CACHE_HOME"));
        if (runtimeFolder)
            environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        else
            environment_.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }

    // Starts the program; its standard error is kept for the test to read.
    void start(QProcess& process, const QStringList& arguments) const {
        launch(process, environment_, QStringLiteral(FB_APP_EXECUTABLE), arguments);
    }

    // Starts the program under strace with these options.
    void startTraced(QProcess& strace, const QStringList& options,
                     const QStringList& arguments) const {
        launch(
            strace, underTracer(environment_), QStringLiteral("strace"),
            QStringList{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null")} +
                options + QStringList{QStringLiteral(FB_APP_EXECUTABLE)} + arguments);
    }

    QString runtimeSocket() const {
        return QDir(home_).filePath(QStringLiteral("run/folder-backup-%1.socket").arg(::getuid()));
    }
    QString preferences() const {
        return QDir(home_).filePath(QStringLiteral("config/Folder Backup"));
    }

private:
    static void launch(QProcess& process, const QProcessEnvironment& environment,
                       const QString& program, const QStringList& arguments) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
    }

    QString home_;
    QProcessEnvironment environment_;
};

// Runs a later launch's hand-off on a thread of its own, since the running instance answers
// from this thread's event loop.
class LaterLaunch {
public:
    explicit LaterLaunch(const QStringList& paths)
        : thread_(QThread::create([this, paths] {
            SingleInstance launch(testName);
            role_ = int(launch.start(paths));
            stillListening_ = launch.isListening();
            done_ = true;
        })) {
        thread_->start();
    }
    ~LaterLaunch() { thread_->wait(); }

    bool done() const { return done_; }
    SingleInstance::Role role() const { return SingleInstance::Role(role_.load()); }
    bool listens() const { return stillListening_; }

private:
    std::atomic<int> role_{-1};
    std::atomic<bool> stillListening_{false};
    std::atomic<bool> done_{false};
    std::unique_ptr<QThread> thread_;
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    // A later launch hands a path over to the running instance, which receives it once.
    static void laterLaunchHandsOver(const QSignalSpy& received) {
        LaterLaunch later({QStringLiteral("/x")});
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 30000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        QCOMPARE(received.count(), 1);
    }

private slots:
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }

    void socketIsTheUsersOwn() {
        QCOMPARE(SingleInstance::socketPath(QStringLiteral("Folder Backup")),
                 runtime_.filePath(QStringLiteral("folder-backup-%1.socket").arg(::getuid())));
    }

    // The socket and its lock lie in a folder that only this user owns and can enter: a private
    // XDG_RUNTIME_DIR, otherwise a folder of the program's own in the user's cache folder, never
    // one in a shared folder. There another user could make or hold it first, take the paths
    // this user opens, or make every launch run as a copy of its own.
    void socketFolderIsPrivate_data() {
        QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR: unset, shared, others, relative
        QTest::addColumn<QString>("cacheHome"); // XDG_CACHE_HOME: set, unset, relative
        // What was there first: none; temp (another user's folder of that name in the temp
        // folder); others (another user's in the cache folder); link; opened (ours, 0777).
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("used"); // false: the launch runs alone
        QTest::newRow("runtime folder unset") << "unset"
                                              << "set"
                                              << "none" << true;
        QTest::newRow("runtime folder shared") << "shared"
                                               << "set"
                                               << "none" << true;
        QTest::newRow("runtime folder of another user") << "others"
                                                        << "set"
                                                        << "none" << true;
        QTest::newRow("runtime folder relative") << "relative"
                                                 << "set"
                                                 << "none" << true;
        QTest::newRow("temp folder planted by another user") << "unset"
                                                             << "set"
                                                             << "temp" << true;
        QTest::newRow("cache folder unset: ~/.cache") << "unset"
                                                      << "unset"
                                                      << "none" << true;
        QTest::newRow("cache folder relative: ~/.cache") << "unset"
                                                         << "relative"
                                                         << "none" << true;
        QTest::newRow("folder held by another user") << "unset"
                                                     << "set"
                                                     << "others" << false;
        QTest::newRow("folder is a link") << "unset"
                                          << "set"
                                          << "link" << false;
        QTest::newRow("own folder opened up is closed again") << "unset"
                                                              << "set"
                                                              << "opened" << true;
    }

    void socketFolderIsPrivate() {
        QFETCH(QString, runtime);
        QFETCH(QString, cacheHome);
        QFETCH(QString, planted);
        QFETCH(bool, used);
        const bool root = ::getuid() == 0;
        if ((runtime == QLatin1String("others") || planted == QLatin1String("temp") ||
             planted == QLatin1String("others")) &&
            !root)
            QSKIP("giving a folder to another user needs root");
        constexpr uid_t otherUser = 65534;

        // A temp folder like /tmp: everybody may create entries in it.
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(::chmod(QFile::encodeName(temp.path()).constData(), 01777) == 0);
        QTemporaryDir other;
        QVERIFY(other.isValid());
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString cache = home.filePath(QStringLiteral("cache"));
        const SavedEnvironment saved{"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qputenv("HOME", QFile::encodeName(home.path()));
        if (runtime == QLatin1String("unset")) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else if (runtime == QLatin1String("relative")) {
            qputenv("XDG_RUNTIME_DIR", "run");
        } else {
            const QByteArray folder = QFile::encodeName(other.path());
            QVERIFY(::chmod(folder.constData(), runtime == QLatin1String("shared") ? 0777 : 0700) ==
                    0);
            if (runtime == QLatin1String("others"))
                QVERIFY(::chown(folder.constData(), otherUser, otherUser) == 0);
            qputenv("XDG_RUNTIME_DIR", folder);
        }
        if (cacheHome == QLatin1String("set"))
            qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        else if (cacheHome == QLatin1String("relative"))
            qputenv("XDG_CACHE_HOME", "cache");
        else
            qunsetenv("XDG_CACHE_HOME");

        const QString folderName = QStringLiteral("single-instance-test-%1").arg(::getuid());
        const QString expectedFolder =
            (cacheHome == QLatin1String("set") ? cache : home.filePath(QStringLiteral(".cache"))) +
            QLatin1Char('/') + folderName;
        const QByteArray expected = QFile::encodeName(expectedFolder);
        const QString tempFolder = temp.filePath(folderName);
        if (planted == QLatin1String("temp")) {
            QVERIFY(::mkdir(QFile::encodeName(tempFolder).constData(), 0777) == 0);
            QVERIFY(::chown(QFile::encodeName(tempFolder).constData(), otherUser, otherUser) == 0);
        } else if (planted != QLatin1String("none")) {
            QVERIFY(QDir().mkpath(QFileInfo(expectedFolder).path()));
        }
        if (planted == QLatin1String("others") || planted == QLatin1String("opened")) {
            QVERIFY(::mkdir(expected.constData(), 0777) == 0);
            QVERIFY(::chmod(expected.constData(), 0777) == 0);
            if (planted == QLatin1String("others"))
                QVERIFY(::chown(expected.constData(), otherUser, otherUser) == 0);
        } else if (planted == QLatin1String("link")) {
            QVERIFY(::chmod(QFile::encodeName(other.path()).constData(), 0700) == 0);
            QVERIFY(QFile::link(other.path(), expectedFolder));
        }

        const QString path = SingleInstance::socketPath(testName);
        SingleInstance instance(testName);
        QCOMPARE(instance.start({QStringLiteral("/private")}), SingleInstance::Role::Primary);
        // The temp folder is never looked at.
        QCOMPARE(QFileInfo::exists(tempFolder), planted == QLatin1String("temp"));
        if (!used) {
            // Nowhere safe to meet: this launch runs alone rather than use that folder.
            QCOMPARE(path, QString());
            QVERIFY(!instance.isListening());
            QVERIFY(QDir(expectedFolder).isEmpty());
            QVERIFY(QDir(other.path()).isEmpty());
            return;
        }
        QCOMPARE(QFileInfo(path).absolutePath(), expectedFolder);
        struct stat status {};
        QCOMPARE(::lstat(expected.constData(), &status), 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, ::getuid());
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        QVERIFY(instance.isListening());
        QVERIFY(QFileInfo::exists(path));
    }

    void firstLaunchListensAndStopRemovesTheSocket() {
        SingleInstance first(testName);
        QCOMPARE(first.start({QStringLiteral("/somewhere")}), SingleInstance::Role::Primary);
        QVERIFY(first.isListening());
        QVERIFY(QFileInfo::exists(SingleInstance::socketPath(testName)));
        // Whatever the umask, the socket is the user's alone.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(SingleInstance::socketPath(testName)).permissions() & others,
                 QFile::Permissions());
        first.stop();
        QVERIFY(!QFileInfo::exists(SingleInstance::socketPath(testName)));
    }

    void laterLaunchHandsItsPathsOver_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("none") << QStringList{};
        QTest::newRow("one") << QStringList{"/home/user/Photos"};
        QTest::newRow("awkward characters")
            << QStringList{"/tmp/a b/'single' \"double\" $HOME `id` back\\slash",
                           QString::fromUtf8("/tmp/\xc3\xbcnic\xc3\xb8"
                                             "de/\xe6\x97\xa5\xe6\x9c\xac"),
                           "/tmp/line\nbreak/and\r\nmore", "/tmp/trailing blank "};
        // How a launch carries the bytes of a name that is not UTF-8: lone surrogates.
        QTest::newRow("stray bytes") << QStringList{QStringLiteral("/tmp/bad") + QChar(0xDCFF) +
                                                    QChar(0xDC80) + QStringLiteral("name")};
        QTest::newRow("many") << QStringList(200, QStringLiteral("/a/long/path/") +
                                                      QString(200, QLatin1Char('x')));
    }
    void laterLaunchHandsItsPathsOver() {
        QFETCH(QStringList, paths);
        SingleInstance running(testName);
        QCOMPARE(running.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&running, &SingleInstance::pathsReceived);
        {
            LaterLaunch later(paths);
            QTRY_VERIFY(later.done());
            QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
            QVERIFY(!later.listens());
        }
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), paths);
        QVERIFY(running.isListening());
    }

    // A peer that announces more than a launch ever sends is dropped before anything is made
    // for it; the running instance goes on taking later launches.
    void oversizedMessageIsDropped_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("four billion paths") << QByteArray::fromHex("fffffffe");
        QTest::newRow("one path more than the bound") << QByteArray::fromHex("00010001");
        QTest::newRow("a path of four gigabytes") << QByteArray::fromHex("00000001fffffff0");
        QTest::newRow("a path longer than the system allows")
            << QByteArray::fromHex("0000000100002002");
        QTest::newRow("half a character") << QByteArray::fromHex("0000000100000003414243");
    }
    void oversizedMessageIsDropped() {
        QFETCH(QByteArray, message);
        SingleInstance running(testName);
        QCOMPARE(running.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&running, &SingleInstance::pathsReceived);
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath(testName));
        QVERIFY(peer.waitForConnected(5000));
        peer.write(message);
        QVERIFY(peer.flush());
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(received.count(), 0);

        laterLaunchHandsOver(received);
    }

    void socketLeftByACrashIsTakenOver() {
        const QString path = SingleInstance::socketPath(testName);
        QVERIFY(leaveStaleSocket(path));
        SingleInstance next(testName);
        QCOMPARE(next.start({}), SingleInstance::Role::Primary);
        QVERIFY(next.isListening());

        QSignalSpy received(&next, &SingleInstance::pathsReceived);
        laterLaunchHandsOver(received);
    }

    // The real program twice: the second launch's relative path reaches the first, the second
    // ends at once with 0 and writes nothing; the first stores the path at quit.
    void secondLaunchOfTheProgram_data() {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("private runtime folder") << true;
        // The socket then lies in the cache folder under the home folder, its path longer than a
        // socket address holds.
        QTest::newRow("deep home folder, no runtime folder") << false;
    }
    void secondLaunchOfTheProgram() {
        QFETCH(bool, runtimeFolder);
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString suffix =
            QStringLiteral("/.cache/folder-backup-%1/folder-backup-%1.socket").arg(::getuid());
        // A socket path of 120 bytes, over what an address holds; not much more: the system's
        // font library leaks with a home path of ninety characters or more, which the sanitizer
        // build would count against the program (the in-process test goes deeper).
        const QString home =
            runtimeFolder
                ? base.path()
                : makeFolder(
                      base.path() + QLatin1Char('/') +
                      QString(std::max<qsizetype>(1, 120 - base.path().size() - 1 - suffix.size()),
                              QLatin1Char('h')));
        const QString folderName =
            QString::fromUtf8("my \"folder\" 'x' $HOME `id` \xc3\xa9t\xc3\xa9");
        QVERIFY(QDir(home).mkdir(folderName));
        ProgramEnvironment launches(home, runtimeFolder);
        const QString socket = runtimeFolder ? launches.runtimeSocket() : home + suffix;
        if (!runtimeFolder)
            QVERIFY(size_t(QFile::encodeName(socket).size()) >= sizeof(sockaddr_un::sun_path));

        QProcess first;
        launches.start(first, {});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);

        QProcess second;
        second.setWorkingDirectory(home);
        launches.start(second, {folderName});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!second.readAllStandardError().contains("Folder Backup"));
        QVERIFY(!QFileInfo::exists(launches.preferences()));

        first.terminate();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(contentOf(launches.preferences())).split(QLatin1Char('\n'));
        const QString folder = QDir(home).filePath(folderName);
        QVERIFY2(lines.contains(QStringLiteral("SOURCE = ") + folder), qPrintable(lines.join('|')));
        QVERIFY(lines.contains(QStringLiteral("DESTINATION = ") + folder + QStringLiteral(".dmg")));
    }

    // However deep the home folder, with no runtime folder launches meet at the socket in its
    // cache folder.
    void deepHomeFolder() {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        QString home = base.path();
        for (int depth = 0; depth < 12; ++depth)
            home += QLatin1Char('/') + QString(250, QLatin1Char('d'));
        makeFolder(home);
        const SavedEnvironment saved{"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_CACHE_HOME");
        qputenv("HOME", QFile::encodeName(home));

        SingleInstance running(testName);
        QCOMPARE(running.start({}), SingleInstance::Role::Primary);
        QVERIFY2(running.isListening(), qPrintable(running.errorString()));
        QVERIFY(SingleInstance::socketPath(testName).startsWith(home + QLatin1Char('/')));
        QVERIFY(QFileInfo::exists(SingleInstance::socketPath(testName)));
        QSignalSpy received(&running, &SingleInstance::pathsReceived);
        laterLaunchHandsOver(received);
        running.stop();
        QVERIFY(!QFileInfo::exists(SingleInstance::socketPath(testName)));
    }

    // A program that cannot listen runs all the same, but says why on standard error: a later
    // launch will run as a copy of its own.
    void failingToListenIsSaid() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        ProgramEnvironment launches(home.path(), true);
        // Something that is not a socket holds the socket's name.
        QVERIFY(QDir().mkdir(launches.runtimeSocket()));

        QProcess program;
        launches.start(program, {});
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += program.readAllStandardError()).contains("cannot take over later launches"),
            30000);
        QVERIFY2(said.contains(QFile::encodeName(launches.runtimeSocket())), said.constData());
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(QFileInfo(launches.runtimeSocket()).isDir());
    }

    // A peer that sends nothing for a while is dropped: its descriptor and what it holds go.
    void idleConnectionIsDropped() {
        SingleInstance running(testName);
        QCOMPARE(running.start({}), SingleInstance::Role::Primary);
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath(testName));
        QVERIFY(peer.waitForConnected(5000));
        QTRY_VERIFY(running.findChild<QLocalSocket*>());
        QTimer* idle = running.findChild<QLocalSocket*>()->findChild<QTimer*>();
        QVERIFY(idle);
        QCOMPARE(idle->intervalAsDuration(), SingleInstance::idleTimeout);
        QVERIFY(idle->isSingleShot());
        QVERIFY(idle->isActive());

        // Every byte that arrives starts the wait anew.
        // (A coarse timer may end up to 5 % later or earlier.)
        QTest::qWait(1500);
        QVERIFY(idle->remainingTimeAsDuration() <= SingleInstance::idleTimeout - 1000ms);
        peer.write(QByteArray::fromHex("0000"));
        QVERIFY(peer.flush());
        QTRY_VERIFY(idle->remainingTimeAsDuration() > SingleInstance::idleTimeout - 600ms);
        QCOMPARE(peer.state(), QLocalSocket::ConnectedState);

        QVERIFY(QMetaObject::invokeMethod(idle, "timeout"));
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QTRY_VERIFY(!running.findChild<QLocalSocket*>());
    }

    // Many peers, each holding an unfinished message within every bound of its own: together
    // they hold no more than the running instance allows in all, the largest holder dropped
    // first; a later launch still gets through.
    void heldBytesAreBoundedAcrossConnections() {
        SingleInstance running(testName);
        QCOMPARE(running.start({}), SingleInstance::Role::Primary);
        QSignalSpy received(&running, &SingleInstance::pathsReceived);
        // The most paths a message may have, of the longest length, 600 of them sent.
        QByteArray unfinished = QByteArray::fromHex("00010000");
        const QByteArray path = QByteArray::fromHex("00002000") + QByteArray(8192, 'x');
        for (int index = 0; index < 600; ++index)
            unfinished += path;
        const int peerCount = 8;
        QVERIFY(peerCount * unfinished.size() > SingleInstance::largestHeldBytes);

        std::vector<std::unique_ptr<QLocalSocket>> peers;
        for (int index = 0; index < peerCount; ++index) {
            auto& peer = peers.emplace_back(std::make_unique<QLocalSocket>());
            peer->connectToServer(SingleInstance::socketPath(testName));
            QVERIFY(peer->waitForConnected(5000));
            peer->write(unfinished);
        }
        auto settled = [&] {
            return std::all_of(peers.begin(), peers.end(), [](const auto& peer) {
                return peer->state() == QLocalSocket::UnconnectedState || peer->bytesToWrite() == 0;
            });
        };
        QDeadlineTimer deadline(60s);
        while (!settled() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QVERIFY(running.heldBytes() <= SingleInstance::largestHeldBytes);
        }
        QVERIFY(settled());
        QTest::qWait(200);
        QVERIFY(running.heldBytes() <= SingleInstance::largestHeldBytes);
        const auto dropped = std::count_if(peers.begin(), peers.end(), [](const auto& peer) {
            return peer->state() == QLocalSocket::UnconnectedState;
        });
        QVERIFY(dropped >= peerCount - SingleInstance::largestHeldBytes / unfinished.size());
        QVERIFY(dropped < peerCount);

        laterLaunchHandsOver(received);
    }

    // Connections beyond those served at once wait in the system's queue, holding nothing of the
    // running instance's, and are served as the others end.
    void connectionsServedAtOnceAreBounded() {
        SingleInstance running(testName);
        QCOMPARE(running.start({}), SingleInstance::Role::Primary);
        auto served = [&running] {
            return running.findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly)
                .size();
        };
        std::vector<int> peers;
        const auto closePeers = qScopeGuard([&] {
            for (int descriptor : peers)
                ::close(descriptor);
        });
        for (int index = 0; index < SingleInstance::largestConnectionCount + 10; ++index) {
            peers.push_back(connectedSocket(SingleInstance::socketPath(testName)));
            QVERIFY(peers.back() >= 0);
        }
        QTRY_COMPARE(served(), SingleInstance::largestConnectionCount);
        QTest::qWait(200);
        QCOMPARE(served(), SingleInstance::largestConnectionCount);

        QSignalSpy received(&running, &SingleInstance::pathsReceived);
        LaterLaunch later({QStringLiteral("/x")});
        for (int descriptor : std::exchange(peers, {}))
            ::close(descriptor);
        QTRY_VERIFY_WITH_TIMEOUT(later.done(), 30000);
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        QCOMPARE(received.count(), 1);
    }

    // A running copy whose socket does not answer (here: bound, never listening) keeps it: a
    // later launch removes a socket only when the lock beside it is free, and takes it over
    // once the copy that held the lock is gone.
    void socketOfARunningCopyIsKept() {
        const QString path = SingleInstance::socketPath(testName);
        const int held =
            ::open(QFile::encodeName(runtime_.filePath(
                       QStringLiteral("single-instance-test-%1.lock").arg(::getuid()))),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        const int silent = boundSocket(path);
        QVERIFY(silent >= 0);
        const ino_t kept = inodeOf(path);
        QVERIFY(kept != 0);

        std::optional<LaterLaunch> later(std::in_place, QStringList{QStringLiteral("/x")});
        QTest::qWait(500);
        QCOMPARE(inodeOf(path), kept);
        QVERIFY(!later->done());

        ::close(silent);
        ::close(held);
        QTRY_VERIFY_WITH_TIMEOUT(later->done(), 30000);
        QCOMPARE(later->role(), SingleInstance::Role::Primary);
        QVERIFY(later->listens());
    }

    // A running program crowded by idle connections, or out of descriptors to accept one with,
    // keeps its socket: a later launch waits for it or says it does not answer, but never runs
    // as a copy of its own, and once the crowd is gone a launch hands its paths over again.
    void crowdedProgramKeepsItsSocket_data() {
        QTest::addColumn<bool>("outOfDescriptors");
        QTest::newRow("idle connections, twice the descriptors the program may have") << false;
        // Injected: under the sanitizer a truly full table would leave the program no descriptor
        // for the sanitizer's own checks.
        QTest::newRow("no descriptor left to accept with") << true;
    }
    void crowdedProgramKeepsItsSocket() {
        QFETCH(bool, outOfDescriptors);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("folder")));
        ProgramEnvironment launches(home.path(), true);
        QProcess first;
        constexpr int descriptorLimit = 128;
        if (outOfDescriptors) {
            launches.startTraced(first,
                                 {QStringLiteral("-e"), QStringLiteral("trace=accept4"),
                                  QStringLiteral("-e"),
                                  QStringLiteral("inject=accept4:error=EMFILE:when=1..3")},
                                 {});
        } else {
            first.setChildProcessModifier([] {
                const rlimit limit{rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
            launches.start(first, {});
        }
        const QString socket = launches.runtimeSocket();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        const ino_t listening = inodeOf(socket);
        qint64 program = first.processId();
        if (outOfDescriptors) {
            QTRY_COMPARE(childrenOf(first.processId()).size(), 1);
            program = childrenOf(first.processId()).first();
        }
        // Should the test end early, the program must not outlive its tracer.
        const auto endProgram = qScopeGuard([&] {
            if (outOfDescriptors && parentOf(program) == first.processId())
                ::kill(pid_t(program), SIGKILL);
        });

        std::vector<int> crowd;
        const auto closeCrowd = qScopeGuard([&] {
            for (int descriptor : crowd)
                ::close(descriptor);
        });
        if (!outOfDescriptors) {
            const QDeadlineTimer crowding(30s);
            while (crowd.size() < size_t(2 * descriptorLimit) && QFileInfo::exists(socket) &&
                   !crowding.hasExpired()) {
                const int descriptor = connectedSocket(socket);
                if (descriptor >= 0)
                    crowd.push_back(descriptor);
                else
                    QThread::msleep(5);
            }
            QTRY_VERIFY(descriptorCount(program) > SingleInstance::largestConnectionCount ||
                        !QFileInfo::exists(socket));
        }

        QProcess second;
        second.setWorkingDirectory(home.path());
        launches.start(second, {QStringLiteral("folder")});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        if (outOfDescriptors)
            QCOMPARE(second.exitCode(), 0);
        else
            QVERIFY2(second.exitCode() == 0 || second.exitCode() == 1,
                     qPrintable(QString::number(second.exitCode())));
        QCOMPARE(inodeOf(socket), listening);

        for (int descriptor : std::exchange(crowd, {}))
            ::close(descriptor);
        QProcess third;
        third.setWorkingDirectory(home.path());
        launches.start(third, {QStringLiteral("folder")});
        QVERIFY(third.waitForFinished(60000));
        QCOMPARE(third.exitCode(), 0);
        QCOMPARE(inodeOf(socket), listening);

        QCOMPARE(::kill(pid_t(program), SIGTERM), 0);
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(contentOf(launches.preferences())
                    .contains(QFile::encodeName(home.filePath(QStringLiteral("folder")))));
    }

private:
    QTemporaryDir runtime_;
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
