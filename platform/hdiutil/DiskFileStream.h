#pragma once

#include "LibIsofs.h"

#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace hdiutil {

// The first file that could not be read while the image was written. Noted by the library's
// writer thread, asked for by the thread that copies the image out.
class ReadProblems {
public:
    void note(std::string problem);
    std::optional<std::string> first() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> first_;
};

// The contents of a regular file as the image stores them. The length is the one the file had
// when the tree was laid out, since the directory records holding it are written first: a file
// that grew since then keeps its first bytes up to that length, one that shrank is padded with
// zero bytes, and one that is gone or is no longer a regular file comes out as zero bytes. Any
// other failure to open or read it (no permission, an I/O error) is noted in the problems and
// ends the writing. Files with the same device and inode share one stream identity, so hard
// links are stored once and recorded as links.
// Returns a new stream holding one reference, which the file node added with it takes over.
IsoStream* newDiskFileStream(std::string path, const struct stat& laidOut, ReadProblems& problems);

} // namespace hdiutil
