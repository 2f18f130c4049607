#pragma once

#include "platform/FolderItem.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

// The items named on the command line, as paths made absolute against this process's working
// directory: a running instance that takes them over has a working directory of its own.
// Empty arguments are left out. The paths travel as text, to the running instance too; the
// bytes of a name that is not valid UTF-8 travel escaped (PathText::escaped), so the item can
// still be found and named.
QStringList documentPaths(const QList<QByteArray>& arguments);

// The item that a path of documentPaths names, byte for byte.
FolderItem documentItem(const QString& documentPath);
