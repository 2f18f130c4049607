#pragma once

#include <QUrl>

namespace CheckForUpdateModule {

// Starts the background check for a newer version when the user asked for it.
void checkForUpdate();

// The check asks, over plain HTTP, the update host fixed when the program is built. Tests aim
// it at a server of their own ("http://127.0.0.1:port").
void setUpdateServer(const QUrl& server);

} // namespace CheckForUpdateModule
