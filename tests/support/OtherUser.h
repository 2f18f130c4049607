#pragma once

// A second local user, for tests where it matters whose a file is. Each test program makes its
// own (named after the program's process id, since several suites run at once) and removes it
// when it ends; users left by programs that were killed are removed by the next one. Without
// root (tests run as root in CI), a user can be neither made nor become: a test then skips with
// the reason.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct OtherUser {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
    QString problem; // why there is no such user; empty when there is

    // The command line that runs the program as this user, with its own group and no others.
    QStringList commandLine(const QString& program, const QStringList& arguments = {}) const {
        return QStringList{"setpriv",
                           "--reuid=" + QString::number(uid),
                           "--regid=" + QString::number(gid),
                           "--clear-groups",
                           "--",
                           program} +
               arguments;
    }

    // Starts the program as this user.
    void start(QProcess& process, const QString& program, const QStringList& arguments = {}) const {
        const QStringList words = commandLine(program, arguments);
        process.start(words.first(), words.mid(1));
    }

    // Makes the entry this user's, as if it had made it (a link itself, not what it leads to).
    bool takeOver(const QString& path) const {
        return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }
};

namespace otheruser_detail {

inline const QString namePrefix = QStringLiteral("fb-test-");

inline bool lookUp(OtherUser& user) {
    const passwd* entry = ::getpwnam(user.name.toUtf8().constData());
    if (entry == nullptr)
        return false;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    return true;
}

// Runs useradd or userdel to its end, without a shell and without Qt (the user is removed after
// the application object is gone); its exit status, or -1 when it could not be run.
inline int runUserTool(const char* tool, const QStringList& arguments) {
    QList<QByteArray> words{tool};
    for (const QString& argument : arguments)
        words.append(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        ::execvp(tool, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// useradd and userdel give up while another one holds the user files: try again a little later.
inline int runUserToolPatiently(const char* tool, const QStringList& arguments) {
    int status = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        status = runUserTool(tool, arguments);
        // 1 and 10: the password or group file could not be updated (another one holds it).
        if (status != 1 && status != 10)
            return status;
        ::usleep(100 * 1000);
    }
    return status;
}

// Removes the users that test programs no longer running left behind.
inline void removeUsersOfEndedPrograms() {
    QFile users("/etc/passwd");
    if (!users.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray& line : users.readAll().split('\n')) {
        const QString name = QString::fromUtf8(line.left(line.indexOf(':')));
        bool number = false;
        const qint64 pid = name.mid(namePrefix.size()).toLongLong(&number);
        if (name.startsWith(namePrefix) && number && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            runUserToolPatiently("userdel", {name});
    }
}

struct MadeUser {
    OtherUser user;

    MadeUser() {
        user.name = namePrefix + QString::number(::getpid());
        if (::geteuid() != 0) {
            user.problem = QStringLiteral("making and becoming a second user needs root");
            return;
        }
        removeUsersOfEndedPrograms();
        const int status = runUserToolPatiently(
            "useradd", {"--system", "--user-group", "--no-create-home", "--home-dir",
                        "/nonexistent", "--shell", "/usr/sbin/nologin", user.name});
        if (status == -1 || status == 127)
            user.problem = QStringLiteral("useradd is missing");
        else if (!lookUp(user))
            user.problem = "the user " + user.name + " could not be made";
    }

    ~MadeUser() {
        if (user.problem.isEmpty())
            runUserToolPatiently("userdel", {user.name});
    }

    MadeUser(const MadeUser&) = delete;
    MadeUser& operator=(const MadeUser&) = delete;
};

} // namespace otheruser_detail

// The second user, made once per test program and removed when it ends.
inline const OtherUser& otherUser() {
    static const otheruser_detail::MadeUser made;
    return made.user;
}

// Skips the calling test when there is no second user.
#define REQUIRE_OTHER_USER()                                                                       \
    do {                                                                                           \
        if (!otherUser().problem.isEmpty())                                                        \
            QSKIP(qPrintable(otherUser().problem));                                                \
    } while (false)
