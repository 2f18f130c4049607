#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace hdiutil {

// Which file an entry is, whatever its name: a run checks this before it removes or renames
// anything, so that it only ever acts on files it made or moved itself.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at the path (links not followed), or nothing when there is none.
std::optional<FileIdentity> identityAt(const std::string& path);

// Whether the entry at the path is this file.
bool isAt(const std::optional<FileIdentity>& file, const std::string& path);

// Whether something (a file, a link, anything but a missing entry) is at the path.
bool pathIsTaken(const std::string& path);

// A hidden name in the image's folder, made of the image's name (cut so the whole stays within
// a 255-byte file name) and the ending, e.g. ".NAME.hdiutil-lock".
std::string hiddenNameBeside(const std::string& image, const std::string& ending);

// Renames an entry unless something is already at the new path (EEXIST then). Where the file
// system cannot refuse by itself, the check comes just before the rename.
int renameWithoutReplacing(const std::string& from, const std::string& to);

} // namespace hdiutil
