#pragma once

#include "RunRecord.h"

#include <optional>
#include <string>

namespace hdiutil {

// The image file being written and the old image it replaces, for a run that holds the image's
// lock. Made before the writer starts: an existing image (only a disk image, see
// ReplaceableImage.h) is moved aside under a hidden unique name in the same folder (a rename,
// so nothing is copied and the old image stays whole), and the new image is created empty at
// the path, private to the user or with the old image's permissions, so that the run knows
// which file it is. Each step is noted in the run's record before it is taken. undo() puts the
// old image back over the new one (or removes the new one when there was none), so a failed or
// stopped run leaves the folder as it found it; the destructor does that too unless commit() or
// undo() came first. Both act only on the files this run made or moved (see LastingIdentity.h),
// never on whatever else someone put at those paths, and sync the folder once it is in its
// final state. Problems are reported on stderr only once the folder is in its final state,
// since a report may fail or take long (whoever reads it may be gone).
class ImageReplacement {
public:
    // Throws CreateFailure when the file at the path is not a disk image, std::runtime_error
    // when the old image cannot be moved aside or the new one cannot be created; the folder is
    // put back first.
    ImageReplacement(std::string imagePath, RunRecord& record);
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

    // A run killed outright cleaned nothing up: finishes its job from its record, putting the
    // old image back in place of the cut-off new one, or removing the old one if the new one
    // was complete. Throws CreateFailure when a file the record names belongs to someone else,
    // std::runtime_error when the folder cannot be put right; nothing is removed then.
    static void finishDeadRun(const std::string& imagePath, RunRecord& record);

private:
    ImageReplacement(std::string imagePath, RunRecord& record, RunState state);
    void moveOldImageAside();
    void createNewImage();
    void giveOldImageAccess(int file) const;
    void requireOwnKeptOldImage() const;
    Presence newImagePresence() const;
    Presence keptOldPresence() const;
    // What went wrong, or nothing when the step was taken and is on the disk.
    std::optional<std::string> putOldImageBack() const;
    std::optional<std::string> removeOldImage() const;
    void clearRecord();

    std::string image_;
    RunRecord& record_;
    RunState state_;
    std::optional<std::string> keptOld_;
    // The files this run moved or made, held open while it works so that their numbers cannot
    // pass to another file: within the run, the numbers alone tell them.
    bool live_ = false;
    int oldImage_ = -1;
    int newImageHeld_ = -1;
    int newImageFile_ = -1;
    bool finished_ = false;
};

} // namespace hdiutil
