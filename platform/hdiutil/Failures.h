#pragma once

#include <stdexcept>

namespace hdiutil {

// The image cannot be made; the text says why, for the user.
struct CreateFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A stop request (a signal that would end the process, see StopSignals.h) arrived; the run
// gives up.
struct StopRequest {
    int signal = 0;
};

} // namespace hdiutil
