#include "backup/SourceSizeWalk.h"

#include "platform/RuntimeException.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Built on openat/fstatat over one open folder at a time: a tree of hundreds of thousands of
// files is measured about as fast as the kernel can list it, and deep trees never run out of
// file descriptors.
namespace {

using FolderId = std::pair<dev_t, ino_t>;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
    throw IOException(QString::fromLatin1(what) + QStringLiteral(" \"") +
                          QFile::decodeName(QByteArray::fromStdString(path)) +
                          QStringLiteral("\": ") + QString::fromLocal8Bit(std::strerror(error)),
                      error);
}

class Walk {
public:
    qint64 run(const std::string& root) {
        struct stat info {};
        if (::stat(root.c_str(), &info) != 0)
            fail("Cannot measure", root, errno);
        if (!S_ISDIR(info.st_mode))
            return S_ISREG(info.st_mode) ? qint64(info.st_size) : 0;
        pending_.push_back(root);
        while (!pending_.empty()) {
            const std::string folder = std::move(pending_.back());
            pending_.pop_back();
            addFolder(folder);
        }
        return total_;
    }

private:
    void addFolder(const std::string& folder) {
        const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            fail("Cannot list", folder, errno);
        DIR* listing = ::fdopendir(descriptor);
        if (!listing) {
            const int error = errno;
            ::close(descriptor);
            fail("Cannot list", folder, error);
        }
        try {
            struct stat info {};
            if (::fstat(descriptor, &info) != 0)
                fail("Cannot measure", folder, errno);
            if (entered_.insert({info.st_dev, info.st_ino}).second)
                addChildren(listing, descriptor, folder);
        } catch (...) {
            ::closedir(listing);
            throw;
        }
        ::closedir(listing);
    }

    void addChildren(DIR* listing, int descriptor, const std::string& folder) {
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0)
                    fail("Cannot list", folder, errno);
                return;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            struct stat info {};
            if (::fstatat(descriptor, name, &info, 0) != 0) {
                const int error = errno;
                if (isDanglingLink(descriptor, name, error))
                    continue;
                fail("Cannot measure", childPath(folder, name), error);
            }
            if (S_ISREG(info.st_mode))
                total_ += qint64(info.st_size);
            else if (S_ISDIR(info.st_mode) && !entered_.count({info.st_dev, info.st_ino}))
                pending_.push_back(childPath(folder, name));
        }
    }

    // A link whose target is missing (or a chain of links that loops) stands for nothing.
    static bool isDanglingLink(int descriptor, const char* name, int error) {
        if (error != ENOENT && error != ELOOP)
            return false;
        struct stat link {};
        return ::fstatat(descriptor, name, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(link.st_mode);
    }

    static std::string childPath(const std::string& folder, const char* name) {
        std::string path = folder;
        if (path.empty() || path.back() != '/')
            path += '/';
        path += name;
        return path;
    }

    std::vector<std::string> pending_;
    std::set<FolderId> entered_;
    qint64 total_ = 0;
};

} // namespace

namespace SourceSizeWalk {

qint64 sizeOf(const FolderItem& item) {
    return Walk().run(item.path().native());
}

} // namespace SourceSizeWalk
