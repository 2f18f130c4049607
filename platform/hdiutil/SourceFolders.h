#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace hdiutil {

// The folders of the source as the run listed them, and the descriptors they are reached by.
// Every entry of the source is opened relative to the descriptor of the folder it was listed in,
// never by its path: a source moved or lazily unmounted meanwhile still serves, a path of any
// length works, and a folder swapped for a link or another folder brings nothing from elsewhere.
// The source folder is held open for the whole run; the others within a bound, since the system
// limits a process's descriptors and a tree may hold more folders. A folder let go of is opened
// again from the nearest one still held, name by name, following no link, each checked to be the
// folder that was listed. Used by the layout and by the library's writer thread.
class SourceFolders {
public:
    using Id = std::uint32_t;
    static constexpr Id root = 0;

    // Opens the source folder. Throws CreateFailure when it cannot.
    explicit SourceFolders(const std::string& path);
    ~SourceFolders();
    SourceFolders(const SourceFolders&) = delete;
    SourceFolders& operator=(const SourceFolders&) = delete;

    // A folder's descriptor, kept open while the handle lives.
    class Handle {
    public:
        Handle(Handle&& other) noexcept;
        Handle& operator=(Handle&&) = delete;
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        ~Handle();

        Id id() const { return id_; }
        int fd() const { return fd_; }

    private:
        friend class SourceFolders;
        Handle(SourceFolders* folders, Id id, int fd);

        SourceFolders* folders_;
        Id id_;
        int fd_;
    };

    struct Listed {
        Handle handle;
        struct stat status;
    };

    // Opens the entry `name` of the folder as a folder to be listed, following no link, and
    // records it as it is now. Returns nothing, with errno set, when there is no folder by that
    // name any more (ENOENT, ENOTDIR, ELOOP); throws CreateFailure on any other failure.
    std::optional<Listed> openToList(const Handle& parent, const std::string& name);

    // A listed folder, opened again when it was let go of. Throws CreateFailure when it cannot
    // be: it was moved, deleted or replaced since it was listed, or cannot be opened.
    Handle hold(Id folder);

    // For messages.
    std::string pathOf(Id folder) const;
    std::string pathOf(Id folder, const std::string& name) const;

    // How many folders besides the source folder are held open at most.
    std::size_t capacity() const { return capacity_; }

private:
    struct Folder {
        Id parent;
        std::string name;
        dev_t device;
        ino_t inode;
        int fd = -1;
        unsigned pins = 0;
        std::list<Id>::iterator heldAt; // its place in held_ while fd >= 0 (not the root)
    };

    // With the lock taken.
    std::string pathLocked(Id folder) const;
    void openAgain(Id folder);
    void keep(Id folder, int fd);
    void use(Id folder);
    void release(Id folder);

    mutable std::mutex mutex_;
    std::vector<Folder> folders_;
    std::list<Id> held_; // the least recently used first
    std::size_t capacity_;
    std::string rootPath_;
};

} // namespace hdiutil
