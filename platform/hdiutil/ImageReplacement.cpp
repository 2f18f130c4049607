#include "ImageReplacement.h"

#include "OwnFile.h"
#include "ReplaceableImage.h"
#include "SystemError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hdiutil {
namespace {

const std::string keptOldMark = ".hdiutil-old-";

// Only an ending this program makes names a file it may move: a record is read from disk.
bool isKeptOldEnding(const std::string& ending) {
    return ending.size() > keptOldMark.size() && ending.rfind(keptOldMark, 0) == 0 &&
           ending.find('/') == std::string::npos;
}

int unlinkError(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int renameError(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void closeIfOpen(int& file) {
    if (file >= 0)
        ::close(file);
    file = -1;
}

} // namespace

ImageReplacement::ImageReplacement(std::string imagePath, RunRecord& record)
    : image_(std::move(imagePath))
    , record_(record)
    , live_(true) {
    try {
        moveOldImageAside();
        createNewImage();
    } catch (...) {
        closeIfOpen(newImageFile_);
        undo();
        closeIfOpen(newImageHeld_);
        closeIfOpen(oldImage_);
        throw;
    }
}

ImageReplacement::ImageReplacement(std::string imagePath, RunRecord& record, RunState state)
    : image_(std::move(imagePath))
    , record_(record)
    , state_(std::move(state)) {
    if (state_.oldImage && isKeptOldEnding(state_.keptOldEnding))
        keptOld_ = hiddenNameBeside(image_, state_.keptOldEnding);
}

ImageReplacement::~ImageReplacement() {
    closeIfOpen(newImageFile_);
    undo();
    closeIfOpen(newImageHeld_);
    closeIfOpen(oldImage_);
}

void ImageReplacement::moveOldImageAside() {
    oldImage_ = openReplaceableImage(image_);
    if (oldImage_ < 0)
        return;
    const LastingIdentity old = lastingIdentityOf(oldImage_);
    std::string ending;
    std::string kept;
    do {
        ending = keptOldMark + randomText(6);
        kept = hiddenNameBeside(image_, ending);
    } while (pathIsTaken(kept));
    record_.noteOldImage(old, ending);
    state_.oldImage = old;
    if (const int error = renameWithoutReplacing(image_, kept))
        throw std::runtime_error(systemError("cannot keep the old image aside", error));
    keptOld_ = kept;
}

void ImageReplacement::createNewImage() {
    record_.noteCreatingNew();
    // Private until it is known whom the old image was for: the image holds the source's files.
    newImageFile_ =
        ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (newImageFile_ < 0)
        throw std::runtime_error(systemError("cannot create the image", errno));
    newImageHeld_ = ::fcntl(newImageFile_, F_DUPFD_CLOEXEC, 0);
    try {
        state_.newImage = lastingIdentityOf(newImageFile_);
    } catch (const std::exception& failure) {
        throw std::runtime_error("cannot create the image: " + std::string(failure.what()));
    }
    record_.noteNewImage(*state_.newImage);
    giveOldImageAccess(newImageFile_);
}

// The new image is for whoever the old one was for: it gets the old one's permissions, and its
// group where the user may give it that group.
void ImageReplacement::giveOldImageAccess(int file) const {
    struct stat old {};
    if (oldImage_ < 0 || ::fstat(oldImage_, &old) != 0)
        return;
    if (::fchown(file, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM)
        throw std::runtime_error(systemError("cannot give the image the old one's group", errno));
    if (::fchmod(file, old.st_mode & 0777) != 0)
        throw std::runtime_error(
            systemError("cannot give the image the old one's permissions", errno));
}

int ImageReplacement::takeNewImageFile() {
    return std::exchange(newImageFile_, -1);
}

bool ImageReplacement::holdsNewImage() const {
    return newImagePresence() == Presence::Same;
}

Presence ImageReplacement::newImagePresence() const {
    if (state_.newImage) {
        const Presence found = presenceAt(*state_.newImage, image_);
        return found == Presence::Unsure && live_ ? Presence::Same : found;
    }
    // Killed between creating the file and noting which it is, a run leaves it empty.
    struct stat info {};
    if (::lstat(image_.c_str(), &info) != 0)
        return Presence::Absent;
    const bool leftEmpty =
        state_.creatingNew && isOwnFile(info) && info.st_size == 0 &&
        !(state_.oldImage && FileIdentity{info.st_dev, info.st_ino} == state_.oldImage->file);
    return leftEmpty ? Presence::Same : Presence::Other;
}

Presence ImageReplacement::keptOldPresence() const {
    if (!keptOld_)
        return Presence::Absent;
    const Presence found = presenceAt(*state_.oldImage, *keptOld_);
    return found == Presence::Unsure && live_ ? Presence::Same : found;
}

void ImageReplacement::requireOwnKeptOldImage() const {
    struct stat info {};
    if (keptOld_ && ::lstat(keptOld_->c_str(), &info) == 0)
        requireOwnFile(*keptOld_, info, "the previous image kept aside", false);
}

std::optional<std::string> ImageReplacement::putOldImageBack() const {
    const Presence kept = keptOldPresence();
    const Presence made = newImagePresence();
    if (kept == Presence::Same || kept == Presence::Unsure) {
        // One rename puts the old image in place of the cut-off new one, so that there is never
        // a moment with neither. Moved, the old image is not lost even when it is only likely
        // to be the one kept aside; nothing but this run's own file is ever replaced.
        const int error = made == Presence::Same ? renameError(*keptOld_, image_)
                                                 : renameWithoutReplacing(*keptOld_, image_);
        if (error != 0)
            return systemError("the previous image cannot go back in place; it is kept at \"" +
                                   *keptOld_ + '"',
                               error);
        forgetMarkAt(image_);
    } else if (made == Presence::Same) {
        if (const int error = unlinkError(image_))
            return systemError("cannot remove the incomplete image \"" + image_ + '"', error);
    } else {
        return std::nullopt;
    }
    if (const int error = syncFolderOf(image_))
        return systemError("cannot put the image's folder on the disk", error);
    return std::nullopt;
}

std::optional<std::string> ImageReplacement::removeOldImage() const {
    const Presence kept = keptOldPresence();
    if (kept == Presence::Unsure)
        return "the previous image left at \"" + *keptOld_ +
               "\" cannot be told apart from a file put there since, so it was left as it is;"
               " remove it if it is not needed";
    if (kept != Presence::Same)
        return std::nullopt;
    if (const int error = unlinkError(*keptOld_))
        return systemError("the previous image could not be removed from \"" + *keptOld_ + '"',
                           error);
    if (const int error = syncFolderOf(image_))
        return systemError("cannot put the image's folder on the disk", error);
    return std::nullopt;
}

void ImageReplacement::clearRecord() {
    try {
        record_.clear();
    } catch (const std::exception& failure) {
        std::cerr << "hdiutil: " << failure.what() << '\n';
    }
}

void ImageReplacement::commit() {
    if (finished_)
        return;
    // The new image's entry in the folder, and the old one's move aside, are on the disk before
    // the record says the new image is complete: a power cut must not leave neither.
    if (const int error = syncFolderOf(image_))
        throw std::runtime_error(systemError("cannot put the image's folder on the disk", error));
    // The old image goes only once the record says the new one is complete: a crash from here
    // on must keep the new image, never lose both.
    record_.noteComplete();
    finished_ = true;
    if (newImageHeld_ >= 0)
        forgetMark(newImageHeld_);
    if (const auto problem = removeOldImage()) {
        std::cerr << "hdiutil: the new image is complete, but " << *problem << '\n';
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
        std::cerr << "hdiutil: " << *problem << '\n';
        return;
    }
    if (oldImage_ >= 0)
        forgetMark(oldImage_);
    clearRecord();
}

void ImageReplacement::finishDeadRun(const std::string& imagePath, RunRecord& record) {
    // Read and cleared even when it holds no step: a line cut off by a power cut would
    // otherwise run into this run's first one.
    ImageReplacement dead(imagePath, record, record.read());
    dead.finished_ = true;
    dead.requireOwnKeptOldImage();
    const auto problem = dead.state_.complete ? dead.removeOldImage() : dead.putOldImageBack();
    if (problem)
        throw std::runtime_error("an earlier run was cut off, and " + *problem);
    // The image left in place keeps no mark of a run that is over.
    const auto& inPlace = dead.state_.complete ? dead.state_.newImage : dead.state_.oldImage;
    if (inPlace && isAt(inPlace->file, imagePath))
        forgetMarkAt(imagePath);
    record.clear();
}

} // namespace hdiutil
