/*
 * Reads a file's device and inode numbers, by path with lstat (links not followed) or by
 * descriptor with fstat, and compares them. A failed path lookup counts as nothing there, whatever
 * its errno.
 */
#include "FileIdentity.h"

#include "SystemError.h"

#include <cerrno>
#include <stdexcept>

namespace hdiutil {

std::optional<FileIdentity> identityAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

FileIdentity identityOfOpen(int file) {
    struct stat info {};
    if (::fstat(file, &info) != 0)
        throw std::runtime_error(systemError("cannot look at the file", errno));
    return identityOf(info);
}

bool isAt(const std::optional<FileIdentity>& file, const std::string& path) {
    // An empty identity matches nothing, not even an empty path.
    return file && identityAt(path) == file;
}

bool pathIsTaken(const std::string& path) {
    return identityAt(path).has_value();
}

} // namespace hdiutil
