/*
 * Thin wrappers over rename, renameat2, unlink and fsync that return the errno instead of
 * throwing. folderSyncProblem() and removeKeptOldImage() turn those numbers into text for the
 * report.
 */
#include "ImageFolder.h"

#include "FileIdentity.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace hdiutil {
namespace {

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    // Keeps the trailing slash: "dir/img" gives "dir/", "/img" gives "/", and a bare name gives
    // ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

} // namespace

int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag itself is not supported here, and any other error is the
    // answer. The fallback checks first, then renames with the plain call.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (pathIsTaken(to))
        return EEXIST;
    return renameReplacing(from, to);
}

int renameReplacing(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int exchangeEntries(const std::string& one, const std::string& other) {
    return ::renameat2(AT_FDCWD, one.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0
               ? 0
               : errno;
}

bool isExchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

int removeEntry(const std::string& path) {
    // A missing entry counts as removed, so removing twice returns 0.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int syncFolderOf(const std::string& image) {
    // An fsync on a descriptor of the folder itself is what puts the entries made or removed in it
    // on the disk.
    const int folder = ::open(folderPart(image).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno;
    const int error = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    return error;
}

std::optional<std::string> folderSyncProblem(const std::string& image) {
    if (const int error = syncFolderOf(image))
        return systemError("cannot put the image's folder on the disk", error);
    return std::nullopt;
}

std::optional<std::string> removeKeptOldImage(const std::string& kept, const std::string& image) {
    if (const int error = removeEntry(kept))
        return systemError("the previous image could not be removed from \"" + kept + '"', error);
    return folderSyncProblem(image);
}

} // namespace hdiutil
