// One running instance: a later launch hands its items over and ends, in-process and with the
// real program started twice.
#include "platform/SingleInstance.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

const QString testName = QStringLiteral("Single Instance Test");

// A socket file with nobody behind it, as an instance that crashed leaves it.
bool leaveStaleSocket(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(native.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        descriptor >= 0 &&
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (descriptor >= 0)
        ::close(descriptor);
    return bound && QFileInfo::exists(path);
}

// Runs a later launch's hand-off on a thread of its own, since the running instance answers
// from this thread's event loop.
class LaterLaunch {
public:
    explicit LaterLaunch(const QStringList& paths)
        : thread_([this, paths] {
            SingleInstance launch(testName);
            role_ = int(launch.start(paths));
            stillListening_ = launch.isListening();
            done_ = true;
        }) {}
    ~LaterLaunch() { thread_.join(); }

    bool done() const { return done_; }
    SingleInstance::Role role() const { return SingleInstance::Role(role_.load()); }
    bool listens() const { return stillListening_; }

private:
    std::atomic<int> role_{-1};
    std::atomic<bool> stillListening_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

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
        const char* const variables[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
        QList<std::optional<QByteArray>> saved;
        for (const char* variable : variables)
            saved.append(qEnvironmentVariableIsSet(variable)
                             ? std::optional<QByteArray>(qgetenv(variable))
                             : std::nullopt);
        const auto restore = qScopeGuard([&] {
            for (qsizetype i = 0; i < saved.size(); ++i)
                saved[i] ? qputenv(variables[i], *saved[i]) : qunsetenv(variables[i]);
        });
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

        LaterLaunch later({QStringLiteral("/x")});
        QTRY_VERIFY(later.done());
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
        QCOMPARE(received.count(), 1);
    }

    void socketLeftByACrashIsTakenOver() {
        const QString path = SingleInstance::socketPath(testName);
        QVERIFY(leaveStaleSocket(path));
        SingleInstance next(testName);
        QCOMPARE(next.start({}), SingleInstance::Role::Primary);
        QVERIFY(next.isListening());

        LaterLaunch later({QStringLiteral("/x")});
        QTRY_VERIFY(later.done());
        QCOMPARE(later.role(), SingleInstance::Role::HandedOff);
    }

    // The real program twice: the second launch's relative path reaches the first, the second
    // ends at once with 0 and writes nothing; the first stores the path at quit.
    void secondLaunchOfTheProgram() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString config = home.filePath(QStringLiteral("config"));
        const QString runtime = home.filePath(QStringLiteral("run"));
        const QString folderName =
            QString::fromUtf8("my \"folder\" 'x' $HOME `id` \xc3\xa9t\xc3\xa9");
        QVERIFY(QDir().mkpath(config) && QDir().mkpath(runtime));
        QVERIFY(
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir(home.path()).mkdir(folderName));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        const QString program = QStringLiteral(FB_APP_EXECUTABLE);
        const QString preferences = QDir(config).filePath(QStringLiteral("Folder Backup"));

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        const QString socket =
            QDir(runtime).filePath(QStringLiteral("folder-backup-%1.socket").arg(::getuid()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);

        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.setWorkingDirectory(home.path());
        second.start(program, {folderName});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(preferences));

        first.terminate();
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(contentOf(preferences)).split(QLatin1Char('\n'));
        const QString folder = QDir(home.path()).filePath(folderName);
        QVERIFY2(lines.contains(QStringLiteral("SOURCE = ") + folder), qPrintable(lines.join('|')));
        QVERIFY(lines.contains(QStringLiteral("DESTINATION = ") + folder + QStringLiteral(".dmg")));
    }

private:
    QTemporaryDir runtime_;
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
