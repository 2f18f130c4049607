/*
 * Finds Contents/Resources by climbing two levels up from the running executable's path.
 */
#include "platform/Bundle.h"

#include <QCoreApplication>

namespace Bundle {

FolderItem executableFile() {
    return FolderItem::fromNativePath(QCoreApplication::applicationFilePath());
}

FolderItem resourcesFolder() {
    // At the root, parent() is empty and value_or keeps the item, so an executable at /x yields
    // /Resources.
    const FolderItem macOS = executableFile().parent().value_or(executableFile());
    const FolderItem contents = macOS.parent().value_or(macOS);
    return contents.child(QStringLiteral("Resources"));
}

} // namespace Bundle
