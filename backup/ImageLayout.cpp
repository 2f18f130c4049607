#include "backup/ImageLayout.h"

#include <algorithm>

namespace ImageLayout {
namespace {

constexpr qint64 systemAreaBlocks = 16;
// Primary, Joliet and terminating volume descriptors.
constexpr qint64 descriptorBlocks = 3;
// The root's Rock Ridge extension reference, and one block the writer keeps beyond it.
constexpr qint64 rootExtraBlocks = 2;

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

// What the records of a name depend on, from one pass over its UTF-8 bytes.
struct Name {
    explicit Name(std::string_view name)
        : bytes(int(name.size())) {
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte & 0xC0) != 0x80)
                ++characters;
            if (byte >= 0xF0) // beyond 16 bits: two UTF-16 units in Joliet
                ++surrogates;
            if (c == '.')
                hasDot = true;
        }
    }

    // "NAME.EXT;1" for a file (a dot is added where there is none), "NAME" for a folder,
    // shortened to what the ISO tree allows.
    int isoLength(bool folder) const {
        if (folder)
            return std::min(characters, maxIsoName);
        return std::min(characters + (hasDot ? 0 : 1), maxIsoName) + 2;
    }

    int jolietBytes() const { return 2 * std::min(characters + surrogates, maxJolietName); }

    int isoRecord(bool folder, int extra) const {
        const int nameLength = isoLength(folder);
        const int length =
            33 + nameLength + (nameLength % 2 == 0 ? 1 : 0) + rockRidgeBytes + bytes + extra;
        return even(std::min(length, maxRecord));
    }

    int jolietRecord() const { return even(33 + jolietBytes()); }

    int bytes = 0;
    int characters = 0;
    int surrogates = 0;
    bool hasDot = false;
};

// A link's Rock Ridge entry holds its target, components and all.
int linkBytes(qint64 targetLength) {
    return int(std::min<qint64>(7 + targetLength, maxRecord));
}

} // namespace

qint64 fixedBlocks() {
    return systemAreaBlocks + descriptorBlocks + rootExtraBlocks;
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

void FolderRecords::add(std::string_view entryName, EntryKind kind, qint64 length) {
    const Name name(entryName);
    switch (kind) {
    case EntryKind::Folder:
        iso_.add(name.isoRecord(true, 0));
        joliet_.add(name.jolietRecord());
        break;
    case EntryKind::File:
        for (qint64 extent = 0; extent == 0 || extent * maxExtent < length; ++extent) {
            iso_.add(name.isoRecord(false, 0));
            joliet_.add(name.jolietRecord());
        }
        break;
    case EntryKind::Link:
        iso_.add(name.isoRecord(false, linkBytes(length)));
        break;
    case EntryKind::Other:
        iso_.add(name.isoRecord(false, 0));
        break;
    }
}

void PathTables::addFolder(std::string_view folderName) {
    const Name name(folderName);
    const int isoName = name.isoLength(true);
    isoBytes_ += 8 + isoName + (isoName & 1);
    jolietBytes_ += 8 + name.jolietBytes();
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
