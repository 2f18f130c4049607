#pragma once

#include "RunRecord.h"

#include <optional>
#include <string>

namespace hdiutil {

// The image file being written and the old image it replaces, for a run that holds the image's
// lock. Made before the writer starts: an existing image is moved aside under a hidden unique
// name in the same folder (a rename, so nothing is copied and the old image stays whole), and
// the new image is created empty at the path, so that the run knows which file it is. Each step
// is noted in the run's record before it is taken. undo() removes the new image and puts the
// old one back, so a failed or stopped run leaves the folder as it found it; the destructor does
// that too unless commit() or undo() came first. Both act only on the files this run made or
// moved (checked by device and inode), never on whatever else someone put at those paths.
// Problems are reported on stderr only once the folder is in its final state, since a report
// may fail or take long (whoever reads it may be gone).
class ImageReplacement {
public:
    // Throws std::runtime_error when the old image cannot be moved aside or the new one cannot
    // be created; the folder is put back first.
    ImageReplacement(std::string imagePath, RunRecord& record);
    ~ImageReplacement();
    ImageReplacement(const ImageReplacement&) = delete;
    ImageReplacement& operator=(const ImageReplacement&) = delete;

    // Where the old image is kept while the new one is written, if there was one.
    const std::optional<std::string>& keptOldImage() const { return keptOld_; }

    // The new image, open for writing, for the caller to close. Written through this descriptor,
    // the image cannot end up in a file someone else put at the path meanwhile; held open, the
    // file keeps its inode number, which such a file could otherwise take over and so pass for
    // ours.
    int takeNewImageFile();

    // Whether the file at the image path is still the one this run created.
    bool holdsNewImage() const;

    // The new image is complete and on the disk (its writer flushed it through the descriptor
    // that wrote it, the one that hears of a failed write-back): the old one goes for good.
    // Throws std::runtime_error, with nothing changed, when the step cannot be recorded.
    void commit();

    // The new image is given up: the folder is put back as it was.
    void undo();

    // A run killed outright cleaned nothing up: finishes its job from its record, putting the
    // old image back and removing the cut-off new one, or removing the old one if the new one
    // was complete. Throws std::runtime_error when the old image cannot go back.
    static void finishDeadRun(const std::string& imagePath, RunRecord& record);

private:
    ImageReplacement(std::string imagePath, RunRecord& record, RunState state);
    void moveOldImageAside();
    void createNewImage();
    int removeNewImage() const;
    int putOldImageBack() const;
    int removeOldImage() const;
    void clearRecord();

    std::string image_;
    RunRecord& record_;
    RunState state_;
    std::optional<std::string> keptOld_;
    int newImageFile_ = -1;
    bool finished_ = false;
};

} // namespace hdiutil
