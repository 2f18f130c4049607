#pragma once

#include "platform/FolderItem.h"

#include <QtGlobal>
#include <functional>
#include <thread>

// Foresees the size of the disk image of a folder: every file at every depth in whole 2 KiB
// blocks (hard-linked names share their data, as in the image), plus the records of every
// folder, file and link with their extended attributes and ACLs, and the image's fixed head and
// tail (ImageLayout). The progress sheet compares the growing image with it, so its bar is full
// when the image is done.
// The image keeps symbolic links as links, so a link inside the folder adds only its record,
// whatever it points to, and a linked folder is not walked: the walk never leaves the tree (a Wine
// prefix's "z:" links to "/"). Only the folder itself may be reached through a link. No folder is
// entered twice (device and inode are remembered), so bind mounts that loop cannot make the walk
// endless.
//
// The measure only feeds the progress bar, so an item that cannot be listed or measured (gone
// in the meantime, no access, a path too long) counts nothing and the walk goes on; the
// disk-image tool decides what becomes of it.
//
// Several threads share the work; one that cannot be started (a limit on processes) only makes
// the walk slower.
namespace SourceSizeWalk {

// Starts one helper thread of the walk running body, as std::thread does (and throws as it
// does). Tests give one that fails; none means std::thread.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// The bytes of the image of a folder; a file (never imaged alone) measures its length, and
// nothing at the path measures 0. Throws nothing but what running out of memory throws.
qint64 sizeOf(const FolderItem& item, const ThreadStart& startThread = {});

} // namespace SourceSizeWalk
