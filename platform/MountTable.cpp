#include "platform/MountTable.h"

#include <QFile>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TablePaths {
    QString fstab;
    QString mountInfo;
};

TablePaths& tablePaths() {
    static TablePaths paths;
    return paths;
}

QString orDefault(const QString& path, const char* system) {
    return path.isEmpty() ? QString::fromLatin1(system) : path;
}

// Both tables write a blank, tab, newline or backslash in a path as \ and three octal digits.
std::string unescaped(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](size_t at) {
            return at < field.size() && field[at] >= '0' && field[at] <= '7';
        };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            text +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> fields;
    for (std::string field; stream >> field;)
        fields.push_back(field);
    return fields;
}

// Each line's fields, comments and blank lines left out; nothing when the file cannot be read.
std::vector<std::vector<std::string>> tableLines(const QString& path) {
    std::ifstream file(QFile::encodeName(path).toStdString());
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> fields = fieldsOf(line);
        if (!fields.empty() && fields.front().front() != '#')
            lines.push_back(std::move(fields));
    }
    return lines;
}

// "/a/b/" and "/a/./b" name the folder "/a/b". Table entries are only tidied, never looked up
// on disk: a mount point of a network share that no longer answers would hang the look-up.
fs::path tidied(const fs::path& path) {
    fs::path tidy = path.lexically_normal();
    if (!tidy.has_filename() && tidy.has_relative_path())
        tidy = tidy.parent_path();
    return tidy;
}

// The folders fstab mounts something on. Swap has no folder, and the root folder is always
// mounted while the program runs. Entries marked noauto count: an external disk usually is one.
std::set<fs::path> expectedMountPoints() {
    std::set<fs::path> points;
    for (const std::vector<std::string>& fields :
         tableLines(orDefault(tablePaths().fstab, "/etc/fstab"))) {
        if (fields.size() < 3)
            continue;
        const std::string folder = unescaped(fields[1]);
        const std::string& type = fields[2];
        if (folder.empty() || folder.front() != '/' || type == "swap" || type == "ignore")
            continue;
        const fs::path point = tidied(folder);
        if (point != point.root_path())
            points.insert(point);
    }
    return points;
}

// The folders something is mounted on now: the fifth field of each line of mountinfo.
std::set<fs::path> currentMountPoints() {
    std::set<fs::path> points;
    for (const std::vector<std::string>& fields :
         tableLines(orDefault(tablePaths().mountInfo, "/proc/self/mountinfo")))
        if (fields.size() >= 5)
            points.insert(tidied(unescaped(fields[4])));
    return points;
}

} // namespace

namespace MountTable {

bool awaitsUnmountedDisk(const FolderItem& folder) {
    const std::set<fs::path> expected = expectedMountPoints();
    if (expected.empty())
        return false;
    const std::set<fs::path> mounted = currentMountPoints();
    if (mounted.empty())
        return false;
    // The tables name folders by their real paths, links resolved.
    std::error_code error;
    fs::path path = fs::canonical(folder.path(), error);
    if (error)
        path = tidied(folder.path());
    // From the folder upwards, the first mount point met decides where the data goes.
    for (;; path = path.parent_path()) {
        if (mounted.count(path))
            return false;
        if (expected.count(path))
            return true;
        if (path == path.root_path() || !path.has_relative_path())
            return false;
    }
}

void setTables(const QString& fstabPath, const QString& mountInfoPath) {
    tablePaths() = {fstabPath, mountInfoPath};
}

} // namespace MountTable
