#pragma once

#include <QVariantList>

// The four system actions that may follow a backup, each a script in the bundle's Resources
// folder (Contents/Resources/<name>.scpt), found from the executable's own location and run
// with the given arguments. They return at once; what the system then does is its business.
namespace SystemScripts {

void SleepSystemScript(const QVariantList& arguments);
void LogOutSystemScript(const QVariantList& arguments);
void RestartSystemScript(const QVariantList& arguments);
void ShutDownSystemScript(const QVariantList& arguments);

} // namespace SystemScripts
