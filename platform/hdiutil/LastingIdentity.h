#pragma once

#include "ImageFolder.h"

#include <string>

namespace hdiutil {

// A file as the record of a run names it: told apart not only by its device and inode numbers,
// which the file system hands to a new file once the old one is gone, but also by what a later
// file at those numbers cannot have: a random mark of this tool's in an extended attribute of
// the file, and its birth time. Either may be missing where the file system keeps none (and in
// records of earlier versions, which kept the numbers only); the birth time alone can be shared
// by a file made within the same tick of the file system's clock.
struct LastingIdentity {
    FileIdentity file;
    std::string birthTime; // "<seconds>.<nanoseconds>"
    std::string mark;

    bool isTold() const { return !birthTime.empty() || !mark.empty(); }
};

// The identity of a file this run holds open, which gets a mark when that is allowed. Throws
// std::runtime_error when the file cannot be looked at.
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
