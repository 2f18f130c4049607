#pragma once

#include "platform/FolderItem.h"

#include <optional>

namespace SpecialFolder {

// The user's Preferences folder: $XDG_CONFIG_HOME or ~/.config on Linux (~/Library/Preferences
// on macOS), created when missing. Nothing when it is missing and cannot be created.
std::optional<FolderItem> preferences();

} // namespace SpecialFolder
