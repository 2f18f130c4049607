#include "SourceFolders.h"

#include "Failures.h"
#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// Descriptors left for everything else: the image, its lock, the file being read, the library's.
constexpr rlim_t otherDescriptors = 64;
// At least this many folders are held, so that one can be opened from its parent.
constexpr std::size_t fewestHeld = 4;
// Holding more would pin much of the kernel's memory for a tree that large: past this many, the
// folders the writer has left behind are let go of.
constexpr std::size_t mostHeld = 16384;

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Raises the process's limit of open descriptors as far as it may go and tells how many folders
// may be held within it.
std::size_t foldersToHold() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return fewestHeld;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlimit raised{limit.rlim_max, limit.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur <= otherDescriptors + fewestHeld)
        return fewestHeld;
    return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - otherDescriptors, mostHeld));
}

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

} // namespace

SourceFolders::SourceFolders(const std::string& path)
    : capacity_(foldersToHold())
    , rootPath_(path) {
    // The folder the user chose: links on the way to it are followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw CreateFailure(systemError("cannot read the folder " + quoted(path), error));
    }
    folders_.push_back({root, {}, status.st_dev, status.st_ino, fd, 0, {}});
}

SourceFolders::~SourceFolders() {
    for (const Folder& folder : folders_)
        if (folder.fd >= 0)
            ::close(folder.fd);
}

SourceFolders::Handle::Handle(SourceFolders* folders, Id id, int fd)
    : folders_(folders)
    , id_(id)
    , fd_(fd) {}

SourceFolders::Handle::Handle(Handle&& other) noexcept
    : folders_(other.folders_)
    , id_(other.id_)
    , fd_(other.fd_) {
    other.folders_ = nullptr;
}

SourceFolders::Handle::~Handle() {
    if (folders_ == nullptr)
        return;
    const std::lock_guard lock(folders_->mutex_);
    folders_->release(id_);
}

std::optional<SourceFolders::Listed> SourceFolders::openToList(const Handle& parent,
                                                               const std::string& name) {
    const int fd = ::openat(parent.fd(), name.c_str(), folderFlags);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (fd < 0 && isVanished(error)) {
            errno = error;
            return std::nullopt;
        }
        throw CreateFailure(
            systemError("cannot read the folder " + quoted(pathOf(parent.id(), name)), error));
    }
    const std::lock_guard lock(mutex_);
    const auto id = static_cast<Id>(folders_.size());
    folders_.push_back({parent.id(), name, status.st_dev, status.st_ino, -1, 0, {}});
    keep(id, fd);
    use(id);
    return Listed{Handle(this, id, fd), status};
}

SourceFolders::Handle SourceFolders::hold(Id folder) {
    const std::lock_guard lock(mutex_);
    if (folders_[folder].fd < 0)
        openAgain(folder);
    use(folder);
    return Handle(this, folder, folders_[folder].fd);
}

std::string SourceFolders::pathOf(Id folder) const {
    const std::lock_guard lock(mutex_);
    return pathLocked(folder);
}

std::string SourceFolders::pathOf(Id folder, const std::string& name) const {
    std::string path = pathOf(folder);
    return path + (path.back() == '/' ? "" : "/") + name;
}

std::string SourceFolders::pathLocked(Id folder) const {
    std::vector<const std::string*> names;
    for (Id at = folder; at != root; at = folders_[at].parent)
        names.push_back(&folders_[at].name);
    std::string path = rootPath_;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        path += (path.back() == '/' ? "" : "/") + **name;
    return path;
}

// Opens the folder from its nearest ancestor still held (the source folder is), name by name.
void SourceFolders::openAgain(Id folder) {
    std::vector<Id> chain;
    for (Id at = folder; folders_[at].fd < 0; at = folders_[at].parent)
        chain.push_back(at);
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        const Id parent = folders_[*at].parent;
        use(parent); // not let go of while its child is opened
        const int fd = ::openat(folders_[parent].fd, folders_[*at].name.c_str(), folderFlags);
        struct stat status {};
        const bool opened = fd >= 0 && ::fstat(fd, &status) == 0;
        const int error = errno;
        release(parent);
        if (opened && status.st_dev == folders_[*at].device &&
            status.st_ino == folders_[*at].inode) {
            keep(*at, fd);
            continue;
        }
        if (fd >= 0)
            ::close(fd);
        const std::string path = pathLocked(*at);
        if (opened || isVanished(error))
            throw CreateFailure("the folder " + quoted(path) +
                                " was moved, deleted or replaced while the image was made");
        throw CreateFailure(systemError("cannot read the folder " + quoted(path), error));
    }
}

void SourceFolders::keep(Id folder, int fd) {
    if (folder != root) {
        while (held_.size() >= capacity_ && !held_.empty()) {
            const auto idle = std::find_if(held_.begin(), held_.end(),
                                           [this](Id id) { return folders_[id].pins == 0; });
            if (idle == held_.end())
                break;
            ::close(folders_[*idle].fd);
            folders_[*idle].fd = -1;
            held_.erase(idle);
        }
        folders_[folder].heldAt = held_.insert(held_.end(), folder);
    }
    folders_[folder].fd = fd;
}

void SourceFolders::use(Id folder) {
    ++folders_[folder].pins;
    if (folder != root)
        held_.splice(held_.end(), held_, folders_[folder].heldAt);
}

void SourceFolders::release(Id folder) {
    --folders_[folder].pins;
}

} // namespace hdiutil
