#include "backup/SourceSizeWalk.h"

#include "backup/EntryAttributes.h"
#include "backup/ImageLayout.h"

#include <algorithm>
#include <condition_variable>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Built on openat/fstatat with one open folder per worker at a time, so deep trees never run
// out of file descriptors. Measuring is mostly waiting for the kernel's metadata, one call per
// item, so several workers share the folders: a tree of hundreds of thousands of files is
// measured faster than `du` does it. The caller waits for the sum.
//
// The sum only feeds the progress bar: whatever cannot be listed or measured (gone meanwhile, no
// access, too deep for its path) counts nothing, and the walk goes on. The disk-image tool then
// decides: it keeps what vanished as it keeps it, and names what it cannot read.
namespace {

using FolderId = std::pair<dev_t, ino_t>;

// What one worker has measured: the blocks of the folders' records (their continuation areas
// with them), those of the files' data, and the path tables.
struct Tally {
    qint64 treeBlocks = 0;
    qint64 dataBlocks = 0;
    ImageLayout::PathTables pathTables;

    void add(const Tally& other) {
        treeBlocks += other.treeBlocks;
        dataBlocks += other.dataBlocks;
        pathTables.add(other.pathTables);
    }
};

// The paths of a folder's entries, built in one buffer that keeps the folder's part.
class EntryPaths {
public:
    explicit EntryPaths(const std::string& folder)
        : path_(folder) {
        if (path_.empty() || path_.back() != '/')
            path_ += '/';
        folderLength_ = path_.size();
    }

    const std::string& of(const char* name) {
        path_.resize(folderLength_);
        path_ += name;
        return path_;
    }

private:
    std::string path_;
    std::size_t folderLength_ = 0;
};

// The folders still to list, shared by the workers; the walk ends when none is left and no
// worker is listing one (which could add more), or when a worker fails (out of memory).
class Walk {
public:
    explicit Walk(std::string root)
        : root_(root) {
        pending_.push_back(std::move(root));
    }

    // The bytes of the image of the tree.
    qint64 run(const SourceSizeWalk::ThreadStart& startThread) {
        const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        std::vector<std::thread> helpers;
        // A helper that cannot be started (EAGAIN under a limit on processes, no memory) leaves
        // the walk to the threads already running; this one alone sees it through.
        try {
            helpers.reserve(workers - 1);
            for (unsigned i = 1; i < workers; ++i) {
                const auto body = [this] { work(); };
                helpers.push_back(startThread ? startThread(body) : std::thread(body));
            }
        } catch (...) {
        }
        work();
        for (std::thread& helper : helpers)
            if (helper.joinable())
                helper.join();
        if (failure_)
            std::rethrow_exception(failure_);
        return ImageLayout::imageBytes(tally_.treeBlocks + tally_.pathTables.blocks(),
                                       tally_.dataBlocks);
    }

private:
    // Whatever goes wrong in a worker is kept for the caller and stops the others; nothing may
    // leave a thread's body.
    void work() noexcept {
        try {
            Tally tally;
            std::vector<std::string> found;
            std::string folder;
            for (bool listed = false; next(folder, found, listed); listed = true) {
                found.clear();
                listFolder(folder, found, tally);
            }
            std::lock_guard lock(mutex_);
            tally_.add(tally);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            wake_.notify_all();
        }
    }

    // Hands in what the last listing found (listed: there was one) and takes the next folder.
    bool next(std::string& folder, std::vector<std::string>& found, bool listed) {
        std::unique_lock lock(mutex_);
        if (listed)
            --listing_;
        for (std::string& path : found)
            pending_.push_back(std::move(path));
        if (!found.empty() || listing_ == 0 || failure_)
            wake_.notify_all();
        wake_.wait(lock, [this] { return !pending_.empty() || listing_ == 0 || failure_; });
        if (failure_ || pending_.empty())
            return false;
        folder = std::move(pending_.back());
        pending_.pop_back();
        ++listing_;
        return true;
    }

    bool enter(const struct stat& info) {
        std::lock_guard lock(mutex_);
        return entered_.insert({info.st_dev, info.st_ino}).second;
    }

    bool wasEntered(const struct stat& info) {
        std::lock_guard lock(mutex_);
        return entered_.count({info.st_dev, info.st_ino}) != 0;
    }

    // The image stores the data of hard-linked names once.
    bool isFirstLinkTo(const struct stat& info) {
        if (info.st_nlink < 2)
            return true;
        std::lock_guard lock(mutex_);
        return linked_.insert({info.st_dev, info.st_ino}).second;
    }

    // Lists one folder: adds the blocks of its records and of its files' data to the tally, its
    // subfolders to found and to the path tables. A folder that cannot be opened (gone since it
    // was listed, no access, a subfolder that became a link meanwhile: not followed either)
    // counts as an empty one, as the image keeps a folder that vanished.
    void listFolder(const std::string& folder, std::vector<std::string>& found, Tally& tally) {
        const bool isRoot = folder == root_;
        // The source folder's own attributes go with its records; a subfolder's with its record
        // in its parent.
        ImageLayout::FolderRecords records(
            isRoot, isRoot ? EntryAttributes::fieldBytesOf(root_.c_str()) : 0);
        const int descriptor =
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
        DIR* listing = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
        if (!listing) {
            if (descriptor >= 0)
                ::close(descriptor);
            tally.treeBlocks += records.blocks();
            return;
        }
        try {
            struct stat info {};
            if (::fstat(descriptor, &info) != 0)
                tally.treeBlocks += records.blocks();
            else if (enter(info))
                listChildren(listing, descriptor, folder, found, tally, records);
        } catch (...) {
            ::closedir(listing);
            throw;
        }
        ::closedir(listing);
    }

    void listChildren(DIR* listing, int descriptor, const std::string& folder,
                      std::vector<std::string>& found, Tally& tally,
                      ImageLayout::FolderRecords& records) {
        using ImageLayout::EntryKind;
        EntryPaths paths(folder);
        // A listing that breaks off keeps what it found so far.
        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            // A link is measured as itself: a record that names its target, and no data. An
            // entry gone since the listing, or out of reach, is not in the image.
            struct stat info {};
            if (::fstatat(descriptor, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            const qint64 length = qint64(info.st_size);
            if (S_ISLNK(info.st_mode)) {
                records.add(name, EntryKind::Link, length);
                continue;
            }
            const std::string& path = paths.of(name);
            const qint64 attributes = EntryAttributes::fieldBytesOf(path.c_str());
            if (S_ISREG(info.st_mode)) {
                records.add(name, EntryKind::File, length, attributes);
                if (isFirstLinkTo(info))
                    tally.dataBlocks += ImageLayout::dataBlocks(length);
            } else if (S_ISDIR(info.st_mode)) {
                records.add(name, EntryKind::Folder, 0, attributes);
                tally.pathTables.addFolder(name);
                if (!wasEntered(info))
                    found.push_back(path);
            } else {
                records.add(name, EntryKind::Other, length, attributes);
            }
        }
        tally.treeBlocks += records.blocks();
    }

    const std::string root_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;
    std::set<FolderId> entered_;
    std::set<FolderId> linked_;
    int listing_ = 0;
    Tally tally_;
    std::exception_ptr failure_;
};

} // namespace

namespace SourceSizeWalk {

qint64 sizeOf(const FolderItem& item, const ThreadStart& startThread) {
    const std::string root = item.path().native();
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0)
        return 0;
    if (!S_ISDIR(info.st_mode))
        return S_ISREG(info.st_mode) ? qint64(info.st_size) : 0;
    return Walk(root).run(startThread);
}

} // namespace SourceSizeWalk
