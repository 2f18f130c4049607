/*
 * Records a file's device and inode numbers, its birth time when the file system reports one, and
 * a random mark kept in an extended attribute on the file. lastingIdentityOf takes these from an
 * open file; presenceAt later checks a path against them without following a link, so another file
 * that reuses the same numbers can be told apart. forgetMark and forgetMarkAt remove the
 * attribute.
 */
#include "LastingIdentity.h"

#include "OwnFile.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace hdiutil {
namespace {

constexpr const char* markAttribute = "user.hdiutil.run";

std::string birthTimeOf(const struct statx& info) {
    // Without a birth time from the file system the text is empty, and presenceAt then skips that
    // check.
    if ((info.stx_mask & STATX_BTIME) == 0)
        return {};
    return std::to_string(info.stx_btime.tv_sec) + '.' + std::to_string(info.stx_btime.tv_nsec);
}

FileIdentity numbersOf(const struct statx& info) {
    return {makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino};
}

std::string markAt(const std::string& path) {
    char value[64] = {};
    const ssize_t length = ::lgetxattr(path.c_str(), markAttribute, value, sizeof value);
    return length > 0 ? std::string(value, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

LastingIdentity lastingIdentityOf(int file) {
    struct statx info {};
    if (::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        throw std::runtime_error(systemError("cannot look at the file", errno));
    LastingIdentity identity{numbersOf(info), birthTimeOf(info), randomText(32)};
    // A file system that cannot keep the attribute leaves the mark empty, which presenceAt treats
    // as nothing to compare.
    if (::fsetxattr(file, markAttribute, identity.mark.data(), identity.mark.size(), 0) != 0)
        identity.mark.clear();
    return identity;
}

void forgetMark(int file) {
    ::fremovexattr(file, markAttribute);
}

void forgetMarkAt(const std::string& path) {
    ::lremovexattr(path.c_str(), markAttribute);
}

Presence presenceAt(const LastingIdentity& recorded, const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &info) != 0)
        return Presence::Absent;
    struct stat owner {};
    owner.st_mode = info.stx_mode;
    owner.st_uid = info.stx_uid;
    if (numbersOf(info) != recorded.file || !isOwnFile(owner))
        return Presence::Other;
    if (!recorded.isTold())
        return Presence::Unsure;
    // An empty recorded value is not compared: with both empty, a match rests on the numbers and
    // ownership alone.
    const bool same = (recorded.birthTime.empty() || recorded.birthTime == birthTimeOf(info)) &&
                      (recorded.mark.empty() || recorded.mark == markAt(path));
    return same ? Presence::Same : Presence::Other;
}

} // namespace hdiutil
