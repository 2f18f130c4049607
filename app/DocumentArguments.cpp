#include "app/DocumentArguments.h"

#include <QDir>

QStringList documentPaths(const QStringList& arguments) {
    QStringList paths;
    for (const QString& argument : arguments) {
        // An empty argument names no item; made absolute it would name the working directory.
        if (!argument.isEmpty())
            paths.append(QDir::current().absoluteFilePath(argument));
    }
    return paths;
}
