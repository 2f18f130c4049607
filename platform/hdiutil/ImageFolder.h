#pragma once

#include <optional>
#include <string>

namespace hdiutil {

// What a run changes in the image's folder: renames, removals and the syncs that put them on the
// disk. Each returns 0 or the error number.

// Renames an entry unless something is already at the new path (EEXIST then). Where the file
// system cannot refuse by itself, the check comes just before the rename.
int renameWithoutReplacing(const std::string& from, const std::string& to);

// Renames an entry over whatever is at the new path, in one step.
int renameReplacing(const std::string& from, const std::string& to);

// Swaps two entries in one step, so that neither path is ever empty.
int exchangeEntries(const std::string& one, const std::string& other);

// Whether exchangeEntries() failed because the file system cannot swap entries at all.
bool isExchangeUnsupported(int error);

// Removes an entry; one that is already gone counts as removed.
int removeEntry(const std::string& path);

// Puts the folder that holds the image, with the renames and removals made in it, on the disk:
// a power cut afterwards keeps them.
int syncFolderOf(const std::string& image);

// The same, in words for the report: what went wrong, or nothing.
std::optional<std::string> folderSyncProblem(const std::string& image);

// Removes the previous image, kept at `kept` beside the image while the new one was made, and
// puts the folder on the disk: what went wrong, for the report, or nothing.
std::optional<std::string> removeKeptOldImage(const std::string& kept, const std::string& image);

} // namespace hdiutil
