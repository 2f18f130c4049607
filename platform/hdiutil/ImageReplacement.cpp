#include "ImageReplacement.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {
namespace {

// Leaves room in a 255-byte file name for the prefix and mkstemp's suffix.
constexpr std::size_t maxNameBytesInHiddenName = 200;

std::string errorText(int error) {
    return std::strerror(error);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string shortenedName(std::string name) {
    if (name.size() <= maxNameBytesInHiddenName)
        return name;
    std::size_t cut = maxNameBytesInHiddenName;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
}

// Moves the image to a hidden name no other file has: mkstemp reserves the name, and the rename
// then replaces that empty placeholder in one step. Unlike a hard link this works on every
// file system a backup disk may use.
std::string moveAside(const std::string& image) {
    std::string aside =
        folderOf(image) + "." + shortenedName(nameOf(image)) + ".hdiutil-old-XXXXXX";
    const int placeholder = ::mkstemp(aside.data());
    if (placeholder < 0)
        throw std::runtime_error("cannot keep the old image aside: " + errorText(errno));
    ::close(placeholder);
    if (std::rename(image.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        ::unlink(aside.c_str());
        throw std::runtime_error("cannot keep the old image aside: " + errorText(error));
    }
    return aside;
}

} // namespace

bool pathIsTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

ImageReplacement::ImageReplacement(std::string imagePath)
    : image_(std::move(imagePath)) {
    if (pathIsTaken(image_))
        keptOld_ = moveAside(image_);
}

ImageReplacement::~ImageReplacement() {
    undo();
}

void ImageReplacement::commit() {
    if (finished_)
        return;
    finished_ = true;
    if (keptOld_ && ::unlink(keptOld_->c_str()) != 0) {
        const std::string why = errorText(errno);
        std::cerr << "hdiutil: the new image is complete, but the old one could not be removed"
                  << " from \"" << *keptOld_ << "\": " << why << '\n';
    }
}

void ImageReplacement::undo() {
    if (finished_)
        return;
    finished_ = true;
    // Nothing that can fail or allocate between the two steps: both happen, then the report.
    const int removeError = ::unlink(image_.c_str()) != 0 && errno != ENOENT ? errno : 0;
    const int restoreError =
        keptOld_ && std::rename(keptOld_->c_str(), image_.c_str()) != 0 ? errno : 0;
    if (removeError != 0)
        std::cerr << "hdiutil: cannot remove the incomplete image \"" << image_
                  << "\": " << std::strerror(removeError) << '\n';
    if (restoreError != 0)
        std::cerr << "hdiutil: cannot put the old image back; it is kept at \"" << *keptOld_
                  << "\": " << std::strerror(restoreError) << '\n';
}

} // namespace hdiutil
