#pragma once

#include "RunRecord.h"

#include <string>

namespace hdiutil {

// A run killed outright (a crash, a power cut, SIGKILL) cleaned nothing up, and its record says
// how far it got. The next run to the image, once it holds the image's lock, puts that right
// before anything else: the old image goes back in place of the cut-off new one, or, when the
// new one was complete, the old one kept aside is removed; then the record is cleared. The files
// the record names are found again by their fingerprints (see FileFingerprint.h), also when the
// disk came back under another device number. The record stays as long as an old image it names
// may still lie hidden: when the run cannot tell, it fails and says where the old image is kept.
// Throws CreateFailure when a file the record names belongs to someone else,
// std::runtime_error when the record cannot be read or the folder cannot be put right; nothing
// is removed then.
void putRightCutOffRun(const std::string& imagePath, RunRecord& record);

} // namespace hdiutil
