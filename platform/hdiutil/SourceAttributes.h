#pragma once

#include "LibIsofs.h"

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hdiutil {

// Copies the user extended attributes and ACLs of the source's entries onto the image's nodes,
// reading each entry relative to the descriptor of the folder it was listed in and following no
// link: the length of its path does not matter, and a link put in its place brings no other
// file's attributes. Most files have none, which one call tells. Failing to read them fails the
// run, as an unreadable file does: the image would lack what the file holds. A file system
// without extended attributes says so: its files have none.
class SourceAttributes {
public:
    // Throws CreateFailure when the system offers no way to read them through a descriptor.
    explicit SourceAttributes(int sourceFolderFd);

    // Gives the path that names the entry in messages.
    using PathForMessages = std::function<std::string()>;

    // Those of the entry `name` of the folder, which was listed with the given status (an entry
    // gone meanwhile has none). Returns false, copying nothing, when another entry is there now.
    // Throws CreateFailure when they cannot be read or kept.
    bool copyOfEntry(IsoNode* node, int folderFd, const std::string& name,
                     const struct stat& listed, const PathForMessages& path);

    // Those of a folder held open.
    void copyOfFolder(IsoNode* node, int folderFd, const PathForMessages& path);

private:
    bool listedRelatively_;
    std::vector<char> names_; // room for the names of an entry's attributes
};

} // namespace hdiutil
