#pragma once

#include <string>
#include <sys/stat.h>

namespace hdiutil {

// Only a disk image is ever replaced: a document, a FIFO or a device that happens to be at the
// image path (a mistyped destination, say) is left as it is.

// Refuses (CreateFailure) the entry, as lstat describes it, unless it is a plain file.
void refuseAnythingButAFile(const std::string& path, const struct stat& info);

// Opens the file at the path for reading, without following a link or waiting on a FIFO, and
// checks that it is an image this tool may replace: an ISO 9660 image (its volume descriptors
// begin at byte 32768) or an empty file, the user's own unless the user is root. Returns the
// descriptor, for the caller to close, or -1 when nothing is at the path. Throws CreateFailure
// for anything else, naming the owner of another user's image, touching nothing.
int openReplaceableImage(const std::string& path);

} // namespace hdiutil
