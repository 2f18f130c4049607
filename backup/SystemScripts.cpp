/*
 * Runs each of the four post-backup system actions by passing a fixed script name and the caller's
 * arguments to ScriptRunner::executeScript. The script is looked up in the bundle's Resources
 * folder. The four public functions differ only in the script name they pass.
 */
#include "backup/SystemScripts.h"

#include "platform/Bundle.h"
#include "platform/ScriptRunner.h"

namespace {

// Found from the executable's own location, never from the working directory.
void runBundleScript(const QString& fileName, const QVariantList& arguments) {
    // The name is joined with child(), so a symbolic link at that name is followed to its target
    // before the script runs.
    ScriptRunner::executeScript(Bundle::resourcesFolder().child(fileName), arguments);
}

} // namespace

namespace SystemScripts {

void SleepSystemScript(const QVariantList& arguments) {
    runBundleScript(QStringLiteral("SleepSystemScript.scpt"), arguments);
}

void LogOutSystemScript(const QVariantList& arguments) {
    runBundleScript(QStringLiteral("LogOutSystemScript.scpt"), arguments);
}

void RestartSystemScript(const QVariantList& arguments) {
    runBundleScript(QStringLiteral("RestartSystemScript.scpt"), arguments);
}

void ShutDownSystemScript(const QVariantList& arguments) {
    runBundleScript(QStringLiteral("ShutDownSystemScript.scpt"), arguments);
}

} // namespace SystemScripts
