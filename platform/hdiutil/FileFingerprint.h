#pragma once

#include "FileIdentity.h"

#include <string>

namespace hdiutil {

// A file as the record of a run names it, for the next run to find it again after the run was
// killed: its device and inode numbers, which the file system hands to a new file once the old
// one is gone, and what a later file at those numbers cannot have: a random mark of this tool's
// in an extended attribute of the file, and its birth time. Either may be missing where the file
// system keeps none (and in records of earlier versions, which kept the numbers only); the birth
// time alone can be shared by a file made within the same tick of the file system's clock.
// The device number is not compared: a disk plugged back in after a crash may get another one,
// and the files a record names lie beside the lock file that holds it, on the same disk.
struct FileFingerprint {
    FileIdentity numbers;
    std::string birthTime; // "<seconds>.<nanoseconds>"
    std::string mark;

    bool hasBirthTimeOrMark() const { return !birthTime.empty() || !mark.empty(); }
};

// The fingerprint of a file this run holds open, which gets a mark when that is allowed. Throws
// std::runtime_error when the file cannot be looked at.
FileFingerprint fingerprintOf(int file);

// Takes the mark off a file again, if it has one.
void forgetMark(int file);
void forgetMarkAt(const std::string& path);

// What is at a path, compared with a recorded file.
enum class Presence {
    Absent, // nothing at all
    Same,   // that file: its inode number, birth time and mark; the user's own when it has no
            // mark, which only someone who may write the file can give it
    Unsure, // a file of the user's with its inode number, but nothing more to tell it by
    Other,  // anything else
};

Presence presenceAt(const FileFingerprint& recorded, const std::string& path);

} // namespace hdiutil
