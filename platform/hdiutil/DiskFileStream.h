#pragma once

#include "LibIsofs.h"
#include "SourceFolders.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace hdiutil {

// What the file streams, read by the library's writer thread, share with the thread that copies
// the image out: the first file that could not be read, and a gate that stops their reads, so
// that the run can tell a writer that will end at once from one stuck in a read of a source that
// does not answer (a dead share, a failing disk).
class SourceReads {
public:
    void noteProblem(std::string problem);
    std::optional<std::string> firstProblem() const;

    // Around each system call a stream makes on its file. Once the reads are stopped, begin()
    // returns false and the call is not made.
    bool begin();
    void end();

    // No read begins any more. Waits up to the given time for the one under way, if any, to end;
    // returns whether none is under way.
    bool stopAndAwaitIdle(std::chrono::milliseconds grace);

private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::optional<std::string> firstProblem_;
    int underWay_ = 0;
    bool stopped_ = false;
};

// The contents of a regular file as the image stores them, read from the entry `name` of the
// folder it was listed in (through that folder's descriptor, never by path, no link followed), or
// from another of its names (see addDiskFileName()) when that one is gone.
// The length is the one the file had when the tree was laid out, since the directory records
// holding it are written first: a file that grew since then keeps its first bytes up to that
// length, one that shrank is padded with zero bytes, and one that is gone or is no longer a
// regular file comes out as zero bytes. Any other failure to open or read it (no permission, an
// I/O error, its folder moved or replaced where it had to be opened again) is noted in the reads
// and ends the writing, as does a read asked for once the reads are stopped. Files with the same
// device and inode share one stream identity, so hard links are stored once and recorded as
// links. Returns a new stream holding one reference, which the file node added with it takes over.
IsoStream* newDiskFileStream(SourceFolders& folders, SourceFolders::Id folder, std::string name,
                             const struct stat& laidOut, SourceReads& reads);

// Another name of the file (a hard link), listed after the first: read by when the names before
// it are gone, so that a file deleted under one of its names keeps its bytes under the others.
// The stream must be one newDiskFileStream() made.
void addDiskFileName(IsoStream* stream, SourceFolders::Id folder, std::string name);

} // namespace hdiutil
