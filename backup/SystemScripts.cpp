#include "backup/SystemScripts.h"

#include "platform/Bundle.h"
#include "platform/ScriptRunner.h"

namespace {

// Contents/MacOS/<executable> -> Contents -> Resources -> <file>, links followed at each step.
void runBundleScript(const QString& fileName, const QVariantList& arguments) {
    const FolderItem executable = Bundle::executableFile();
    const FolderItem macOS = executable.parent().value_or(executable);
    const FolderItem contents = macOS.parent().value_or(macOS);
    ScriptRunner::executeScript(contents.child(QStringLiteral("Resources")).child(fileName),
                                arguments);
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
