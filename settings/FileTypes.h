#pragma once

#include <QString>

// A kind of file the program names: a save dialog is filtered by one, drops are accepted by name.
struct FileType {
    QString name;
    QString extensions; // without the dot; "*" for any
    QString macType;
    QString macCreator;
    QString mimeType;
    bool imported = false;
    QString conformsTo;
};

namespace FileTypes {

// Makes the two types; runs once at start-up, before any window exists.
void _Initialize();

const FileType& DiskImage();
const FileType& AnyFile();
// What the "Select..." buttons accept as drops.
inline const QString All = QStringLiteral("Disk Image;Any File");

} // namespace FileTypes
