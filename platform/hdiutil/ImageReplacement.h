#pragma once

#include <optional>
#include <string>

namespace hdiutil {

// The image file being written and the old image it replaces. Made before the writer starts:
// an existing image is moved aside under a hidden unique name in the same folder (a rename, so
// nothing is copied and the old image stays whole). Unless commit() is called, the destructor
// removes whatever was written at the image path and puts the old image back, so a failed or
// stopped run leaves the folder as it found it.
class ImageReplacement {
public:
    // Throws std::runtime_error when the old image cannot be moved aside.
    explicit ImageReplacement(std::string imagePath);
    ~ImageReplacement();
    ImageReplacement(const ImageReplacement&) = delete;
    ImageReplacement& operator=(const ImageReplacement&) = delete;

    // Where the old image is kept while the new one is written, if there was one.
    const std::optional<std::string>& keptOldImage() const { return keptOld_; }

    // The new image is complete: the old one goes for good.
    void commit();

private:
    std::string image_;
    std::optional<std::string> keptOld_;
    bool committed_ = false;
};

// Whether something (a file, a link, anything but a missing entry) is at the path.
bool pathIsTaken(const std::string& path);

} // namespace hdiutil
