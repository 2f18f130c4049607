/*
 * Turns the words after the program name into a CreateCommand or a UsageError: the verb must be
 * "create", then each word is -ov, -srcfolder with its folder, an unknown option, or the image.
 * Source and image are required only after the loop, and the folder is checked on disk last.
 */
#include "CreateCommand.h"

#include <sys/stat.h>

namespace hdiutil {
namespace {

// stat() follows links, so a link to a folder passes; any stat() failure counts as not a folder.
bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::variant<CreateCommand, UsageError> parseCreateCommand(const std::vector<std::string>& args) {
    if (args.empty())
        return UsageError{"no verb given"};
    if (args.front() != "create")
        return UsageError{"unknown verb \"" + args.front() + "\""};

    CreateCommand command;
    bool sourceSeen = false;
    bool imageSeen = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-ov") {
            if (command.overwrite)
                return UsageError{"-ov given twice"};
            command.overwrite = true;
        } else if (arg == "-srcfolder") {
            if (sourceSeen)
                return UsageError{"-srcfolder given twice"};
            if (i + 1 == args.size())
                return UsageError{"-srcfolder needs a folder"};
            // The next word is taken whatever it is: in "create -srcfolder -ov out.dmg" the folder
            // is "-ov".
            command.sourceFolder = args[++i];
            sourceSeen = true;
        } else if (!arg.empty() && arg.front() == '-') {
            return UsageError{"unknown option \"" + arg + "\""};
        } else {
            if (imageSeen)
                return UsageError{"more than one image given"};
            command.image = arg;
            imageSeen = true;
        }
    }

    if (!sourceSeen)
        return UsageError{"-srcfolder is missing"};
    if (!imageSeen || command.image.empty())
        return UsageError{"the image path is missing"};
    if (!isFolder(command.sourceFolder))
        return UsageError{"the source \"" + command.sourceFolder + "\" is not a folder"};
    return command;
}

} // namespace hdiutil
