#include "ImageFolder.h"

#include "Failures.h"
#include "LibIsofs.h"
#include "ReplaceableImage.h"
#include "SystemError.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// Leaves room in a 255-byte file name for the dot and the longest ending. Names up to this
// length are used as they are, as earlier versions did, so that their lock files still count.
constexpr std::size_t maxNameBytesInHiddenName = 200;
constexpr std::size_t digestHexDigits = 32;

// As many links in a row as the system itself follows before it gives up (ELOOP).
constexpr int maxLinksFollowed = 40;

std::string hexDigestOf(const std::string& text) {
    void* context = nullptr;
    char digest[16] = {};
    if (iso_md5_start(&context) < 0)
        throw std::runtime_error("out of memory");
    iso_md5_compute(context, const_cast<char*>(text.data()), static_cast<int>(text.size()));
    iso_md5_end(&context, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char byte : digest) {
        out += hex[(static_cast<unsigned char>(byte) >> 4) & 0xF];
        out += hex[static_cast<unsigned char>(byte) & 0xF];
    }
    return out;
}

// The start of the name, cut between two UTF-8 characters so that no letter is split.
std::string startOf(const std::string& name, std::size_t bytes) {
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

std::string shortenedName(const std::string& name) {
    if (name.size() <= maxNameBytesInHiddenName)
        return name;
    return startOf(name, maxNameBytesInHiddenName - digestHexDigits - 1) + '-' + hexDigestOf(name);
}

std::string folderPart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string namePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of the entry in a folder reached through whatever links the folder's path holds.
std::string entryInResolvedFolder(const std::string& path, const std::string& image) {
    const std::string name = namePart(path);
    if (name.empty() || name == "." || name == "..")
        throw CreateFailure("the image \"" + image + "\" is a folder");
    const std::string folder = resolvedFolder(folderPart(path), "the image's folder");
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string linkTarget(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0)
        throw CreateFailure(systemError("the link \"" + link + "\" cannot be read", errno));
    target.resize(static_cast<std::size_t>(length));
    return target;
}

} // namespace

std::optional<FileIdentity> identityAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

bool isAt(const std::optional<FileIdentity>& file, const std::string& path) {
    return file && identityAt(path) == file;
}

bool pathIsTaken(const std::string& path) {
    return identityAt(path).has_value();
}

std::string resolvedFolder(const std::string& path, const std::string& role) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        throw CreateFailure(systemError(role + " \"" + path + "\" is not available", errno));
    return resolved;
}

std::string resolvedImagePath(const std::string& image) {
    std::string path = entryInResolvedFolder(image, image);
    for (int followed = 0;; ++followed) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT && followed > 0)
                throw CreateFailure("the image \"" + image + "\" is a link to \"" + path +
                                    "\", which does not exist");
            return path; // a new image, or a failure that the first step of the run reports
        }
        if (S_ISDIR(info.st_mode))
            throw CreateFailure("the image \"" + image + "\" is a folder");
        if (!S_ISLNK(info.st_mode)) {
            refuseAnythingButAFile(path, info);
            return path;
        }
        if (followed == maxLinksFollowed)
            throw CreateFailure(systemError("the image \"" + image + "\" is a link", ELOOP));
        const std::string target = linkTarget(path);
        const std::string next =
            !target.empty() && target.front() == '/' ? target : folderPart(path) + target;
        // A target in a folder that is not there leads nowhere, like a missing file.
        struct stat folder {};
        if (::stat(folderPart(next).c_str(), &folder) != 0 && errno == ENOENT)
            throw CreateFailure("the image \"" + image + "\" is a link to \"" + next +
                                "\", which does not exist");
        path = entryInResolvedFolder(next, image);
    }
}

std::string hiddenNameBeside(const std::string& image, const std::string& ending) {
    const auto slash = image.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : image.substr(0, slash + 1);
    return folder + "." + shortenedName(namePart(image)) + ending;
}

int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (pathIsTaken(to))
        return EEXIST;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int syncFolderOf(const std::string& image) {
    const int folder = ::open(folderPart(image).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return errno;
    const int error = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    return error;
}

} // namespace hdiutil
