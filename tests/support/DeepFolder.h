#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Builds, inside a folder, a chain of folders whose full path is longer than the system lets
// a path be: a tree that exists but cannot be walked by path. Returns whether it worked.
inline bool makeTooDeepFolder(const QString& inside) {
    const std::string name(250, 'd');
    int folder = ::open(QFile::encodeName(inside).constData(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; folder >= 0 && depth < 20; ++depth) {
        if (::mkdirat(folder, name.c_str(), 0700) != 0) {
            ::close(folder);
            return false;
        }
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = next;
    }
    if (folder < 0)
        return false;
    ::close(folder);
    return true;
}

// Removes such a tree (QDir cannot name its deepest folders).
inline bool removeTree(const QString& path) {
    return QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), path}) == 0;
}
