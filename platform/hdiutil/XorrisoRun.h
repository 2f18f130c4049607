#pragma once

#include "StopSignals.h"

#include <string>
#include <vector>

namespace hdiutil {

// One image to write: absolute, resolved paths.
struct ImageJob {
    std::string sourceFolder;
    std::string image;
    std::string volumeId;
    // Files inside the source that must not go into the image (the image itself and the old
    // image kept aside, when the image is written inside the folder it backs up).
    std::vector<std::string> excluded;
};

// The xorriso command line for the job, one argument per element; the first is the program.
std::vector<std::string> xorrisoArguments(const ImageJob& job);

// How a run of xorriso ended.
struct RunOutcome {
    int waitStatus = 0;  // as reported by waitpid
    int stopRequest = 0; // the signal that asked us to stop, or 0
    bool succeeded() const;
    std::string failureReason() const;
};

// Runs the command with its output going where ours goes and no input. Returns when it has
// ended; a stop request ends it first (SIGTERM, then SIGKILL if it lingers). Throws
// std::runtime_error when the program cannot be started.
RunOutcome runToEnd(const std::vector<std::string>& arguments, const StopSignals& signals);

} // namespace hdiutil
