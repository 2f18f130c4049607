/*
 * Finds the user's preferences folder for the platform, with ~/.config used when XDG_CONFIG_HOME
 * is empty or relative, then creates it and returns it.
 */
#include "platform/SpecialFolder.h"

#include "platform/HomeFolder.h"

#include <QDir>
#include <QFileInfo>

namespace SpecialFolder {

std::optional<FolderItem> preferences() {
#ifdef Q_OS_MACOS
    const QString folder = HomeFolder::path() + QStringLiteral("/Library/Preferences");
#else
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The XDG rules ignore a relative path here.
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        folder = HomeFolder::path() + QStringLiteral("/.config");
#endif
    // Nothing is returned when the path cannot be made or what stands there is not a folder.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return std::nullopt;
    return FolderItem::fromNativePath(folder);
}

} // namespace SpecialFolder
