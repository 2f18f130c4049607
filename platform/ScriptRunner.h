#pragma once

#include "platform/FolderItem.h"

#include <QVariantList>

// Runs a script file of the application bundle with a list of arguments. On Linux the
// bundle's scripts are POSIX shell scripts run by /bin/sh.
namespace ScriptRunner {

// Starts the script detached and returns at once: a script that fails or never ends cannot
// hold up the program, and none of its output or status comes back. Nothing is reported when it
// cannot be started either.
void executeScript(const FolderItem& script, const QVariantList& arguments);

} // namespace ScriptRunner
