#pragma once

#include "ImageFolder.h"

#include <string>

namespace hdiutil {

// A file as the record of a run names it: told apart not only by its device and inode numbers,
// which the file system hands to a new file once the old one is gone, but also by something a
// later file at those numbers cannot have. That is the birth time where the file system keeps
// one, otherwise a random mark of this tool's in an extended attribute of the file. `birth` is
// "b<seconds>.<nanoseconds>" or "m<mark>", or empty when neither could be had (and for records
// of earlier versions, which kept the numbers only).
struct LastingIdentity {
    FileIdentity file;
    std::string birth;
};

// The identity of a file this run holds open. Where the file system keeps no birth time, the
// file gets a mark, when that is allowed. Throws std::runtime_error when the file cannot be
// looked at.
LastingIdentity lastingIdentityOf(int file);

// Takes the mark off a file again, if it has one.
void forgetMark(int file);
void forgetMarkAt(const std::string& path);

// What is at a path, compared with a recorded file.
enum class Presence {
    Absent, // nothing at all
    Same,   // that file, and the user's own
    Unsure, // a file of the user's with its numbers, but nothing more to tell it by
    Other,  // anything else
};

Presence presenceAt(const LastingIdentity& recorded, const std::string& path);

} // namespace hdiutil
