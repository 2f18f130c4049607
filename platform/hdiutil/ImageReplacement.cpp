#include "ImageReplacement.h"

#include "Failures.h"
#include "FileFingerprint.h"
#include "HiddenNames.h"
#include "ImageFolder.h"
#include "OwnFile.h"
#include "ReplaceableImage.h"
#include "SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hdiutil {
namespace {

void closeIfOpen(int& file) {
    if (file >= 0)
        ::close(file);
    file = -1;
}

} // namespace

ImageReplacement::ImageReplacement(std::string imagePath, RunRecord& record, std::string& notes)
    : image_(std::move(imagePath))
    , record_(record)
    , notes_(notes) {
    try {
        oldImage_ = openReplaceableImage(image_);
        if (oldImage_ >= 0)
            replaceOldImage();
        else
            createNewImage(image_, {});
    } catch (...) {
        closeIfOpen(newImageFile_);
        undo();
        closeIfOpen(newImageHeld_);
        closeIfOpen(oldImage_);
        throw;
    }
}

ImageReplacement::~ImageReplacement() {
    closeIfOpen(newImageFile_);
    undo();
    closeIfOpen(newImageHeld_);
    closeIfOpen(oldImage_);
}

void ImageReplacement::replaceOldImage() {
    const FileFingerprint old = fingerprintOf(oldImage_);
    old_ = old.numbers;
    std::string ending;
    do {
        ending = newKeptOldEnding();
        keptName_ = keptOldBeside(image_, ending);
    } while (pathIsTaken(keptName_));
    record_.noteOldImage(old, ending);
    createNewImage(keptName_, ending);
    swapInNewImage();
}

void ImageReplacement::createNewImage(const std::string& path, const std::string& ending) {
    record_.noteCreatingNew(ending);
    // Private until it is known whom the old image was for: the image holds the source's files.
    newImageFile_ =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (newImageFile_ < 0)
        throw std::runtime_error(systemError("cannot create the image", errno));
    FileFingerprint made;
    try {
        newImagePath_ = path;
        new_ = identityOfOpen(newImageFile_);
        // Held open, so that its number cannot pass to another file while the run works.
        newImageHeld_ = ::fcntl(newImageFile_, F_DUPFD_CLOEXEC, 0);
        if (newImageHeld_ < 0)
            throw std::runtime_error(systemError("cannot hold the file open", errno));
        made = fingerprintOf(newImageFile_);
    } catch (const std::exception& failure) {
        throw std::runtime_error("cannot create the image: " + std::string(failure.what()));
    }
    record_.noteNewImage(made);
    giveOldImageAccess(newImageFile_);
}

void ImageReplacement::swapInNewImage() {
    const int error = exchangeEntries(newImagePath_, image_);
    if (isExchangeUnsupported(error)) {
        moveOldImageAsideFirst();
        return;
    }
    if (error != 0)
        throw std::runtime_error(cannotKeepAside(error));
    keptOld_ = keptName_;
    newImagePath_ = image_;
    // Someone may have put another file at either path since this run looked: the swap is
    // taken back at once, so that theirs is left where it was.
    if (!isAt(old_, keptName_) || !isAt(new_, image_)) {
        if (exchangeEntries(keptName_, image_) == 0) {
            keptOld_.reset();
            newImagePath_ = keptName_;
        }
        throw CreateFailure("the image was replaced by another file");
    }
}

// Where the file system cannot swap two entries, the path is empty for a moment: the new image
// made aside goes, the old one is renamed aside and the new one is made at the path.
void ImageReplacement::moveOldImageAsideFirst() {
    closeIfOpen(newImageFile_);
    closeIfOpen(newImageHeld_);
    if (isAt(new_, newImagePath_))
        if (const int error = removeEntry(newImagePath_))
            throw std::runtime_error(systemError("cannot remove \"" + newImagePath_ + '"', error));
    new_.reset();
    newImagePath_.clear();
    if (const int error = renameWithoutReplacing(image_, keptName_))
        throw std::runtime_error(cannotKeepAside(error));
    keptOld_ = keptName_;
    if (!isAt(old_, keptName_)) {
        if (renameWithoutReplacing(keptName_, image_) == 0)
            keptOld_.reset();
        throw CreateFailure("the image was replaced by another file");
    }
    createNewImage(image_, {});
}

std::string ImageReplacement::cannotKeepAside(int error) const {
    struct stat old {};
    const std::string owner =
        ::fstat(oldImage_, &old) == 0 ? " (owner: " + ownerName(old.st_uid) + ")" : "";
    return systemError("cannot keep the old image \"" + image_ + '"' + owner + " aside", error);
}

// The new image is for whoever the old one was for: it gets the old one's permissions and
// group, and, where the user may give it (root), its owner, so that the owner can still read
// the backup. Without the group, the group's rights would go to the user's own group, whose
// members could not read the old image: the new one then gets no rights for a group at all.
void ImageReplacement::giveOldImageAccess(int file) const {
    struct stat old {};
    if (oldImage_ < 0 || ::fstat(oldImage_, &old) != 0)
        return;
    const uid_t owner = ::geteuid() == 0 ? old.st_uid : static_cast<uid_t>(-1);
    mode_t mode = old.st_mode & 0777;
    if (::fchown(file, owner, old.st_gid) != 0) {
        if (errno != EPERM)
            throw std::runtime_error(
                systemError("cannot give the image the old one's group", errno));
        mode &= ~static_cast<mode_t>(S_IRWXG);
    }
    if (::fchmod(file, mode) != 0)
        throw std::runtime_error(
            systemError("cannot give the image the old one's permissions", errno));
}

int ImageReplacement::takeNewImageFile() {
    return std::exchange(newImageFile_, -1);
}

bool ImageReplacement::holdsNewImage() const {
    return newImagePath_ == image_ && isAt(new_, image_);
}

std::optional<std::string> ImageReplacement::putOldImageBack() const {
    if (keptOld_ && isAt(old_, *keptOld_)) {
        // One rename puts the old image in place of the cut-off new one, so that the path is
        // never empty; nothing but this run's own file is ever replaced.
        const int error = isAt(new_, image_) ? renameReplacing(*keptOld_, image_)
                                             : renameWithoutReplacing(*keptOld_, image_);
        if (error != 0)
            return systemError("the previous image cannot go back in place; it is kept at \"" +
                                   *keptOld_ + '"',
                               error);
    } else if (!newImagePath_.empty() && isAt(new_, newImagePath_)) {
        if (const int error = removeEntry(newImagePath_))
            return systemError("cannot remove the incomplete image \"" + newImagePath_ + '"',
                               error);
    } else {
        return std::nullopt;
    }
    return folderSyncProblem(image_);
}

std::optional<std::string> ImageReplacement::removeOldImage() const {
    if (!keptOld_ || !isAt(old_, *keptOld_))
        return std::nullopt;
    return removeKeptOldImage(*keptOld_, image_);
}

void ImageReplacement::clearRecord() {
    try {
        record_.clear();
    } catch (const std::exception& failure) {
        notes_ += "hdiutil: " + std::string(failure.what()) + '\n';
    }
}

void ImageReplacement::commit() {
    if (finished_)
        return;
    // The new image's entry in the folder, and the old one's move aside, are on the disk before
    // the record says the new image is complete: a power cut must not leave neither.
    if (const auto problem = folderSyncProblem(image_))
        throw std::runtime_error(*problem);
    // The old image goes only once the record says the new one is complete: a crash from here
    // on must keep the new image, never lose both.
    record_.noteComplete();
    finished_ = true;
    if (newImageHeld_ >= 0)
        forgetMark(newImageHeld_);
    if (const auto problem = removeOldImage()) {
        notes_ += "hdiutil: the new image is complete, but " + *problem + '\n';
        return; // the record keeps it for the next run to remove
    }
    clearRecord();
}

void ImageReplacement::undo() {
    if (finished_)
        return;
    finished_ = true;
    // The folder is put back first, then the report.
    const auto problem = putOldImageBack();
    if (problem) {
        // The record still names the old image, by its mark too.
        notes_ += "hdiutil: " + *problem + '\n';
        return;
    }
    if (oldImage_ >= 0)
        forgetMark(oldImage_);
    clearRecord();
}

} // namespace hdiutil
