#pragma once

#include "ImageFile.h"
#include "StopSignals.h"

#include <string>
#include <vector>

namespace hdiutil {

// One image to write: absolute, resolved paths.
struct ImageJob {
    std::string sourceFolder;
    std::string image;
    std::string volumeId;
    // Files that must not go into the image wherever they appear in the source (the image
    // itself, the old image kept aside, anything else of this run's beside them).
    std::vector<std::string> excluded;
    // Whether an old image waits aside for this one to be complete, so both need room.
    bool oldImageKept = false;
};

// Lays the source out and writes the image, as it is produced, into the file (the empty one
// already made at the image path), in large blocks, so that its size shows the progress. Before the
// first byte it checks that the image's disk has room for the whole image. On success the image is
// complete and on the disk; returns the library's words for each entry that is in the Rock Ridge
// tree but could not go into the Joliet tree (what Windows shows), for the caller to report once
// the image is in place. Throws CreateFailure with the reason, or StopRequest; the caller removes
// what was written.
std::vector<std::string> writeImage(const ImageJob& job, ImageFile& file,
                                    const StopSignals& signals);

// Whether writeImage() ended while the library's writer thread was stuck in a read of the source
// (a share or disk that does not answer) and so left it running, with everything it uses. The
// process must then end with _exit() once the folder is put back: neither waiting for that thread
// nor tearing down what it may still use.
bool writerLeftRunning();

} // namespace hdiutil
