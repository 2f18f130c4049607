#include "ReplaceableImage.h"

#include "Failures.h"
#include "OwnFile.h"
#include "SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// Where an ISO 9660 image carries its signature: in its first volume descriptor, which follows
// 32 KiB of system area, after the descriptor's type byte.
constexpr off_t signatureOffset = 32769;
constexpr char signature[] = "CD001";
constexpr std::size_t signatureBytes = sizeof signature - 1;

[[noreturn]] void refuse(const std::string& path) {
    throw CreateFailure("the file at \"" + path + "\" is not a disk image; it was left as it is");
}

bool holdsSignature(int file) {
    char found[signatureBytes] = {};
    ssize_t got = 0;
    do
        got = ::pread(file, found, signatureBytes, signatureOffset);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(signatureBytes) &&
           std::memcmp(found, signature, signatureBytes) == 0;
}

} // namespace

void refuseAnythingButAFile(const std::string& path, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        refuse(path);
}

int openReplaceableImage(const std::string& path) {
    // Looked at before it is opened: opening a device may act on it.
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        if (errno == ENOENT)
            return -1;
        throw CreateFailure(systemError("cannot look at the old image \"" + path + '"', errno));
    }
    refuseAnythingButAFile(path, before);
    // Only root may give the new image to the old one's owner; made by anyone else, it would be
    // theirs, and the owner could no longer read the backup.
    if (::geteuid() != 0)
        requireOwnFile(path, before, "the image", false);
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0)
        throw CreateFailure(systemError("cannot read the old image \"" + path +
                                            "\" (owner: " + ownerName(before.st_uid) +
                                            ") to check that it is a disk image",
                                        errno));
    struct stat opened {};
    const bool isImage = ::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         (opened.st_size == 0 || holdsSignature(file));
    if (!isImage) {
        ::close(file);
        refuse(path);
    }
    return file;
}

} // namespace hdiutil
