#include "ImageFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace hdiutil {
namespace {

// Leaves room in a 255-byte file name for the dot and the longest ending.
constexpr std::size_t maxNameBytesInHiddenName = 200;

std::string shortenedName(std::string name) {
    if (name.size() <= maxNameBytesInHiddenName)
        return name;
    std::size_t cut = maxNameBytesInHiddenName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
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

std::string hiddenNameBeside(const std::string& image, const std::string& ending) {
    const auto slash = image.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : image.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
    return folder + "." + shortenedName(name) + ending;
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

} // namespace hdiutil
