/*
 * Turns arguments into absolute, escaped path texts, and path texts back into items.
 */
#include "app/DocumentArguments.h"

#include "platform/PathText.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

QStringList documentPaths(const QList<QByteArray>& arguments) {
    std::error_code error;
    // On failure the error is set and the path is empty, so arguments stay as given.
    const fs::path workingDirectory = fs::current_path(error);
    QStringList paths;
    for (const QByteArray& argument : arguments) {
        // An empty argument names no item; made absolute it would name the working directory.
        if (argument.isEmpty())
            continue;
        // An absolute argument replaces the directory: "/w" / "/x" gives "/x".
        const fs::path path = workingDirectory / fs::path(argument.toStdString());
        paths.append(PathText::escaped(QByteArray::fromStdString(path.native())));
    }
    return paths;
}

FolderItem documentItem(const QString& documentPath) {
    return FolderItem::fromPath(fs::path(PathText::unescaped(documentPath).toStdString()));
}
