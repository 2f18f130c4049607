/*
 * Fingerprints a file so it can be found again: fingerprintOf takes an open file's device, inode,
 * birth time where reported, and a random mark stored in a user extended attribute; presenceAt
 * checks a path against that record without following links, and the forget functions remove the
 * mark.
 */
#include "FileFingerprint.h"

#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace hdiutil {
namespace {

constexpr const char* markAttribute = "user.hdiutil.run";

std::string birthTimeOf(const struct statx& info) {
    if ((info.stx_mask & STATX_BTIME) == 0)
        return {};
    return std::to_string(info.stx_btime.tv_sec) + '.' + std::to_string(info.stx_btime.tv_nsec);
}

// An absent attribute, an error or a value over 64 bytes reads as no mark.
std::string markAt(const std::string& path) {
    char value[64] = {};
    const ssize_t length = ::lgetxattr(path.c_str(), markAttribute, value, sizeof value);
    return length > 0 ? std::string(value, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

FileFingerprint fingerprintOf(int file) {
    struct statx info {};
    if (::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        throw std::runtime_error(systemError("cannot look at the file", errno));
    FileFingerprint fingerprint{
        FileIdentity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino},
        birthTimeOf(info), randomText(32)};
    // Where the filesystem refuses the attribute, the mark is dropped so presenceAt compares only
    // what was kept.
    if (::fsetxattr(file, markAttribute, fingerprint.mark.data(), fingerprint.mark.size(), 0) != 0)
        fingerprint.mark.clear();
    return fingerprint;
}

void forgetMark(int file) {
    ::fremovexattr(file, markAttribute);
}

void forgetMarkAt(const std::string& path) {
    ::lremovexattr(path.c_str(), markAttribute);
}

Presence presenceAt(const FileFingerprint& recorded, const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &info) != 0)
        return Presence::Absent;
    // The device is not compared, so a disk back under another device number still matches by
    // inode.
    if (!S_ISREG(info.stx_mode) || info.stx_ino != recorded.numbers.inode)
        return Presence::Other;
    const bool own = info.stx_uid == ::geteuid();
    if (!recorded.hasBirthTimeOrMark())
        return own ? Presence::Unsure : Presence::Other;
    const bool same = (recorded.birthTime.empty() || recorded.birthTime == birthTimeOf(info)) &&
                      (recorded.mark.empty() || recorded.mark == markAt(path));
    // Same needs each recorded field that is not empty to match, and the file to be ours unless a
    // mark matched.
    return same && (own || !recorded.mark.empty()) ? Presence::Same : Presence::Other;
}

} // namespace hdiutil
