#include "CutOffRun.h"

#include "FileFingerprint.h"
#include "HiddenNames.h"
#include "ImageFolder.h"
#include "OwnFile.h"
#include "SystemError.h"

#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace hdiutil {
namespace {

class CutOffRun {
public:
    CutOffRun(std::string image, RunState state);

    // What went wrong, or nothing when the folder is as the run would have left it.
    std::optional<std::string> putRight() const;

private:
    Presence oldImageAt(const std::string& path) const;
    bool holdsNewImage(const std::string& path) const;
    void requireNoOneElsesFileAside() const;
    std::optional<std::string> putOldImageBack() const;
    std::optional<std::string> removeOldImage() const;
    std::optional<std::string> oldImageLeftHidden() const;

    std::string image_;
    RunState state_;
    // Where the old image was kept, and where the new one was made.
    std::optional<std::string> keptOld_;
    std::optional<std::string> newImagePlace_;
};

CutOffRun::CutOffRun(std::string image, RunState state)
    : image_(std::move(image))
    , state_(std::move(state)) {
    // Only an ending this program makes names a file it may move: a record is read from disk.
    if (state_.oldImage && isKeptOldEnding(state_.keptOldEnding))
        keptOld_ = keptOldBeside(image_, state_.keptOldEnding);
    if (state_.creatingNew && state_.newImageEnding.empty())
        newImagePlace_ = image_;
    else if (state_.creatingNew && isKeptOldEnding(state_.newImageEnding))
        newImagePlace_ = keptOldBeside(image_, state_.newImageEnding);
}

Presence CutOffRun::oldImageAt(const std::string& path) const {
    return state_.oldImage ? presenceAt(*state_.oldImage, path) : Presence::Absent;
}

// The new image the record names or, killed between creating it and noting which it is, the
// empty file of the user's the run left where it was making it.
bool CutOffRun::holdsNewImage(const std::string& path) const {
    if (state_.newImage)
        return presenceAt(*state_.newImage, path) == Presence::Same;
    struct stat info {};
    return newImagePlace_ == path && ::lstat(path.c_str(), &info) == 0 && isOwnFile(info) &&
           info.st_size == 0 && !(state_.oldImage && info.st_ino == state_.oldImage->numbers.inode);
}

void CutOffRun::requireNoOneElsesFileAside() const {
    struct stat info {};
    if (!keptOld_ || ::lstat(keptOld_->c_str(), &info) != 0)
        return;
    if (oldImageAt(*keptOld_) != Presence::Same && !holdsNewImage(*keptOld_))
        requireOwnFile(*keptOld_, info, "the previous image kept aside", false);
}

std::optional<std::string> CutOffRun::putOldImageBack() const {
    bool changed = false;
    // A new image made aside that was never swapped in goes.
    if (keptOld_ && holdsNewImage(*keptOld_)) {
        if (const int error = removeEntry(*keptOld_))
            return systemError("cannot remove the incomplete image \"" + *keptOld_ + '"', error);
        changed = true;
    }
    const Presence atPath = oldImageAt(image_);
    const Presence aside = keptOld_ ? oldImageAt(*keptOld_) : Presence::Absent;
    if (atPath == Presence::Same || atPath == Presence::Unsure) {
        // The old image never left the path.
    } else if (aside == Presence::Same || aside == Presence::Unsure) {
        // One rename puts the old image in place of the cut-off new one, so that the path is
        // never empty. Moved, the old image is not lost even when it is only likely to be the
        // one kept aside; nothing but the run's own new image is ever replaced.
        const int error = holdsNewImage(image_) ? renameReplacing(*keptOld_, image_)
                                                : renameWithoutReplacing(*keptOld_, image_);
        if (error != 0)
            return systemError("the previous image cannot go back in place; it is kept at \"" +
                                   *keptOld_ + '"',
                               error);
        changed = true;
    } else if (holdsNewImage(image_)) {
        // With no old image to go back, the cut-off new one goes all the same: it is no backup.
        if (const int error = removeEntry(image_))
            return systemError("cannot remove the incomplete image \"" + image_ + '"', error);
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    return folderSyncProblem(image_);
}

std::optional<std::string> CutOffRun::removeOldImage() const {
    if (!keptOld_ || oldImageAt(*keptOld_) != Presence::Same)
        return std::nullopt;
    return removeKeptOldImage(*keptOld_, image_);
}

// Something is still where the old image was kept, and it is not known to be anything else: it
// may be the old image, which must not stay hidden with no word about it.
std::optional<std::string> CutOffRun::oldImageLeftHidden() const {
    if (!keptOld_ || !pathIsTaken(*keptOld_))
        return std::nullopt;
    const Presence atPath = oldImageAt(image_);
    if (atPath == Presence::Same || atPath == Presence::Unsure)
        return std::nullopt;
    if (state_.complete)
        return "the previous image left at \"" + *keptOld_ +
               "\" cannot be told apart from a file put there since, so it was left as it is;"
               " remove it if it is not needed";
    return "the previous image may be the file left at \"" + *keptOld_ +
           "\", which cannot be told apart from a file put there since, so it was left as it is;"
           " move it back to \"" +
           image_ + "\" or remove it";
}

std::optional<std::string> CutOffRun::putRight() const {
    requireNoOneElsesFileAside();
    if (const auto problem = state_.complete ? removeOldImage() : putOldImageBack())
        return problem;
    if (const auto hidden = oldImageLeftHidden())
        return hidden;
    // The image left in place keeps no mark of a run that is over.
    const auto& inPlace = state_.complete ? state_.newImage : state_.oldImage;
    if (inPlace && presenceAt(*inPlace, image_) == Presence::Same)
        forgetMarkAt(image_);
    return std::nullopt;
}

} // namespace

void putRightCutOffRun(const std::string& imagePath, RunRecord& record) {
    // Read and cleared even when it holds no step: a line cut off by a power cut would otherwise
    // run into this run's first one.
    const CutOffRun run(imagePath, record.read());
    if (const auto problem = run.putRight())
        throw std::runtime_error("an earlier run was cut off, and " + *problem);
    record.clear();
}

} // namespace hdiutil
