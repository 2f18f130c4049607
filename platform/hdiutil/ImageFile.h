#pragma once

#include <cstddef>
#include <sys/types.h>
#include <vector>

namespace hdiutil {

// The image file while it grows at its destination: the empty file this run made at the path,
// which the caller checks is still there before it counts the image complete. Failures throw
// CreateFailure.
class ImageFile {
public:
    // Takes over the descriptor, open for writing without O_APPEND: the head is written in its
    // place at the end.
    explicit ImageFile(int fd)
        : fd_(fd) {}
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Refuses an image that its disk has no room for, in words the user can act on.
    void requireRoom(off_t imageBytes, bool oldImageKept) const;

    // Adds the bytes at the end. Every few MiB the new piece is handed on to the disk, and the
    // one before it, once there, leaves the page cache: a large image neither fills the memory
    // with pages waiting to be written nor gets the writer throttled for them, and the disk is
    // busy all along rather than all at the end.
    void append(const unsigned char* bytes, std::size_t count);

    // Adds the bytes that make the file readable as an image (its first ones): zeros stand in for
    // them until finish(), so that a run cut off before then (a crash, a power cut) leaves a file
    // that no reader takes for an image, let alone for a whole one.
    void appendHead(const unsigned char* bytes, std::size_t count);

    // Everything is on the disk before the old image may go: first all but the head, then the
    // head, which makes it an image.
    void finish();

private:
    int fd_;
    off_t end_ = 0;     // bytes written
    off_t sent_ = 0;    // bytes handed to the disk
    off_t settled_ = 0; // bytes on the disk and out of the page cache
    std::vector<unsigned char> head_;
    off_t headAt_ = 0;
};

} // namespace hdiutil
