#pragma once

#include "ImageFile.h"
#include "StopSignals.h"

#include <string>
#include <vector>

namespace hdiutil {

// The source to image: absolute, resolved paths.
struct ImageJob {
    std::string sourceFolder;
    std::string volumeId;
    // Files that must not go into the image wherever they appear in the source (the image at the
    // path, which will be kept aside, and anything else of this run's beside it).
    std::vector<std::string> excluded;
};

// Makes one image in two steps: the source is laid out first, while the old image is still in
// place, then the image is written into the file made for it.
class ImageWriter {
public:
    // Lays the source out as the image's trees (the listing, the attributes, the library's layout
    // of the image) and starts the library's writer on the image's bytes. The work goes on in a
    // thread of its own while this one watches for stop requests, so that a stop is taken at once
    // even while a call of the listing hangs (a share that does not answer): that thread is then
    // left to it (see threadLeftRunning()). Throws CreateFailure with the reason, or StopRequest.
    ImageWriter(const ImageJob& job, const StopSignals& signals);
    // Ends the library's writer, or leaves it running when it is stuck in a read of the source.
    ~ImageWriter();
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // Writes the image, as it is produced, into the file (the empty one already made at the image
    // path), in large blocks, so that its size shows the progress. Before the first byte it checks
    // that the image's disk has room for the whole image (and the old one, when it waits aside).
    // The blocks that make the file readable as an image are written last, once all else is on the
    // disk: a run cut off before leaves no file that passes for a backup. On success the image is
    // complete and on the disk; returns the library's words for each entry that is in the Rock
    // Ridge tree but could not go into the Joliet tree (what Windows shows), for the caller to
    // report once the image is in place. Throws CreateFailure with the reason, or StopRequest; the
    // caller removes what was written.
    std::vector<std::string> write(ImageFile& file, bool oldImageKept);

private:
    struct Session;
    void endSession();

    Session* session_;
    const StopSignals& signals_;
};

// Whether a thread of the image's making was left running, stuck in a call on the source (a share
// or disk that does not answer), with everything it uses. The process must then end with _exit()
// once the folder is put back: neither waiting for that thread nor tearing down what it may still
// use.
bool threadLeftRunning();

} // namespace hdiutil
