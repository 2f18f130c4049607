#include "ImageReplacement.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace hdiutil {
namespace {

const std::string keptOldMark = ".hdiutil-old-";

std::string errorText(int error) {
    return std::strerror(error);
}

std::string randomLetters(std::size_t count) {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += letters[pick(random)];
    return text;
}

// Only an ending this program makes names a file it may move: a record is read from disk.
bool isKeptOldEnding(const std::string& ending) {
    return ending.size() > keptOldMark.size() && ending.rfind(keptOldMark, 0) == 0 &&
           ending.find('/') == std::string::npos;
}

int unlinkError(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

} // namespace

ImageReplacement::ImageReplacement(std::string imagePath, RunRecord& record)
    : image_(std::move(imagePath))
    , record_(record) {
    try {
        moveOldImageAside();
        createNewImage();
    } catch (...) {
        if (newImageFile_ >= 0)
            ::close(newImageFile_);
        undo();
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
    if (newImageFile_ >= 0)
        ::close(newImageFile_);
    undo();
}

void ImageReplacement::moveOldImageAside() {
    const auto old = identityAt(image_);
    if (!old)
        return;
    std::string ending;
    std::string kept;
    do {
        ending = keptOldMark + randomLetters(6);
        kept = hiddenNameBeside(image_, ending);
    } while (pathIsTaken(kept));
    record_.noteOldImage(*old, ending);
    state_.oldImage = old;
    if (const int error = renameWithoutReplacing(image_, kept))
        throw std::runtime_error("cannot keep the old image aside: " + errorText(error));
    keptOld_ = kept;
}

void ImageReplacement::createNewImage() {
    record_.noteCreatingNew();
    const int file =
        ::open(image_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (file < 0)
        throw std::runtime_error("cannot create the image: " + errorText(errno));
    struct stat made {};
    if (::fstat(file, &made) != 0) {
        const int error = errno;
        ::close(file);
        ::unlink(image_.c_str());
        throw std::runtime_error("cannot create the image: " + errorText(error));
    }
    newImageFile_ = file;
    state_.newImage = FileIdentity{made.st_dev, made.st_ino};
    record_.noteNewImage(*state_.newImage);
}

int ImageReplacement::takeNewImageFile() {
    return std::exchange(newImageFile_, -1);
}

bool ImageReplacement::holdsNewImage() const {
    if (state_.newImage)
        return isAt(state_.newImage, image_);
    // Killed between creating the file and noting which it is, a run leaves it empty.
    struct stat info {};
    return state_.creatingNew && ::lstat(image_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size == 0 && !isAt(state_.oldImage, image_);
}

int ImageReplacement::removeNewImage() const {
    return holdsNewImage() ? unlinkError(image_) : 0;
}

int ImageReplacement::putOldImageBack() const {
    if (!keptOld_ || !isAt(state_.oldImage, *keptOld_))
        return 0;
    return renameWithoutReplacing(*keptOld_, image_);
}

int ImageReplacement::removeOldImage() const {
    if (!keptOld_ || !isAt(state_.oldImage, *keptOld_))
        return 0;
    return unlinkError(*keptOld_);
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
    // The old image goes only once the record says the new one is complete: a crash from here
    // on must keep the new image, never lose both.
    record_.noteComplete();
    finished_ = true;
    if (const int error = removeOldImage()) {
        std::cerr << "hdiutil: the new image is complete, but the old one could not be removed"
                  << " from \"" << *keptOld_ << "\": " << errorText(error) << '\n';
        return; // the record keeps it for the next run to remove
    }
    clearRecord();
}

void ImageReplacement::undo() {
    if (finished_)
        return;
    finished_ = true;
    // Nothing that can fail or allocate between the two steps: both happen, then the report.
    const int removeError = removeNewImage();
    const int restoreError = putOldImageBack();
    if (removeError == 0 && restoreError == 0)
        clearRecord();
    if (removeError != 0)
        std::cerr << "hdiutil: cannot remove the incomplete image \"" << image_
                  << "\": " << errorText(removeError) << '\n';
    if (restoreError != 0)
        std::cerr << "hdiutil: cannot put the old image back; it is kept at \"" << *keptOld_
                  << "\": " << errorText(restoreError) << '\n';
}

void ImageReplacement::finishDeadRun(const std::string& imagePath, RunRecord& record) {
    // Read and cleared even when it holds no step: a line cut off by a power cut would
    // otherwise run into this run's first one.
    ImageReplacement dead(imagePath, record, record.read());
    dead.finished_ = true;
    if (dead.state_.complete) {
        if (const int error = dead.removeOldImage())
            throw std::runtime_error("cannot remove the previous image \"" + *dead.keptOld_ +
                                     "\" that an earlier run left: " + errorText(error));
    } else {
        if (const int error = dead.removeNewImage())
            throw std::runtime_error("cannot remove the incomplete image that an earlier run "
                                     "left: " +
                                     errorText(error));
        if (const int error = dead.putOldImageBack())
            throw std::runtime_error("an earlier run left the previous image at \"" +
                                     *dead.keptOld_ +
                                     "\", and it cannot go back in place: " + errorText(error));
    }
    record.clear();
}

} // namespace hdiutil
