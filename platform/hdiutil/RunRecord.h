#pragma once

#include "LastingIdentity.h"

#include <optional>
#include <string>

namespace hdiutil {

// What a run has done to the image's folder, as far as it got.
struct RunState {
    // The image that was at the path when the run began, and the ending of the hidden name it
    // is (or was about to be) kept under.
    std::optional<LastingIdentity> oldImage;
    std::string keptOldEnding;
    // The run was about to create its new image at the path; then, once it had, which file that is.
    bool creatingNew = false;
    std::optional<LastingIdentity> newImage;
    // The new image was complete: only the old one was left to remove.
    bool complete = false;
};

// The record a run keeps of its steps, in its lock file, so that the next run can finish the
// job of one that was killed outright. Every step is written and flushed to the disk before it
// is taken, one line each; a line cut off by a crash counts as not written, and so the step as
// not taken. Methods throw std::runtime_error when the record cannot be written. Records of
// earlier versions, which named files by their numbers alone, are read as well.
class RunRecord {
public:
    // The lock file, opened for appending.
    explicit RunRecord(int file)
        : file_(file) {}

    // What the record holds; a record that cannot be read counts as empty.
    RunState read() const;

    void noteOldImage(const LastingIdentity& old, const std::string& keptEnding);
    void noteCreatingNew();
    void noteNewImage(const LastingIdentity& image);
    void noteComplete();
    // The folder is in its final state: nothing is left for the next run to do.
    void clear();

private:
    void append(const std::string& line);

    int file_;
};

} // namespace hdiutil
