/*
 * Keeps the two file types in function-local statics that _Initialize fills and DiskImage and
 * AnyFile hand out by reference; a call made before _Initialize gets a type whose fields are all
 * empty.
 */
#include "settings/FileTypes.h"

namespace {

FileType& diskImage() {
    static FileType type;
    return type;
}

FileType& anyFile() {
    static FileType type;
    return type;
}

} // namespace

namespace FileTypes {

void _Initialize() {
    // The values follow FileType's field order: name, extensions, macType, macCreator, mimeType,
    // imported, conformsTo.
    diskImage() = {QStringLiteral("Disk Image"),
                   QStringLiteral("dmg"),
                   QString(),
                   QStringLiteral("????"),
                   QString(),
                   true,
                   QString()};
    anyFile() = {QStringLiteral("Any File"),
                 QStringLiteral("*"),
                 QStringLiteral("????"),
                 QStringLiteral("????"),
                 QString(),
                 true,
                 QString()};
}

const FileType& DiskImage() {
    return diskImage();
}

const FileType& AnyFile() {
    return anyFile();
}

} // namespace FileTypes
