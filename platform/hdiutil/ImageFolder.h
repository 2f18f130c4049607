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

// The folder's absolute path with every link in it followed. Throws CreateFailure, naming the
// folder by its role ("the source"), when it is not there.
std::string resolvedFolder(const std::string& path, const std::string& role);

// Where the image given on the command line lies: its folder resolved and, when the image is a
// symbolic link (or a chain of them), the file the link leads to, so that the link stays and the
// image behind it is replaced. The file itself need not exist, but a link must lead somewhere.
// Refuses (CreateFailure) a folder, and anything else at the path that is not a plain file,
// before a run makes anything beside it.
std::string resolvedImagePath(const std::string& image);

// A hidden name in the image's folder made of the image's name and the ending, e.g.
// ".NAME.hdiutil-lock". A name too long to leave room for the ending within a 255-byte file name
// is shortened to its start and a digest of the whole name, so that images whose names begin
// alike still get names of their own.
std::string hiddenNameBeside(const std::string& image, const std::string& ending);

// Renames an entry unless something is already at the new path (EEXIST then). Where the file
// system cannot refuse by itself, the check comes just before the rename.
int renameWithoutReplacing(const std::string& from, const std::string& to);

// Puts the folder that holds the image, with the renames and removals made in it, on the disk:
// a power cut afterwards keeps them. Returns 0 or the error number.
int syncFolderOf(const std::string& image);

} // namespace hdiutil
