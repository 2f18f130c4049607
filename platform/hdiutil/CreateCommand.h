#pragma once

#include <string>
#include <variant>
#include <vector>

namespace hdiutil {

// What "hdiutil create [-ov] -srcfolder SOURCE IMAGE" asks for, as given on the command line.
struct CreateCommand {
    bool overwrite = false;
    std::string sourceFolder;
    std::string image;
};

// Why a command line was refused before anything was touched.
struct UsageError {
    std::string reason;
};

// Reads the arguments after the program name. Options may come in any order; the one word
// that is not an option is the image. Anything else (other verbs, unknown or repeated options,
// a second image, a source that is not a folder) is a usage error.
std::variant<CreateCommand, UsageError> parseCreateCommand(const std::vector<std::string>& args);

inline constexpr const char* usageLine = "usage: hdiutil create [-ov] -srcfolder SOURCE IMAGE";

} // namespace hdiutil
