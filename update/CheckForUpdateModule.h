#pragma once

#include <QUrl>

namespace CheckForUpdateModule {

// Starts the background check for a newer version when the user asked for it.
void checkForUpdate();

// The server the check asks: plain HTTP to the update host fixed when the program is built.
// Tests aim the check at a server of their own.
QUrl updateServer();
void setUpdateServer(const QUrl& server);

} // namespace CheckForUpdateModule
