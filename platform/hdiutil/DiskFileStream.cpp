#include "DiskFileStream.h"

#include "SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace hdiutil {
namespace {

// The library reads a block of 2 KiB at a time; reading the disk in larger pieces saves system
// calls on large files.
constexpr std::size_t readAheadBytes = 1 << 20;

// Layout-compatible with the library's struct iso_stream, which its C++ header leaves out
// because a member is named "class".
struct StreamObject {
    IsoStreamIface* iface;
    int refcount;
    void* data;
};

// A name of the file: its entry in a folder listed.
struct FileName {
    SourceFolders::Id folder;
    std::string name;
};

struct DiskFile {
    SourceFolders* folders;
    // The name it was listed by first, then its other names (hard links), in the order listed.
    std::vector<FileName> names;
    std::size_t opened = 0; // the name it was opened by
    off_t length;           // as laid out
    dev_t device;
    ino_t inode;
    SourceReads* reads;
    int fd = -1;
    off_t fromDisk = 0;     // bytes taken from the file so far
    bool diskEnded = false; // the file held less than the laid-out length: the rest is zeros
    std::unique_ptr<char[]> buffer;
    std::size_t bufferStart = 0;
    std::size_t bufferEnd = 0;
    off_t delivered = 0;
};

DiskFile& fileOf(IsoStream* stream) {
    return *static_cast<DiskFile*>(reinterpret_cast<StreamObject*>(stream)->data);
}

int fail(DiskFile& file, const char* what, int error, int code) {
    const FileName& name = file.names[file.opened];
    const std::string path = file.folders->pathOf(name.folder, name.name);
    file.reads->noteProblem(systemError(std::string(what) + " \"" + path + "\"", error));
    return code;
}

std::size_t bufferBytes(const DiskFile& file) {
    return static_cast<std::size_t>(std::min<off_t>(readAheadBytes, file.length));
}

// Whether the folder, held open, was deleted: it is not a file's absence then but the folder's,
// and its files are not to be stored as zeros.
bool wasDeleted(int folderFd) {
    struct stat folder {};
    return ::fstat(folderFd, &folder) == 0 && folder.st_nlink == 0;
}

// Opens the file by one of its names, in its folder, and checks that it is still a file: returns
// 1 when it is open or gone (not there, or replaced by a FIFO, a device...), or the library's error
// code. A folder that was deleted, or cannot be reached as listed any more, fails the run.
int openByName(DiskFile& file) {
    const FileName& name = file.names[file.opened];
    int openError = 0;
    try {
        const SourceFolders::Handle folder = file.folders->hold(name.folder);
        // O_NONBLOCK: something put in the file's place may be a FIFO, which must not hang us.
        file.fd = ::openat(folder.fd(), name.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        openError = file.fd < 0 ? errno : 0;
        if (openError == ENOENT && wasDeleted(folder.fd())) {
            file.reads->noteProblem("the folder \"" + file.folders->pathOf(name.folder) +
                                    "\" was deleted while the image was made");
            return ISO_FILE_READ_ERROR;
        }
    } catch (const std::exception& failure) {
        file.reads->noteProblem(failure.what());
        return ISO_FILE_READ_ERROR;
    }
    if (file.fd < 0)
        return isVanished(openError) ? 1
                                     : fail(file, "cannot open", openError, ISO_FILE_ACCESS_DENIED);
    struct stat now {};
    const int statError = ::fstat(file.fd, &now) == 0 ? 0 : errno;
    if (statError != 0 || !S_ISREG(now.st_mode)) {
        ::close(file.fd);
        file.fd = -1;
        if (statError != 0)
            return fail(file, "cannot read", statError, ISO_FILE_READ_ERROR);
    }
    return 1;
}

// Opens the file by the first of its names that still leads to a file; the rest is zeros when
// none does.
int openOnDisk(DiskFile& file) {
    for (file.opened = 0; file.opened < file.names.size(); ++file.opened) {
        if (const int result = openByName(file); result != 1)
            return result;
        if (file.fd >= 0) {
            // O_NONBLOCK stays: it means nothing to a regular file.
            file.buffer = std::make_unique_for_overwrite<char[]>(bufferBytes(file));
            return 1;
        }
    }
    file.opened = 0;
    file.diskEnded = true;
    return 1;
}

int openFile(IsoStream* stream) {
    DiskFile& file = fileOf(stream);
    file.fromDisk = 0;
    file.delivered = 0;
    file.bufferStart = file.bufferEnd = 0;
    file.diskEnded = file.length == 0;
    if (file.diskEnded)
        return 1; // nothing to read
    if (!file.reads->begin())
        return ISO_CANCELED;
    const int result = openOnDisk(file);
    file.reads->end();
    return result;
}

int closeFile(IsoStream* stream) {
    DiskFile& file = fileOf(stream);
    if (file.fd >= 0)
        ::close(file.fd);
    file.fd = -1;
    file.buffer.reset();
    return 1;
}

off_t lengthOf(IsoStream* stream) {
    return fileOf(stream).length;
}

// Fills the buffer from the disk, never past the laid-out length. Returns false on a read error.
bool refill(DiskFile& file) {
    const auto wanted =
        static_cast<std::size_t>(std::min<off_t>(bufferBytes(file), file.length - file.fromDisk));
    if (!file.reads->begin()) {
        errno = ECANCELED;
        return false;
    }
    ssize_t got;
    do
        got = ::read(file.fd, file.buffer.get(), wanted);
    while (got < 0 && errno == EINTR);
    const int error = errno;
    file.reads->end();
    if (got < 0) {
        errno = error;
        return false;
    }
    if (got == 0)
        file.diskEnded = true;
    file.fromDisk += got;
    file.bufferStart = 0;
    file.bufferEnd = static_cast<std::size_t>(got);
    return true;
}

int readFile(IsoStream* stream, void* target, size_t count) {
    DiskFile& file = fileOf(stream);
    auto* out = static_cast<char*>(target);
    count = static_cast<std::size_t>(std::min<off_t>(count, file.length - file.delivered));
    std::size_t filled = 0;
    while (filled < count) {
        if (file.bufferStart == file.bufferEnd && !file.diskEnded && file.fd >= 0 && !refill(file))
            return fail(file, "cannot read", errno, ISO_FILE_READ_ERROR);
        if (file.bufferStart == file.bufferEnd) {
            std::memset(out + filled, 0, count - filled);
            filled = count;
            break;
        }
        const std::size_t piece = std::min(count - filled, file.bufferEnd - file.bufferStart);
        std::memcpy(out + filled, file.buffer.get() + file.bufferStart, piece);
        file.bufferStart += piece;
        filled += piece;
    }
    file.delivered += static_cast<off_t>(filled);
    return static_cast<int>(filled);
}

int isRepeatable(IsoStream*) {
    return 1;
}

// Identifies the file by device and inode, so that hard links share their data.
constexpr unsigned int diskFilesystemId = 0x4642; // any value other streams do not use
void identify(IsoStream* stream, unsigned int* fsId, dev_t* device, ino_t* inode) {
    const DiskFile& file = fileOf(stream);
    *fsId = diskFilesystemId;
    *device = file.device;
    *inode = file.inode;
}

void freeFile(IsoStream* stream) {
    closeFile(stream);
    delete &fileOf(stream);
}

int sizeStaysAsLaidOut(IsoStream*) {
    return 1;
}

IsoStream* noInputStream(IsoStream*, int) {
    return nullptr;
}

int compareInodes(IsoStream* first, IsoStream* second) {
    const DiskFile& a = fileOf(first);
    const DiskFile& b = fileOf(second);
    if (a.device != b.device)
        return a.device < b.device ? -1 : 1;
    if (a.inode != b.inode)
        return a.inode < b.inode ? -1 : 1;
    return 0;
}

IsoStreamIface diskFileInterface = {
    3, // up to compare_ino; no cloning
    {'u', 's', 'e', 'r'},
    openFile,
    closeFile,
    lengthOf,
    readFile,
    isRepeatable,
    identify,
    freeFile,
    sizeStaysAsLaidOut,
    noInputStream,
    compareInodes,
    nullptr,
};

} // namespace

void SourceReads::noteProblem(std::string problem) {
    const std::lock_guard lock(mutex_);
    if (!firstProblem_)
        firstProblem_ = std::move(problem);
}

std::optional<std::string> SourceReads::firstProblem() const {
    const std::lock_guard lock(mutex_);
    return firstProblem_;
}

bool SourceReads::begin() {
    const std::lock_guard lock(mutex_);
    if (stopped_)
        return false;
    ++underWay_;
    return true;
}

void SourceReads::end() {
    {
        const std::lock_guard lock(mutex_);
        --underWay_;
    }
    idle_.notify_all();
}

bool SourceReads::stopAndAwaitIdle(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    return idle_.wait_for(lock, grace, [this] { return underWay_ == 0; });
}

IsoStream* newDiskFileStream(SourceFolders& folders, SourceFolders::Id folder, std::string name,
                             const struct stat& laidOut, SourceReads& reads) {
    auto file = std::make_unique<DiskFile>();
    file->folders = &folders;
    file->names.push_back({folder, std::move(name)});
    file->length = laidOut.st_size;
    file->device = laidOut.st_dev;
    file->inode = laidOut.st_ino;
    file->reads = &reads;
    // The library frees the stream object itself with free() once its last reference goes.
    auto* object = static_cast<StreamObject*>(std::calloc(1, sizeof(StreamObject)));
    if (object == nullptr)
        throw std::bad_alloc();
    object->iface = &diskFileInterface;
    object->refcount = 1;
    object->data = file.release();
    return reinterpret_cast<IsoStream*>(object);
}

void addDiskFileName(IsoStream* stream, SourceFolders::Id folder, std::string name) {
    fileOf(stream).names.push_back({folder, std::move(name)});
}

} // namespace hdiutil
