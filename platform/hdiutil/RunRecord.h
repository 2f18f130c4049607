#pragma once

#include "FileFingerprint.h"

#include <optional>
#include <string>

namespace hdiutil {

// What a run has done to the image's folder, as far as it got.
struct RunState {
    // The image that was at the path when the run began, and the ending of the hidden name it
    // is (or was about to be) kept under.
    std::optional<FileFingerprint> oldImage;
    std::string keptOldEnding;
    // The run was about to create its new image, at the image path or (when the ending is given)
    // under the hidden name with that ending, to be swapped with the old image; then, once it
    // had, which file that is.
    bool creatingNew = false;
    std::string newImageEnding;
    std::optional<FileFingerprint> newImage;
    // The new image was complete: only the old one was left to remove.
    bool complete = false;
};

// The record a run keeps of its steps, in its lock file, so that the next run can finish the
// job of one that was killed outright. Every step is written and flushed to the disk before it
// is taken, one line each; a line cut off by a crash counts as not written, and so the step as
// not taken. Methods throw std::runtime_error when the record cannot be read or written. Records
// of earlier versions, which named files by their numbers alone and made the new image at the
// image path, are read as well.
class RunRecord {
public:
    // The lock file, opened for reading and appending.
    explicit RunRecord(int file)
        : file_(file) {}

    RunState read() const;

    void noteOldImage(const FileFingerprint& old, const std::string& keptEnding);
    // Where the new image is made: at the image path, or under the hidden name with the ending.
    void noteCreatingNew(const std::string& ending = {});
    void noteNewImage(const FileFingerprint& image);
    void noteComplete();
    // The folder is in its final state: nothing is left for the next run to do.
    void clear();

private:
    void append(const std::string& line);

    int file_;
};

} // namespace hdiutil
