/*
 * Runs a script through /bin/sh with its native path as first argument, each variant turned into
 * text, and all three standard streams tied to the null device, then detaches it.
 */
#include "platform/ScriptRunner.h"

#include <QProcess>
#include <QStringList>

namespace ScriptRunner {

void executeScript(const FolderItem& script, const QVariantList& arguments) {
    QStringList shellArguments{script.nativePath()};
    for (const QVariant& argument : arguments)
        shellArguments.append(argument.toString());
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments(shellArguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

} // namespace ScriptRunner
