#pragma once

#include "DiskFileStream.h"
#include "SourceFolders.h"
#include "StopSignals.h"

#include "LibIsofs.h"

#include <string>
#include <vector>

namespace hdiutil {

// Lays the source folder out as the image's tree: every entry with its kind, permissions,
// owner, times, user extended attributes and ACLs; links are stored as links, not followed.
// Every entry is reached relative to the descriptor of the folder it is listed in, which its
// file stream keeps using (see SourceFolders). Files in `excluded` are left out wherever they
// appear, whatever path leads to them (they are recognised by device and inode). An entry that
// vanishes before it is reached is left out; one that changes kind meanwhile is stored as it is
// found; the names of one file are one file, as the first of them found it. Any other failure to
// read the tree throws CreateFailure. A stop request throws StopRequest.
void layOutSourceTree(IsoImage* image, SourceFolders& folders,
                      const std::vector<std::string>& excluded, SourceReads& reads,
                      const StopSignals& signals);

} // namespace hdiutil
