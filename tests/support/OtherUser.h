#pragma once

// A second local user, for tests where it matters whose a file is. It is made as a system user
// when missing (tests run as root in CI); several suites may make it at once. Without root, it
// can be neither made nor become: a test then skips with the reason.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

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

inline bool lookUp(OtherUser& user) {
    const passwd* entry = ::getpwnam(user.name.toUtf8().constData());
    if (entry == nullptr)
        return false;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    return true;
}

inline OtherUser make() {
    OtherUser user;
    user.name = QStringLiteral("folder-backup-other");
    if (::geteuid() != 0) {
        user.problem = QStringLiteral("making and becoming a second user needs root");
        return user;
    }
    // useradd gives up when another one holds the user files: try again a little later.
    for (int attempt = 0; attempt < 100 && !lookUp(user); ++attempt) {
        QProcess useradd;
        useradd.setProcessChannelMode(QProcess::MergedChannels);
        useradd.start("useradd", {"--system", "--user-group", "--no-create-home", "--home-dir",
                                  "/nonexistent", "--shell", "/usr/sbin/nologin", user.name});
        useradd.waitForFinished(60000);
        if (useradd.error() == QProcess::FailedToStart) {
            user.problem = QStringLiteral("useradd is missing");
            return user;
        }
        if (useradd.exitCode() != 0)
            QTest::qSleep(100);
    }
    if (!lookUp(user))
        user.problem = "the user " + user.name + " could not be made";
    return user;
}

} // namespace otheruser_detail

// The second user, made once per test program.
inline const OtherUser& otherUser() {
    static const OtherUser user = otheruser_detail::make();
    return user;
}

// Skips the calling test when there is no second user.
#define REQUIRE_OTHER_USER()                                                                       \
    do {                                                                                           \
        if (!otherUser().problem.isEmpty())                                                        \
            QSKIP(qPrintable(otherUser().problem));                                                \
    } while (false)
