#pragma once

#include <cstddef>
#include <string>

namespace hdiutil {

// "what: reason", with the system's words for the error number.
std::string systemError(const std::string& what, int error);

// The entry is gone, or was replaced by a link where none is followed: what a file that changes
// while the image is made may do.
bool isVanished(int error);

// Letters and digits picked at random, for names and marks that no other run makes.
std::string randomText(std::size_t count);

} // namespace hdiutil
