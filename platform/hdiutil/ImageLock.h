#pragma once

#include <string>

namespace hdiutil {

// One run at a time per image: an exclusive flock on a hidden lock file beside the image
// (".NAME.hdiutil-lock"), taken before the run touches anything and held until it has put the
// folder in its final state. The lock goes with the process, so a run killed outright leaves the
// image free for the next one; its lock file then holds the record of what it left undone.
class ImageLock {
public:
    // Throws CreateFailure when another run holds the image or the lock file is not the user's
    // own (see OwnFile.h), std::runtime_error when it cannot be made (a read-only folder, say).
    explicit ImageLock(const std::string& imagePath);
    // Removes the lock file when it holds no record, then lets go of the lock.
    ~ImageLock();
    ImageLock(const ImageLock&) = delete;
    ImageLock& operator=(const ImageLock&) = delete;

    const std::string& path() const { return path_; }
    // The lock file, open for reading and appending.
    int file() const { return file_; }

private:
    std::string path_;
    int file_ = -1;
};

} // namespace hdiutil
