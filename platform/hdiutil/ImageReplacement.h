#pragma once

#include <optional>
#include <string>

namespace hdiutil {

// The image file being written and the old image it replaces. Made before the writer starts:
// an existing image is moved aside under a hidden unique name in the same folder (a rename, so
// nothing is copied and the old image stays whole). undo() removes whatever was written at the
// image path and puts the old image back, so a failed or stopped run leaves the folder as it
// found it; the destructor does that too unless commit() or undo() came first. Problems are
// reported on stderr only once the folder is in its final state, since a report may fail or
// take long (whoever reads it may be gone).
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

    // The new image is given up: the folder is put back as it was.
    void undo();

private:
    std::string image_;
    std::optional<std::string> keptOld_;
    bool finished_ = false;
};

// Whether something (a file, a link, anything but a missing entry) is at the path.
bool pathIsTaken(const std::string& path);

} // namespace hdiutil
