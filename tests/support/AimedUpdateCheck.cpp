// Linked into a copy of the program whose update check asks a server that a test runs, at an
// address fixed when the tests are built, in place of the update host.
#include "update/CheckForUpdateModule.h"

namespace {

[[maybe_unused]] const bool aimed =
    (CheckForUpdateModule::setUpdateServer(QUrl(QStringLiteral(FB_LOCAL_UPDATE_SERVER))), true);

} // namespace
