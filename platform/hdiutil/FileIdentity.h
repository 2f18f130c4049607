#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace hdiutil {

// Which file an entry is, whatever its name, by its device and inode numbers. The numbers pass
// to a new file once the file is gone, so they tell a file only while someone holds it open (or
// for a moment); see FileFingerprint.h for files that must be told apart later.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identityOf(const struct stat& info) {
    return {info.st_dev, info.st_ino};
}

// The identity of the entry at the path (links not followed), or nothing when there is none.
std::optional<FileIdentity> identityAt(const std::string& path);

// The identity of an open file. Throws std::runtime_error when it cannot be looked at.
FileIdentity identityOfOpen(int file);

// Whether the entry at the path is this file.
bool isAt(const std::optional<FileIdentity>& file, const std::string& path);

// Whether something (a file, a link, anything but a missing entry) is at the path.
bool pathIsTaken(const std::string& path);

} // namespace hdiutil
