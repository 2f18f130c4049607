#pragma once

#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <optional>

// A file or folder named by its native path, the program's view of a file system item.
// Symbolic links stand for aliases: making an item from a path, or a child by name, follows a
// link at that path to what it points to. "Possibly absent" items are std::optional.
class FolderItem {
public:
    // Follows a symbolic link at the path; a dangling link stays as it is and does not exist.
    static FolderItem fromNativePath(const QString& nativePath);
    static FolderItem fromPath(const std::filesystem::path& path);
    // The item at a path; none when the text is empty (nothing stored, a dialog cancelled).
    static std::optional<FolderItem> fromOptionalPath(const QString& nativePath);

    bool exists() const;
    bool isFolder() const;
    // The folder that holds this item; none for the root folder.
    std::optional<FolderItem> parent() const;
    // The item of that name inside this folder (it need not exist), aliases followed.
    FolderItem child(const QString& name) const;
    // The last component of the path; "/" for the root folder.
    QString name() const;
    QString nativePath() const;
    // Bytes of data of a file; 0 for a folder or a missing item.
    quint64 length() const;
    // Deletes the item (a folder only when empty); throws IOException on failure.
    void remove() const;

    const std::filesystem::path& path() const { return path_; }
    bool operator==(const FolderItem& other) const = default;

private:
    explicit FolderItem(std::filesystem::path path);
    std::filesystem::path path_;
};

// Conversions between Qt's text and the file system's bytes (names need not be valid UTF-8).
std::filesystem::path toFilesystemPath(const QString& nativePath);
QString toNativePath(const std::filesystem::path& path);
