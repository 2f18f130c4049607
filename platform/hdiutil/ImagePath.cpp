/*
 * Resolves the image path one name at a time with lstat, in place of the kernel. Each link's
 * target names are spliced in front of those still to walk, so the rule for links in shared sticky
 * folders is checked at every step. The final file, or the spot for a new one, comes back with no
 * links left in it. resolvedFolder() just uses realpath.
 */
#include "ImagePath.h"

#include "Failures.h"
#include "OwnFile.h"
#include "ReplaceableImage.h"
#include "SystemError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// As many links in a row as the system itself follows before it gives up (ELOOP).
constexpr int maxLinksFollowed = 40;

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Splits on slashes and drops empty pieces: "/a//b/" gives a and b.
std::deque<std::string> namesIn(const std::string& path) {
    std::deque<std::string> names;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string linkTarget(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    // readlink adds no terminating NUL, so the string is cut to the length it returns.
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0)
        throw CreateFailure(systemError("the link \"" + link + "\" cannot be read", errno));
    target.resize(static_cast<std::size_t>(length));
    return target;
}

std::string workingFolder() {
    char path[PATH_MAX];
    if (::getcwd(path, sizeof path) == nullptr)
        throw CreateFailure(systemError("the working folder is not available", errno));
    return path;
}

// The rule the system applies before it follows a link: anyone's link outside a shared folder
// with the sticky bit, and there only the user's own or the folder owner's.
void requireFollowable(const std::string& link, const struct stat& info,
                       const std::string& folder) {
    if (info.st_uid == ::geteuid())
        return;
    struct stat shared {};
    if (::stat(folder.c_str(), &shared) != 0)
        throw CreateFailure(systemError("the folder \"" + folder + "\" is not available", errno));
    // The link is refused only in a folder that is both sticky and writable by others and whose
    // owner is not the link's owner. In /tmp, owned by root, root's links are followed and other
    // users' links are refused.
    if ((shared.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH) ||
        shared.st_uid == info.st_uid)
        return;
    throw CreateFailure("the link \"" + link + "\" belongs to someone else (" +
                        ownerName(info.st_uid) +
                        ") in a folder that others may write, so it is not followed;"
                        " nothing was changed");
}

// A path that ends in a slash, "." or ".." names a folder, never an image.
void refuseFolderPath(const std::string& image) {
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string name = image.substr(image.rfind('/') + 1);
    if (!name.empty() && name != "." && name != "..")
        return;
    struct stat info {};
    // stat follows links here, so a final "." or ".." on a folder, or on a link to one, reads as a
    // folder.
    if (::stat(image.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw CreateFailure("the image \"" + image + "\" is a folder");
    if (name.empty())
        throw CreateFailure("the image \"" + image +
                            "\" ends in a slash, which only a folder's path does");
    throw CreateFailure(systemError("the image \"" + image + "\" is not available", ENOTDIR));
}

} // namespace

std::string resolvedFolder(const std::string& path, const std::string& role) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        throw CreateFailure(systemError(role + " \"" + path + "\" is not available", errno));
    return resolved;
}

std::string resolvedImagePath(const std::string& image) {
    refuseFolderPath(image);
    // The folder reached so far, "" for the root; then the names still to walk.
    std::string folder = image.front() == '/' ? std::string() : workingFolder();
    if (folder == "/")
        folder.clear();
    std::deque<std::string> names = namesIn(image);
    // Where the link at the image path leads, once one was followed there.
    std::string leadsTo;
    for (int followed = 0; !names.empty();) {
        const std::string name = names.front();
        names.pop_front();
        if (name == "." || name == "..") {
            // Stripping the last name matches the file system, since folder holds no links, all of
            // them having been expanded. "/a/b" becomes "/a", and at the root "" stays "" because
            // rfind finds no slash.
            if (name == "..")
                folder = folder.substr(0, folder.rfind('/'));
            if (names.empty())
                throw CreateFailure("the image \"" + image + "\" is a folder");
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            const int error = errno;
            // Once the link at the image path was followed, anything missing on the way to its
            // target means the link leads nowhere, which is refused.
            if (error == ENOENT && !leadsTo.empty())
                throw CreateFailure("the image \"" + image + "\" is a link to \"" + leadsTo +
                                    "\", which does not exist");
            // Only the last name may be missing, and that is where a new image is made.
            if (error == ENOENT && names.empty())
                return path; // a new image
            throw CreateFailure(systemError(
                "the image's folder \"" + folderPart(image) + "\" is not available", error));
        }
        if (S_ISLNK(info.st_mode)) {
            requireFollowable(path, info, folder.empty() ? "/" : folder);
            if (++followed > maxLinksFollowed)
                throw CreateFailure(systemError("the image \"" + image + "\" is a link", ELOOP));
            const std::string target = linkTarget(path);
            const bool absolute = !target.empty() && target.front() == '/';
            // Kept for the message only; a relative target is shown joined to the link's folder.
            if (names.empty())
                leadsTo = absolute ? target : folder + "/" + target;
            if (absolute)
                folder.clear();
            const std::deque<std::string> targetNames = namesIn(target);
            // A target "a/b" with "c" still to walk leaves a, b, c, walked from the link's folder,
            // or from the root when the target is absolute.
            names.insert(names.begin(), targetNames.begin(), targetNames.end());
            if (names.empty())
                throw CreateFailure("the image \"" + image + "\" is a folder");
            continue;
        }
        if (names.empty()) {
            if (S_ISDIR(info.st_mode))
                throw CreateFailure("the image \"" + image + "\" is a folder");
            refuseAnythingButAFile(path, info);
            return path;
        }
        if (!S_ISDIR(info.st_mode))
            throw CreateFailure(systemError(
                "the image's folder \"" + folderPart(image) + "\" is not available", ENOTDIR));
        folder = path;
    }
    // Reached only when the path holds no names at all, since every other way out of the loop
    // returns or throws.
    throw CreateFailure("the image \"" + image + "\" is a folder");
}

} // namespace hdiutil
