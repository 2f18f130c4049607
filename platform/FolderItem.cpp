/*
 * Every path given to fromPath is normalised, and a path that names a symbolic link is replaced by
 * the link's canonical target; fromNativePath and child both go through it. Queries use error-code
 * overloads, so a missing or unreadable item reads as absent, not a folder, or length 0, and only
 * remove throws.
 */
#include "platform/FolderItem.h"

#include "platform/RuntimeException.h"

#include <QFile>
#include <system_error>

namespace fs = std::filesystem;

namespace {

fs::path normalized(fs::path path) {
    // Collapses "." and ".." without touching the disk: /a/./b/../c/ becomes /a/c/, and the next
    // step drops the trailing slash.
    path = path.lexically_normal();
    // "/a/b/" names the same folder as "/a/b"; keep "/" itself.
    if (!path.has_filename() && path.has_relative_path())
        path = path.parent_path();
    return path;
}

fs::path followAlias(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(path, error))
        return path;
    // Only a link at the path itself is replaced; if canonical fails, as for a dangling link, the
    // path stays as given.
    const fs::path target = fs::canonical(path, error);
    return error ? path : target;
}

IOException ioError(const QString& what, const fs::path& path, const std::error_code& error) {
    return IOException(what + QStringLiteral(" \"") + toNativePath(path) + QStringLiteral("\": ") +
                           QString::fromLocal8Bit(error.message()),
                       error.value());
}

} // namespace

fs::path toFilesystemPath(const QString& nativePath) {
    return fs::path(QFile::encodeName(nativePath).toStdString());
}

QString toNativePath(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

FolderItem::FolderItem(fs::path path)
    : path_(std::move(path)) {}

FolderItem FolderItem::fromPath(const fs::path& path) {
    return FolderItem(followAlias(normalized(path)));
}

FolderItem FolderItem::fromNativePath(const QString& nativePath) {
    return fromPath(toFilesystemPath(nativePath));
}

std::optional<FolderItem> FolderItem::fromOptionalPath(const QString& nativePath) {
    if (nativePath.isEmpty())
        return std::nullopt;
    return fromNativePath(nativePath);
}

bool FolderItem::exists() const {
    std::error_code error;
    return fs::exists(path_, error);
}

bool FolderItem::isFolder() const {
    std::error_code error;
    return fs::is_directory(path_, error);
}

std::optional<FolderItem> FolderItem::parent() const {
    if (!path_.has_relative_path())
        return std::nullopt;
    return FolderItem(path_.parent_path());
}

FolderItem FolderItem::child(const QString& name) const {
    return fromPath(path_ / toFilesystemPath(name));
}

QString FolderItem::name() const {
    return path_.has_relative_path() ? toNativePath(path_.filename()) : toNativePath(path_);
}

QString FolderItem::nativePath() const {
    return toNativePath(path_);
}

quint64 FolderItem::length() const {
    std::error_code error;
    if (!fs::is_regular_file(path_, error))
        return 0;
    // The file can vanish between the two checks; that too yields 0.
    const std::uintmax_t size = fs::file_size(path_, error);
    return error ? 0 : quint64(size);
}

// A missing item is not an error, because remove returns false without setting error; a real
// failure, such as a non-empty folder, throws.
void FolderItem::remove() const {
    std::error_code error;
    if (!fs::remove(path_, error) && error)
        throw ioError(QStringLiteral("Cannot remove"), path_, error);
}
