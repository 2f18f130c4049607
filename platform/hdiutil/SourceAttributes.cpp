#include "SourceAttributes.h"

#include "Failures.h"
#include "SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace hdiutil {
namespace {

// listxattrat(2), from Linux 6.13 on: the names of an entry's attributes relative to a folder's
// descriptor, in one call with no path to walk. Older systems go through /proc/self/fd.
#ifdef SYS_listxattrat
constexpr long listxattratCall = SYS_listxattrat;
#else
constexpr long listxattratCall = 465; // one number on every architecture
#endif

CreateFailure failureToRead(const SourceAttributes::PathForMessages& path, int error) {
    return CreateFailure(
        systemError("cannot read the extended attributes of \"" + path() + "\"", error));
}

// Linux gives both names one number.
bool isUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

std::string throughDescriptor(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Lists attribute names with `list(buffer, size)`, a call that acts as listxattr(2) does, into
// `names`. Returns the length of the list, or -1 with errno set.
template <typename List> ssize_t listNames(List list, std::vector<char>& names) {
    ssize_t length = list(names.data(), names.size());
    while (length < 0 && errno == ERANGE) { // the list grew since the size was asked
        const ssize_t needed = list(nullptr, 0);
        if (needed < 0)
            return needed;
        names.resize(static_cast<std::size_t>(needed) + 1);
        length = list(names.data(), names.size());
    }
    return length;
}

// The library keeps user attributes and ACLs; the others (security labels, the file system's
// own) need no look.
bool anyKept(const std::vector<char>& names, ssize_t length) {
    const std::string_view list(names.data(), static_cast<std::size_t>(length));
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find('\0', start), list.size());
        const std::string_view name = list.substr(start, end - start);
        if (name.starts_with("user.") || name == "system.posix_acl_access" ||
            name == "system.posix_acl_default")
            return true;
        start = end + 1;
    }
    return false;
}

// Reads them with the library from the file the descriptor leads to, whatever is at its path
// by now.
void copyThrough(IsoNode* node, int fd, const SourceAttributes::PathForMessages& path) {
    std::string through = throughDescriptor(fd);
    size_t count = 0;
    char** names = nullptr;
    size_t* lengths = nullptr;
    char** values = nullptr;
    constexpr int aclsAsEmptyName = 1;
    constexpr int followLink = 32; // the descriptor's link in /proc, to the file itself
    constexpr int freeLists = 1 << 15;
    const int got = iso_local_get_attrs(through.data(), &count, &names, &lengths, &values,
                                        aclsAsEmptyName | followLink);
    if (got < 0) {
        if (isUnsupported(errno))
            return;
        throw failureToRead(path, errno);
    }
    const int set =
        count == 0 ? 1 : iso_node_set_attrs(node, count, names, lengths, values, aclsAsEmptyName);
    iso_local_get_attrs(through.data(), &count, &names, &lengths, &values, freeLists);
    if (set < 0)
        throw CreateFailure("cannot keep the extended attributes of \"" + path() +
                            "\": " + iso_error_to_msg(set));
}

} // namespace

SourceAttributes::SourceAttributes(int sourceFolderFd)
    : names_(1024) {
    const long probe =
        ::syscall(listxattratCall, sourceFolderFd, ".", AT_SYMLINK_NOFOLLOW, nullptr, 0);
    // An older kernel does not know the call; a sandbox may refuse calls it does not know.
    listedRelatively_ = probe >= 0 || (errno != ENOSYS && errno != EPERM);
    struct stat folder {};
    struct stat throughProc {};
    if (::fstat(sourceFolderFd, &folder) != 0 ||
        ::stat(throughDescriptor(sourceFolderFd).c_str(), &throughProc) != 0 ||
        folder.st_dev != throughProc.st_dev || folder.st_ino != throughProc.st_ino)
        throw CreateFailure("cannot read the extended attributes of the source: /proc/self/fd "
                            "does not lead to its folders (is /proc mounted?)");
}

bool SourceAttributes::copyOfEntry(IsoNode* node, int folderFd, const std::string& name,
                                   const struct stat& listed, const PathForMessages& path) {
    std::vector<char>& names = names_;
    const std::string viaProc =
        listedRelatively_ ? std::string() : throughDescriptor(folderFd) + "/" + name;
    const ssize_t length = listNames(
        [&](char* buffer, std::size_t size) -> ssize_t {
            if (listedRelatively_)
                return ::syscall(listxattratCall, folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW,
                                 buffer, size);
            return ::llistxattr(viaProc.c_str(), buffer, size);
        },
        names);
    if (length < 0) {
        if (isVanished(errno) || isUnsupported(errno))
            return true;
        throw failureToRead(path, errno);
    }
    if (!anyKept(names, length))
        return true;
    // The library reads them by path, in several calls: they go through a descriptor of the
    // entry itself, so that all of them read the file that was listed.
    const int fd = ::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (isVanished(errno))
            return true;
        throw failureToRead(path, errno);
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        const int error = errno;
        ::close(fd);
        throw failureToRead(path, error);
    }
    if (now.st_dev != listed.st_dev || now.st_ino != listed.st_ino) {
        ::close(fd);
        return false;
    }
    try {
        copyThrough(node, fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return true;
}

void SourceAttributes::copyOfFolder(IsoNode* node, int folderFd, const PathForMessages& path) {
    std::vector<char>& names = names_;
    const ssize_t length = listNames(
        [&](char* buffer, std::size_t size) { return ::flistxattr(folderFd, buffer, size); },
        names);
    if (length < 0) {
        if (isUnsupported(errno))
            return;
        throw failureToRead(path, errno);
    }
    if (anyKept(names, length))
        copyThrough(node, folderFd, path);
}

} // namespace hdiutil
