#pragma once

#include "platform/FolderItem.h"

#include <QString>

// Where the system expects a disk and whether one is there. A folder listed as a mount point in
// the file-system table (an external backup disk, a network share) stays behind as an empty
// folder on the system disk while its disk is unplugged; whatever is written into it then
// lands on the system disk instead.
namespace MountTable {

// True when the folder, or a folder above it, is a mount point of the file-system table with
// nothing mounted on it, and no mounted file system lies between it and the folder. Tables that
// cannot be read tell nothing: the answer is then false.
bool awaitsUnmountedDisk(const FolderItem& folder);

// Replaces the tables read (tests); empty paths restore /etc/fstab and /proc/self/mountinfo.
void setTables(const QString& fstabPath, const QString& mountInfoPath);

} // namespace MountTable
