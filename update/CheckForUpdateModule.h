#pragma once

namespace CheckForUpdateModule {

// Starts the background check for a newer version when the user asked for it.
void checkForUpdate();

} // namespace CheckForUpdateModule
