#include "ImageLock.h"

#include "Failures.h"
#include "FileIdentity.h"
#include "HiddenNames.h"
#include "ImageFolder.h"
#include "OwnFile.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// Each attempt loses only to a run that removed the lock file just after this one opened it;
// that many in a row means something else keeps replacing the file.
constexpr int maxAttempts = 100;

constexpr const char* role = "the lock file";

[[noreturn]] void cannotLock(const std::string& path, int error) {
    throw std::runtime_error(systemError("cannot lock the image with \"" + path + '"', error));
}

// The lock file holds the record that steers what the run moves and deletes: only the user's
// own, which nobody else may write, is used, and one that another user holds locked is named
// with its owner, rather than taken for another backup of the user's. Returns what fstat tells
// of it; closes it when it fails.
struct stat ownLockFile(const std::string& path, int file) {
    struct stat held {};
    if (::fstat(file, &held) != 0) {
        const int error = errno;
        ::close(file);
        cannotLock(path, error);
    }
    try {
        requireOwnFile(path, held, role, true);
    } catch (...) {
        ::close(file);
        throw;
    }
    return held;
}

} // namespace

ImageLock::ImageLock(const std::string& imagePath)
    : path_(lockFileBeside(imagePath)) {
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        // No links followed and no waiting on a FIFO planted at the path. Readable by the user
        // alone: the record names the user's files.
        const int file = ::open(
            path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (file < 0) {
            const int error = errno;
            // Someone else's file there may be why it cannot be opened.
            struct stat found {};
            if (::lstat(path_.c_str(), &found) == 0)
                requireOwnFile(path_, found, role, true);
            cannotLock(path_, error);
        }
        const struct stat held = ownLockFile(path_, file);
        if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(file);
            if (error == EWOULDBLOCK)
                throw CreateFailure("the image \"" + imagePath + "\" is in use by another backup");
            cannotLock(path_, error);
        }
        // The run that held the lock may have removed the file between our open and our lock;
        // a lock on a file that is no longer at the path keeps nobody out.
        if (isAt(identityOf(held), path_)) {
            file_ = file;
            // The lock file's entry is on the disk before the record in it steers anything.
            if (const int error = syncFolderOf(imagePath)) {
                ::close(file);
                file_ = -1;
                cannotLock(path_, error);
            }
            return;
        }
        ::close(file);
    }
    cannotLock(path_, EAGAIN);
}

ImageLock::~ImageLock() {
    // A lock file that holds a record stays for the next run. An empty one is removed while
    // still locked: a run that opened it meanwhile then finds it gone from the path and starts
    // over.
    struct stat held {};
    if (::fstat(file_, &held) == 0 && held.st_size == 0 && isAt(identityOf(held), path_))
        ::unlink(path_.c_str());
    ::close(file_);
}

} // namespace hdiutil
