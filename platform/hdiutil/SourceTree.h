#pragma once

#include "DiskFileStream.h"
#include "StopSignals.h"

#include "LibIsofs.h"

#include <string>
#include <vector>

namespace hdiutil {

// Lays the source folder out as the image's tree: every entry with its kind, permissions,
// owner, times, user extended attributes and ACLs; links are stored as links, not followed.
// Files in `excluded` are left out wherever they appear, whatever path leads to them (they are
// recognised by device and inode). An entry that vanishes before it is reached is left out;
// any other failure to read the tree throws CreateFailure. A stop request throws StopRequest.
void layOutSourceTree(IsoImage* image, const std::string& sourceFolder,
                      const std::vector<std::string>& excluded, SourceReads& reads,
                      const StopSignals& signals);

} // namespace hdiutil
