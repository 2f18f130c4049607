#pragma once

#include "platform/FolderItem.h"

// The application bundle the running executable lives in:
//   <Name>.app/Contents/MacOS/<executable> and <Name>.app/Contents/Resources/...
namespace Bundle {

FolderItem executableFile();
// Contents/Resources, found from the executable's own location.
FolderItem resourcesFolder();

} // namespace Bundle
