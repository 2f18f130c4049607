#include "update/CheckForUpdateModule.h"

namespace CheckForUpdateModule {

void checkForUpdate() {}

} // namespace CheckForUpdateModule
