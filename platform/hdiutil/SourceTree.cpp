#include "SourceTree.h"

#include "Failures.h"
#include "FileIdentity.h"
#include "SourceAttributes.h"
#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <unordered_map>

namespace hdiutil {
namespace {

// How many entries may be added between two looks for a stop request.
constexpr unsigned stopCheckInterval = 1024;

// What the run could not do with the entry at the path, and why: the path is asked for once
// the error number is taken.
CreateFailure pathError(const std::string& what, const std::function<std::string()>& path,
                        int error) {
    return CreateFailure(systemError(what + " \"" + path() + "\"", error));
}

// Files recognised by identity rather than path, so that a link, a bind mount or any other
// way into the source cannot smuggle them into the image.
class ExcludedFiles {
public:
    explicit ExcludedFiles(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0)
                files_.push_back({info.st_dev, info.st_ino});
        }
    }

    bool contains(const struct stat& info) const {
        return std::find(files_.begin(), files_.end(), FileIdentity{info.st_dev, info.st_ino}) !=
               files_.end();
    }

private:
    std::vector<FileIdentity> files_;
};

// Why the library refused a link, with the limit its target broke. Rock Ridge holds a target of
// up to 1024 bytes, each name in it of up to 255, as the library counts them.
std::string linkRefusal(std::string_view target, int result) {
    if (result == int(ISO_RR_PATH_TOO_LONG))
        return "its target is " + std::to_string(target.size()) +
               " bytes long, and the image holds link targets of up to 1024 bytes";
    if (result == int(ISO_RR_NAME_TOO_LONG)) {
        std::size_t longest = 0;
        for (std::size_t start = 0; start <= target.size();) {
            const std::size_t end = std::min(target.find('/', start), target.size());
            longest = std::max(longest, end - start);
            start = end + 1;
        }
        return "a name in its target is " + std::to_string(longest) +
               " bytes long, and the image holds names of up to 255 bytes";
    }
    return iso_error_to_msg(result);
}

void copyAttributes(IsoNode* node, const struct stat& info) {
    iso_node_set_permissions(node, info.st_mode & 07777);
    iso_node_set_uid(node, info.st_uid);
    iso_node_set_gid(node, info.st_gid);
    iso_node_set_atime(node, info.st_atime);
    iso_node_set_mtime(node, info.st_mtime);
    iso_node_set_ctime(node, info.st_ctime);
}

// The extended attributes and ACLs the library keeps for the node, copied onto another.
void copyExtendedAttributes(IsoNode* from, IsoNode* to) {
    size_t count = 0;
    char** names = nullptr;
    size_t* lengths = nullptr;
    char** values = nullptr;
    constexpr int withAcls = 1;
    constexpr int freeLists = 1 << 15;
    int result = iso_node_get_attrs(from, &count, &names, &lengths, &values, withAcls);
    if (result >= 0 && count > 0)
        result = iso_node_set_attrs(to, count, names, lengths, values, withAcls);
    iso_node_get_attrs(nullptr, &count, &names, &lengths, &values, freeLists);
    if (result < 0)
        throw CreateFailure(std::string("cannot keep the extended attributes of a hard link: ") +
                            iso_error_to_msg(result));
}

IsoNode* asNode(auto* node) {
    return reinterpret_cast<IsoNode*>(node);
}

struct IdentityHash {
    std::size_t operator()(const FileIdentity& file) const {
        return std::hash<ino_t>()(file.inode) ^ (std::hash<dev_t>()(file.device) << 1);
    }
};

class TreeLayout {
public:
    TreeLayout(IsoImage* image, SourceFolders& folders, const std::vector<std::string>& excluded,
               SourceReads& reads, const StopSignals& signals)
        : image_(image)
        , folders_(folders)
        , excluded_(excluded)
        , reads_(reads)
        , signals_(signals)
        , attributes_(folders.hold(SourceFolders::root).fd()) {}

    void run() {
        {
            const SourceFolders::Handle source = folders_.hold(SourceFolders::root);
            struct stat info {};
            if (::fstat(source.fd(), &info) != 0)
                throw pathError(
                    "cannot read the folder", [&] { return folders_.pathOf(SourceFolders::root); },
                    errno);
            IsoDir* root = iso_image_get_root(image_);
            copyFolderAttributes(root, source, info);
            addEntriesOf(root, source);
        }
        while (!pending_.empty()) {
            const PendingFolder folder = std::move(pending_.back());
            pending_.pop_back();
            listPendingFolder(folder);
        }
    }

private:
    // A folder in the image whose entries are yet to be added: it is opened, by its name in its
    // parent, only then.
    struct PendingFolder {
        IsoDir* node;
        IsoDir* parentNode;
        SourceFolders::Id parent;
        std::string name;
        int looks; // how often its entry in the parent was looked at
    };

    // The first name found of a file with several, which the others join.
    struct LinkedFile {
        IsoFile* node;
        struct stat listed;
    };

    // The number of times an entry that keeps changing its kind is looked at before the run
    // gives up on it.
    static constexpr int mostLooks = 3;

    void listPendingFolder(const PendingFolder& folder) {
        const std::optional<SourceFolders::Listed> listed = openToList(folder);
        if (!listed)
            return;
        // As it is now, which is the folder listed in its parent or one put in its place.
        copyFolderAttributes(folder.node, listed->handle, listed->status);
        addEntriesOf(folder.node, listed->handle);
    }

    // Opens the folder to list it. One that is no longer a folder, or is gone, is stored as it is
    // found now, if at all.
    std::optional<SourceFolders::Listed> openToList(const PendingFolder& folder) {
        const SourceFolders::Handle parent = folders_.hold(folder.parent);
        std::optional<SourceFolders::Listed> listed = folders_.openToList(parent, folder.name);
        if (!listed) {
            iso_node_remove(asNode(folder.node));
            addEntry(folder.parentNode, parent, folder.name, folder.looks + 1);
        }
        return listed;
    }

    void copyFolderAttributes(IsoDir* node, const SourceFolders::Handle& folder,
                              const struct stat& info) {
        copyAttributes(asNode(node), info);
        attributes_.copyOfFolder(asNode(node), folder.fd(),
                                 [&] { return folders_.pathOf(folder.id()); });
    }

    std::vector<std::string> namesIn(const SourceFolders::Handle& folder) {
        const auto failure = [&] {
            return pathError(
                "cannot read the folder", [&] { return folders_.pathOf(folder.id()); }, errno);
        };
        // A listing of its own, so that the folder's descriptor stays ours.
        const int fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw failure();
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
        if (!listing) {
            const CreateFailure unreadable = failure();
            ::close(fd);
            throw unreadable;
        }
        ::rewinddir(listing.get());
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        if (errno != 0)
            throw failure();
        return names;
    }

    void addEntriesOf(IsoDir* node, const SourceFolders::Handle& folder) {
        std::vector<std::string> names = namesIn(folder);
        // The library keeps each folder's entries in a list sorted by name and walks it from the
        // head for every insertion: adding in descending order puts each at the head at once.
        std::sort(names.begin(), names.end(), std::greater<>());
        for (const std::string& name : names) {
            if (++sinceStopCheck_ == stopCheckInterval) {
                sinceStopCheck_ = 0;
                if (const int signal = signals_.pendingStop())
                    throw StopRequest{signal};
            }
            addEntry(node, folder, name, 0);
        }
    }

    // Adds the entry as it is found, looking again while it changes its kind under our eyes.
    void addEntry(IsoDir* parent, const SourceFolders::Handle& folder, const std::string& name,
                  int looks) {
        const auto path = [&] { return folders_.pathOf(folder.id(), name); };
        for (;; ++looks) {
            if (looks == mostLooks)
                throw CreateFailure("\"" + path() +
                                    "\" kept changing its kind while the image was made");
            struct stat info {};
            if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (isVanished(errno))
                    return;
                throw pathError("cannot read", path, errno);
            }
            if (excluded_.contains(info) || addAsFound(parent, folder, name, info, looks))
                return;
        }
    }

    // Adds the entry with the status it was found with. Returns false, adding nothing, when it
    // turns out to have changed its kind since.
    bool addAsFound(IsoDir* parent, const SourceFolders::Handle& folder, const std::string& name,
                    const struct stat& info, int looks) {
        const auto path = [&] { return folders_.pathOf(folder.id(), name); };
        const auto refused = [&](int result) {
            return CreateFailure("cannot add \"" + path() +
                                 "\" to the image: " + iso_error_to_msg(result));
        };
        IsoNode* node = nullptr;
        int result = 0;
        if (S_ISDIR(info.st_mode)) {
            IsoDir* dir = nullptr;
            result = iso_image_add_new_dir(image_, parent, name.c_str(), &dir);
            if (result < 0)
                throw refused(result);
            // Its attributes are those it has when it is opened to be listed.
            pending_.push_back({dir, parent, folder.id(), name, looks});
            return true;
        }
        const bool linked = S_ISREG(info.st_mode) && info.st_nlink > 1;
        if (linked) {
            if (const auto first = linkedFiles_.find({info.st_dev, info.st_ino});
                first != linkedFiles_.end()) {
                addAnotherName(parent, folder.id(), name, first->second, refused);
                return true;
            }
        }
        if (S_ISREG(info.st_mode)) {
            IsoStream* stream = newDiskFileStream(folders_, folder.id(), name, info, reads_);
            IsoFile* file = nullptr;
            result = iso_image_add_new_file(image_, parent, name.c_str(), stream, &file);
            if (result < 0)
                iso_stream_unref(stream);
            node = asNode(file);
        } else if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX + 1];
            const ssize_t length = ::readlinkat(folder.fd(), name.c_str(), target, PATH_MAX);
            if (length < 0) {
                if (errno == EINVAL) // no longer a link
                    return false;
                if (isVanished(errno))
                    return true;
                throw pathError("cannot read the link", path, errno);
            }
            target[length] = '\0';
            IsoSymlink* link = nullptr;
            result = iso_image_add_new_symlink(image_, parent, name.c_str(), target, &link);
            if (result < 0)
                throw CreateFailure("cannot add the link \"" + path() +
                                    "\" to the image: " + linkRefusal(target, result));
            node = asNode(link);
        } else {
            IsoSpecial* special = nullptr;
            result = iso_image_add_new_special(image_, parent, name.c_str(), info.st_mode,
                                               info.st_rdev, &special);
            node = asNode(special);
        }
        if (result < 0)
            throw refused(result);
        // Joliet has no links or special files: they are in the Rock Ridge tree only, on purpose,
        // so that the library does not count them among the entries it had to leave out.
        if (!S_ISREG(info.st_mode))
            iso_node_set_hidden(node, LIBISO_HIDE_ON_JOLIET);
        copyAttributes(node, info);
        // Linux keeps no user attributes or ACLs on links themselves.
        if (!S_ISLNK(info.st_mode) &&
            !attributes_.copyOfEntry(node, folder.fd(), name, info, path)) {
            iso_node_remove(node); // another entry is there now
            return false;
        }
        if (linked)
            linkedFiles_.emplace(FileIdentity{info.st_dev, info.st_ino},
                                 LinkedFile{reinterpret_cast<IsoFile*>(node), info});
        return true;
    }

    // Another name of a file already added: the same file, with its data and everything the
    // first name found, however the file changed since.
    void addAnotherName(IsoDir* parent, SourceFolders::Id folder, const std::string& name,
                        const LinkedFile& first, const auto& refused) {
        IsoStream* stream = iso_file_get_stream(first.node);
        addDiskFileName(stream, folder, name);
        iso_stream_ref(stream);
        IsoFile* file = nullptr;
        const int result = iso_image_add_new_file(image_, parent, name.c_str(), stream, &file);
        if (result < 0) {
            iso_stream_unref(stream);
            throw refused(result);
        }
        copyAttributes(asNode(file), first.listed);
        copyExtendedAttributes(asNode(first.node), asNode(file));
    }

    IsoImage* image_;
    SourceFolders& folders_;
    ExcludedFiles excluded_;
    SourceReads& reads_;
    const StopSignals& signals_;
    SourceAttributes attributes_;
    std::vector<PendingFolder> pending_;
    std::unordered_map<FileIdentity, LinkedFile, IdentityHash> linkedFiles_;
    unsigned sinceStopCheck_ = 0;
};

} // namespace

void layOutSourceTree(IsoImage* image, SourceFolders& folders,
                      const std::vector<std::string>& excluded, SourceReads& reads,
                      const StopSignals& signals) {
    TreeLayout(image, folders, excluded, reads, signals).run();
}

} // namespace hdiutil
