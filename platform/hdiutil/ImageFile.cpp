/*
 * Writes a growing image through one descriptor. append() counts the bytes and hands the written
 * range to the disk in 16 MiB pieces, one piece behind the other. appendHead() writes zeros where
 * the head goes and keeps the real bytes. finish() syncs the body, writes the head over its zeros,
 * syncs again and closes. requireRoom() checks the free space on the same file system beforehand.
 */
#include "ImageFile.h"

#include "Failures.h"
#include "SystemError.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace hdiutil {
namespace {

// Every this many bytes the new piece of the image is handed on to the disk.
constexpr off_t sendBytes = 16 << 20;

// Gives decimal megabytes to one place. For example, 1,234,567 bytes are about 12.3 tenths, shown
// as 1.3 when rounded up or 1.2 when rounded down.
std::string megabytes(double bytes, bool roundUp) {
    const double tenths = bytes / 100000.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.1f",
                  (roundUp ? std::ceil(tenths) : std::floor(tenths)) / 10);
    return text;
}

} // namespace

ImageFile::~ImageFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void ImageFile::requireRoom(off_t imageBytes, bool oldImageKept) const {
    struct statvfs disk {};
    if (::fstatvfs(fd_, &disk) != 0)
        return; // no figures to go by; a full disk still fails the write
    // The blocks free to an unprivileged user, times the fragment size.
    const double freeBytes = double(disk.f_bavail) * double(disk.f_frsize);
    if (double(imageBytes) <= freeBytes)
        return;
    // Needed rounded up and free rounded down, so that the two never read the same.
    std::string reason = "not enough space for the image: it needs " +
                         megabytes(double(imageBytes), true) + " MB and the disk has " +
                         megabytes(freeBytes, false) + " MB free.";
    if (oldImageKept)
        reason += " The previous image is kept until the new one is complete, so the disk must"
                  " hold both.";
    throw CreateFailure(reason);
}

void ImageFile::append(const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd_, bytes, count);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            throw CreateFailure(systemError("cannot write the image", errno));
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
        end_ += done;
    }
    // The pieces trail by one. The range written since the last hand-off starts going to the disk
    // without waiting, while the piece before it is waited for and dropped from the page cache.
    // With 16 MiB pieces, the write that passes 32 MiB starts the second piece and settles the
    // first.
    if (end_ - sent_ < sendBytes)
        return;
    ::sync_file_range(fd_, sent_, end_ - sent_, SYNC_FILE_RANGE_WRITE);
    if (sent_ > settled_) {
        ::sync_file_range(fd_, settled_, sent_ - settled_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER);
        ::posix_fadvise(fd_, settled_, sent_ - settled_, POSIX_FADV_DONTNEED);
        settled_ = sent_;
    }
    sent_ = end_;
}

void ImageFile::appendHead(const unsigned char* bytes, std::size_t count) {
    // Only the latest head is kept, and its offset is where its zeros begin.
    head_.assign(bytes, bytes + count);
    headAt_ = end_;
    const std::vector<unsigned char> zeros(count);
    append(zeros.data(), count);
}

void ImageFile::finish() {
    // The descriptor is taken out first, so the destructor never closes it a second time, whatever
    // fails below.
    const int fd = std::exchange(fd_, -1);
    const auto fail = [fd](int error) {
        ::close(fd);
        throw CreateFailure(systemError("cannot write the image", error));
    };
    if (!head_.empty()) {
        if (::fdatasync(fd) != 0)
            fail(errno);
        for (std::size_t done = 0; done < head_.size();) {
            const ssize_t put =
                ::pwrite(fd, head_.data() + done, head_.size() - done, headAt_ + off_t(done));
            // A write of zero bytes would repeat forever, so it fails as EIO.
            if (put > 0)
                done += std::size_t(put);
            else if (put == 0 || errno != EINTR)
                fail(put == 0 ? EIO : errno);
        }
    }
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0)
        throw CreateFailure(systemError("cannot write the image", errno));
}

} // namespace hdiutil
