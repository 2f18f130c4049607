#pragma once

#include <QString>

namespace HomeFolder {

// The user's home folder: $HOME when it names an absolute path, otherwise this user's entry in
// the password database (HOME is unset after some ways of switching users, and Qt would then
// take the root folder).
QString path();

// Sets HOME to path() when it is not usable, so that Qt's own uses of the home folder (file
// dialogs, "~") and child processes agree with the program's.
void settleEnvironment();

} // namespace HomeFolder
