/*
 * Finds the user's home folder from an absolute $HOME, else the password entry of the real user
 * id, else Qt's answer; settleEnvironment writes that result back into HOME.
 */
#include "platform/HomeFolder.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

// An empty or relative HOME, such as "home/me", is not used.
bool usable(const QString& home) {
    return !home.isEmpty() && QDir::isAbsolutePath(home);
}

} // namespace

namespace HomeFolder {

QString path() {
    const QString home = qEnvironmentVariable("HOME");
    if (usable(home))
        return home;
#ifdef Q_OS_UNIX
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
        return QFile::decodeName(user->pw_dir);
#endif
    return QDir::homePath();
}

void settleEnvironment() {
    if (!usable(qEnvironmentVariable("HOME")))
        qputenv("HOME", QFile::encodeName(path()));
}

} // namespace HomeFolder
