#pragma once

#include <string>

namespace hdiutil {

// The hidden files a run keeps beside the image, in the image's folder: ".NAME.hdiutil-lock",
// the lock file that holds the record of the run, and ".NAME.hdiutil-old-XXXXXX", where the old
// image is kept while the new one is written. A name too long to leave room for the ending within
// a 255-byte file name is shortened to its start, a dash and a digest of the whole name, so that
// images whose names begin alike still get names of their own; its hidden files then end in
// ".hdiutil-long-lock" and ".hdiutil-long-old-XXXXXX", which no other image's hidden file ends
// in, so that an image named exactly like the shortened form gets hidden files of its own too.

// The lock file beside the image.
std::string lockFileBeside(const std::string& image);

// A new ending for the file the old image is kept under, picked at random (".hdiutil-old-XXXXXX"):
// the record names the file by it.
std::string newKeptOldEnding();

// Whether the text (read from a record) is an ending this program makes, and so names a file
// beside the image that it may move; never one that leads into another folder.
bool isKeptOldEnding(const std::string& ending);

// The file beside the image with that ending.
std::string keptOldBeside(const std::string& image, const std::string& ending);

} // namespace hdiutil
