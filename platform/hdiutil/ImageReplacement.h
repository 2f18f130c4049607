#pragma once

#include "FileIdentity.h"
#include "RunRecord.h"

#include <optional>
#include <string>

namespace hdiutil {

// The new image being written and the old image it replaces, for a run that holds the image's
// lock and has put right what a run killed before it left (see CutOffRun.h). Made before the
// writer starts. Without an old image, the new one is created empty at the path. An existing
// image (only a disk image, see ReplaceableImage.h) leaves the path without a moment in which
// the path is empty, so that nobody can put a file, a FIFO or a link there meanwhile: the new
// image is created empty under a hidden unique name beside it and the two are swapped in one
// step, after which the old image waits whole under the hidden name (nothing is copied) while
// the new one grows at the path, its size showing the progress. Where the file system cannot
// swap two entries, the old image is renamed aside first and the new one created at the path.
// The new image is private to the user, or gets the old image's access. Each step is noted in
// the run's record before it is taken. undo() puts the old image back over the new one (or
// removes the new one when there was none), so a failed or stopped run leaves the folder as it
// found it; the destructor does that too unless commit() or undo() came first. Both act only on
// the files this run made or moved, which it holds open so that their numbers cannot pass to
// another file meanwhile, never on whatever else someone put at those paths, and sync the folder
// once it is in its final state. Problems that do not fail the run are added to the notes, for
// the caller to report once the folder is in its final state and the lock let go, since a report
// may fail or take long (whoever reads it may be gone, or not reading).
class ImageReplacement {
public:
    // Throws CreateFailure when the file at the path is not a disk image or is another user's,
    // std::runtime_error when the old image cannot be moved aside or the new one cannot be
    // created; the folder is put back first.
    ImageReplacement(std::string imagePath, RunRecord& record, std::string& notes);
    ~ImageReplacement();
    ImageReplacement(const ImageReplacement&) = delete;
    ImageReplacement& operator=(const ImageReplacement&) = delete;

    // Where the old image is kept while the new one is written, if there was one.
    const std::optional<std::string>& keptOldImage() const { return keptOld_; }

    // The new image, open for writing, for the caller to close. Written through this descriptor,
    // the image cannot end up in a file someone else put at the path meanwhile.
    int takeNewImageFile();

    // Whether the file at the image path is still the one this run created.
    bool holdsNewImage() const;

    // The new image is complete and on the disk (its writer flushed it through the descriptor
    // that wrote it, the one that hears of a failed write-back): the old one goes for good.
    // Throws std::runtime_error, with nothing changed, when the step cannot be recorded or the
    // new image's place in the folder cannot be put on the disk.
    void commit();

    // The new image is given up: the folder is put back as it was.
    void undo();

private:
    void replaceOldImage();
    void createNewImage(const std::string& path, const std::string& ending);
    void swapInNewImage();
    void moveOldImageAsideFirst();
    void giveOldImageAccess(int file) const;
    std::string cannotKeepAside(int error) const;
    // What went wrong, or nothing when the step was taken and is on the disk.
    std::optional<std::string> putOldImageBack() const;
    std::optional<std::string> removeOldImage() const;
    void clearRecord();

    std::string image_;
    RunRecord& record_;
    std::string& notes_; // lines, each starting "hdiutil: "
    // The hidden name this run picked, and the old image's place once it has left the path.
    std::string keptName_;
    std::optional<std::string> keptOld_;
    // Where the new image is: aside until it is swapped in, then at the image path.
    std::string newImagePath_;
    std::optional<FileIdentity> old_;
    std::optional<FileIdentity> new_;
    int oldImage_ = -1;
    int newImageHeld_ = -1;
    int newImageFile_ = -1;
    bool finished_ = false;
};

} // namespace hdiutil
