#include "backup/ImageLayout.h"

#include <algorithm>

namespace ImageLayout {
namespace {

constexpr qint64 systemAreaBlocks = 16;
// Primary, Joliet and terminating volume descriptors.
constexpr qint64 descriptorBlocks = 3;
// The root's Rock Ridge extension reference, and one block the writer keeps beyond it.
constexpr qint64 rootExtraBlocks = 2;
// 300 KiB of zeros after the last file, so that readers that read ahead find no end.
constexpr qint64 paddingBlocks = 150;

// Rock Ridge entries of every record: attributes with an inode number (PX), three time stamps
// (TF) and the name's header (NM, followed by the name).
constexpr int rockRidgeBytes = 44 + 26 + 5;
constexpr int maxRecord = 254;
constexpr int maxIsoName = 31;
constexpr int maxJolietName = 103;
// A file larger than this takes one record per extent.
constexpr qint64 maxExtent = 0xFFFFF800;

constexpr int even(int length) {
    return length + (length & 1);
}

// Characters of a UTF-8 name, and the UTF-16 units Joliet stores them in.
int characters(std::string_view name) {
    return int(std::count_if(name.begin(), name.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

int utf16Units(std::string_view name) {
    return characters(name) + int(std::count_if(name.begin(), name.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0xF0;
           }));
}

// "NAME.EXT;1" for a file (a dot is added where there is none), "NAME" for a folder, shortened
// to what the ISO tree allows.
int isoNameLength(std::string_view name, bool folder) {
    if (folder)
        return std::min(characters(name), maxIsoName);
    const bool hasDot = name.find('.') != std::string_view::npos;
    return std::min(characters(name) + (hasDot ? 0 : 1), maxIsoName) + 2;
}

int jolietNameBytes(std::string_view name) {
    return 2 * std::min(utf16Units(name), maxJolietName);
}

int isoRecord(std::string_view name, bool folder, int extra) {
    const int nameLength = isoNameLength(name, folder);
    const int length =
        33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + rockRidgeBytes + int(name.size()) + extra;
    return even(std::min(length, maxRecord));
}

// A link's Rock Ridge entry holds its target, components and all.
int linkBytes(qint64 targetLength) {
    return int(std::min<qint64>(7 + targetLength, maxRecord));
}

} // namespace

qint64 fixedBlocks() {
    return systemAreaBlocks + descriptorBlocks + rootExtraBlocks + paddingBlocks;
}

qint64 dataBlocks(qint64 length) {
    return length <= 0 ? 0 : (length + blockSize - 1) / blockSize;
}

void FolderRecords::Extent::add(int recordLength) {
    if (used_ + recordLength > blockSize) {
        ++blocks_;
        used_ = 0;
    }
    used_ += recordLength;
}

FolderRecords::FolderRecords() {
    for (int dot = 0; dot < 2; ++dot) {
        iso_.add(34 + rockRidgeBytes - 5);
        joliet_.add(34);
    }
}

void FolderRecords::add(std::string_view name, EntryKind kind, qint64 length) {
    switch (kind) {
    case EntryKind::Folder:
        iso_.add(isoRecord(name, true, 0));
        joliet_.add(even(33 + jolietNameBytes(name)));
        break;
    case EntryKind::File:
        for (qint64 extent = 0; extent == 0 || extent * maxExtent < length; ++extent) {
            iso_.add(isoRecord(name, false, 0));
            joliet_.add(even(33 + jolietNameBytes(name)));
        }
        break;
    case EntryKind::Link:
        iso_.add(isoRecord(name, false, linkBytes(length)));
        break;
    case EntryKind::Other:
        iso_.add(isoRecord(name, false, 0));
        break;
    }
}

void PathTables::addFolder(std::string_view name) {
    const int isoName = isoNameLength(name, true);
    isoBytes_ += 8 + isoName + (isoName & 1);
    jolietBytes_ += 8 + jolietNameBytes(name);
}

void PathTables::add(const PathTables& other) {
    isoBytes_ += other.isoBytes_;
    jolietBytes_ += other.jolietBytes_;
}

qint64 PathTables::blocks() const {
    // The root's own entry, then two copies (both byte orders) of each tree's table.
    constexpr qint64 rootEntry = 10;
    return 2 * dataBlocks(isoBytes_ + rootEntry) + 2 * dataBlocks(jolietBytes_ + rootEntry);
}

} // namespace ImageLayout
