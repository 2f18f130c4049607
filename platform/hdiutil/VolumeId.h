#pragma once

#include <string>

namespace hdiutil {

// The volume name for an image of the folder at folderPath (an absolute, resolved path): the
// folder's own name, cut to the 32 bytes a volume name holds without splitting a UTF-8 character,
// with control characters replaced. The root folder, which has no name, gets a fixed one.
std::string volumeIdFor(const std::string& folderPath);

} // namespace hdiutil
