#pragma once

#include <QStringList>

// The items named on the command line, as paths made absolute against this process's working
// directory: a running instance that takes them over has a working directory of its own.
// Empty arguments are left out.
QStringList documentPaths(const QStringList& arguments);
