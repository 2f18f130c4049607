#pragma once

#include <string>
#include <sys/stat.h>

namespace hdiutil {

// What a run finds beside the image (its lock file and the record in it, an old image kept
// aside) steers what it moves and deletes, and in a folder that others may write (like /tmp, or
// a group's shared backup folder) someone else may have put it there. A run acts on such a file
// only when it is the user's own: a regular file (not a link) owned by the user running.

// The user, as messages name a file's owner: user "name", or user id N when it has no name.
std::string ownerName(uid_t user);

// Whether the entry, as lstat describes it, is the user's own regular file.
bool isOwnFile(const struct stat& info);

// Throws CreateFailure, naming the file by its role ("the lock file") and its owner, unless it
// is the user's own regular file. With `contentsTrusted` (the file's contents steer the run),
// also when others may write it or it has another name, which anyone may have given it (a hard
// link to another file of the user's, which the run would then write).
void requireOwnFile(const std::string& path, const struct stat& info, const std::string& role,
                    bool contentsTrusted);

} // namespace hdiutil
