#include "SourceTree.h"

#include "Failures.h"
#include "FileIdentity.h"
#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <limits.h>
#include <memory>
#include <sys/xattr.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// How many entries may be added between two looks for a stop request.
constexpr unsigned stopCheckInterval = 1024;

// What the run could not do with the entry at the path, and why.
std::string pathError(const std::string& what, const std::string& path, int error) {
    return systemError(what + " \"" + path + "\"", error);
}

std::string childPath(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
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

// A file system without extended attributes says so: its files have none. (Linux gives both
// names one number.)
bool isUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// User extended attributes and ACLs, which the library reads by path. Most files have none:
// one listing tells, without the library's several calls. A listing that fails for another
// reason fails the run, as an unreadable file does: the image would lack what it holds.
void copyExtendedAttributes(IsoNode* node, const std::string& path) {
    const ssize_t listed = ::llistxattr(path.c_str(), nullptr, 0);
    if (listed < 0 && !isVanished(errno) && !isUnsupported(errno))
        throw CreateFailure(pathError("cannot read the extended attributes of", path, errno));
    if (listed <= 0)
        return;
    size_t count = 0;
    char** names = nullptr;
    size_t* lengths = nullptr;
    char** values = nullptr;
    constexpr int aclsAsEmptyName = 1;
    constexpr int freeLists = 1 << 15;
    auto* diskPath = const_cast<char*>(path.c_str());
    const int got =
        iso_local_get_attrs(diskPath, &count, &names, &lengths, &values, aclsAsEmptyName);
    if (got < 0) {
        if (isVanished(errno) || isUnsupported(errno))
            return;
        throw CreateFailure(pathError("cannot read the extended attributes of", path, errno));
    }
    const int set =
        count == 0 ? 1 : iso_node_set_attrs(node, count, names, lengths, values, aclsAsEmptyName);
    iso_local_get_attrs(diskPath, &count, &names, &lengths, &values, freeLists);
    if (set < 0)
        throw CreateFailure("cannot keep the extended attributes of \"" + path +
                            "\": " + iso_error_to_msg(set));
}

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

void copyAttributes(IsoNode* node, const std::string& path, const struct stat& info) {
    iso_node_set_permissions(node, info.st_mode & 07777);
    iso_node_set_uid(node, info.st_uid);
    iso_node_set_gid(node, info.st_gid);
    iso_node_set_atime(node, info.st_atime);
    iso_node_set_mtime(node, info.st_mtime);
    iso_node_set_ctime(node, info.st_ctime);
    // Linux keeps no user attributes or ACLs on links themselves.
    if (!S_ISLNK(info.st_mode))
        copyExtendedAttributes(node, path);
}

class TreeLayout {
public:
    TreeLayout(IsoImage* image, const std::vector<std::string>& excluded, SourceReads& reads,
               const StopSignals& signals)
        : image_(image)
        , excluded_(excluded)
        , reads_(reads)
        , signals_(signals) {}

    void run(const std::string& sourceFolder) {
        struct stat info {};
        if (::stat(sourceFolder.c_str(), &info) != 0)
            throw CreateFailure(pathError("cannot read the folder", sourceFolder, errno));
        IsoDir* root = iso_image_get_root(image_);
        copyAttributes(reinterpret_cast<IsoNode*>(root), sourceFolder, info);
        pending_.push_back({root, sourceFolder});
        while (!pending_.empty()) {
            const Folder folder = std::move(pending_.back());
            pending_.pop_back();
            addEntriesOf(folder);
        }
    }

private:
    struct Folder {
        IsoDir* node;
        std::string path;
    };

    void addEntriesOf(const Folder& folder) {
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.path.c_str()),
                                                          ::closedir);
        if (!listing) {
            if (isVanished(errno))
                return;
            throw CreateFailure(pathError("cannot read the folder", folder.path, errno));
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
        }
        if (errno != 0)
            throw CreateFailure(pathError("cannot read the folder", folder.path, errno));
        // The library keeps each folder's entries in a list sorted by name and walks it from the
        // head for every insertion: adding in descending order puts each at the head at once.
        std::sort(names.begin(), names.end(), std::greater<>());
        for (const std::string& name : names) {
            if (++sinceStopCheck_ == stopCheckInterval) {
                sinceStopCheck_ = 0;
                if (const int signal = signals_.pendingStop())
                    throw StopRequest{signal};
            }
            addEntry(folder, ::dirfd(listing.get()), name);
        }
    }

    void addEntry(const Folder& folder, int folderFd, const std::string& name) {
        const std::string path = childPath(folder.path, name);
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (isVanished(errno))
                return;
            throw CreateFailure(pathError("cannot read", path, errno));
        }
        if (excluded_.contains(info))
            return;

        IsoNode* node = nullptr;
        int result = 0;
        if (S_ISDIR(info.st_mode)) {
            IsoDir* dir = nullptr;
            result = iso_image_add_new_dir(image_, folder.node, name.c_str(), &dir);
            node = reinterpret_cast<IsoNode*>(dir);
            if (result >= 0)
                pending_.push_back({dir, path});
        } else if (S_ISREG(info.st_mode)) {
            IsoStream* stream = newDiskFileStream(path, info, reads_);
            IsoFile* file = nullptr;
            result = iso_image_add_new_file(image_, folder.node, name.c_str(), stream, &file);
            if (result < 0)
                iso_stream_unref(stream);
            node = reinterpret_cast<IsoNode*>(file);
        } else if (S_ISLNK(info.st_mode)) {
            char target[PATH_MAX + 1];
            const ssize_t length = ::readlinkat(folderFd, name.c_str(), target, PATH_MAX);
            if (length < 0) {
                if (isVanished(errno) || errno == EINVAL) // gone, or replaced by a non-link
                    return;
                throw CreateFailure(pathError("cannot read the link", path, errno));
            }
            target[length] = '\0';
            IsoSymlink* link = nullptr;
            result = iso_image_add_new_symlink(image_, folder.node, name.c_str(), target, &link);
            if (result < 0)
                throw CreateFailure("cannot add the link \"" + path +
                                    "\" to the image: " + linkRefusal(target, result));
            node = reinterpret_cast<IsoNode*>(link);
        } else {
            IsoSpecial* special = nullptr;
            result = iso_image_add_new_special(image_, folder.node, name.c_str(), info.st_mode,
                                               info.st_rdev, &special);
            node = reinterpret_cast<IsoNode*>(special);
        }
        if (result < 0)
            throw CreateFailure("cannot add \"" + path +
                                "\" to the image: " + iso_error_to_msg(result));
        // Joliet has no links or special files: they are in the Rock Ridge tree only, on purpose,
        // so that the library does not count them among the entries it had to leave out.
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
            iso_node_set_hidden(node, LIBISO_HIDE_ON_JOLIET);
        copyAttributes(node, path, info);
    }

    IsoImage* image_;
    ExcludedFiles excluded_;
    SourceReads& reads_;
    const StopSignals& signals_;
    std::vector<Folder> pending_;
    unsigned sinceStopCheck_ = 0;
};

} // namespace

void layOutSourceTree(IsoImage* image, const std::string& sourceFolder,
                      const std::vector<std::string>& excluded, SourceReads& reads,
                      const StopSignals& signals) {
    TreeLayout(image, excluded, reads, signals).run(sourceFolder);
}

} // namespace hdiutil
