#pragma once

#include <string>

namespace hdiutil {

// The folder's absolute path with every link in it followed. Throws CreateFailure, naming the
// folder by its role ("the source"), when it is not there.
std::string resolvedFolder(const std::string& path, const std::string& role);

// Where the image given on the command line lies: the absolute path with every link on the way
// followed, including a link (or a chain of them) at the image path itself, so that the link
// stays and the image behind it is replaced. The file itself need not exist, but a link must
// lead somewhere. Links are resolved here rather than by the system, so the system's rule on
// links in shared folders (fs.protected_symlinks) is applied here, whatever that setting is: in a
// folder that everyone may write and only an entry's owner may rename in (like /tmp), a link is
// followed only when it is the user's own or the folder owner's; anyone else's might lead the
// backup over any image of the user's. Refuses (CreateFailure) such a link, a folder, a path that
// ends in a slash, and anything at the path that is not a plain file, before a run makes
// anything beside it.
std::string resolvedImagePath(const std::string& image);

} // namespace hdiutil
