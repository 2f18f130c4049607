#pragma once

#include "platform/FolderItem.h"

#include <QtGlobal>

// Adds up the lengths of all files under a folder, at every depth. Symbolic links stand for
// what they point to: a link to a file counts as that file, a link to a folder is walked, a
// dangling link counts nothing. No folder is entered twice (device and inode are remembered),
// so links that lead back up the tree cannot make the walk endless.
//
// An item that cannot be listed or measured (no access, gone in the meantime) throws an
// IOException naming it.
namespace SourceSizeWalk {

qint64 sizeOf(const FolderItem& item);

} // namespace SourceSizeWalk
