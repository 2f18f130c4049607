/*
 * Checks made before a run acts on a file found beside the image: ownerName names an owner for
 * messages, isOwnFile answers yes or no, and requireOwnFile throws CreateFailure with the file's
 * role and owner in its message.
 */
#include "OwnFile.h"

#include "Failures.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace hdiutil {

std::string ownerName(uid_t user) {
    passwd entry{};
    passwd* found = nullptr;
    // A fixed buffer: when the entry needs more room, getpwuid_r fails and the numeric id is used
    // instead.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string("user \"") + found->pw_name + '"';
    return "user id " + std::to_string(user);
}

bool isOwnFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

void requireOwnFile(const std::string& path, const struct stat& info, const std::string& role,
                    bool contentsTrusted) {
    const std::string named = role + " \"" + path + "\"";
    // Ownership is checked before the type, so a link planted by another user is reported as
    // theirs.
    if (info.st_uid != ::geteuid())
        throw CreateFailure(named + " belongs to someone else (" + ownerName(info.st_uid) +
                            "); nothing was changed");
    if (!S_ISREG(info.st_mode))
        throw CreateFailure(named + " is not a plain file; nothing was changed");
    if (!contentsTrusted)
        return;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw CreateFailure(named + " may be changed by other users, so it is not trusted;"
                                    " nothing was changed");
    // A count above one means the same file is also reachable under another name.
    if (info.st_nlink > 1)
        throw CreateFailure(named + " has other names (hard links), so it is not trusted;"
                                    " nothing was changed");
}

} // namespace hdiutil
