#include "backup/ImageLayout.h"

#include <algorithm>

namespace ImageLayout {
namespace {

constexpr qint64 systemAreaBlocks = 16;
// Primary, Joliet and terminating volume descriptors.
constexpr qint64 descriptorBlocks = 3;
// One block the writer keeps beyond the root's continuation area.
constexpr qint64 rootExtraBlocks = 1;

// Rock Ridge entries of every record: attributes with an inode number (PX) and three time
// stamps (TF).
constexpr int rockRidgeBytes = 44 + 26;
// The header of the entry that holds a name (NM), and that of one holding link components (SL).
constexpr int entryHeader = 5;
// The entry that points to the continuation area (CE).
constexpr int continuationEntry = 28;
// The Rock Ridge extension reference (ER) that opens the root's continuation area.
constexpr int rootExtensionReference = 237;
constexpr int maxRecord = 254;
constexpr int maxIsoName = 31;
constexpr int maxJolietName = 103;
// A file larger than this takes one record per extent.
constexpr qint64 maxExtent = 0xFFFFF800;

constexpr int even(int length) {
    return length + (length & 1);
}

// A record of the ISO tree, and the bytes its Rock Ridge entries go on with in the folder's
// continuation area.
struct IsoRecord {
    int length;
    int continued;
};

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

    // The record in the ISO tree and what its Rock Ridge entries move to the folder's
    // continuation area: the name goes as far as the record holds, a link's target (linkBytes)
    // wholly, once the record needs a pointer to the area.
    IsoRecord isoRecord(bool folder, int linkBytes) const {
        const int nameLength = isoLength(folder);
        const int fixed = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        const int space = maxRecord - fixed;
        const int name = entryHeader + bytes;
        if (rockRidgeBytes + name + linkBytes <= space)
            return {fixed + even(rockRidgeBytes + name + linkBytes), 0};
        const int kept = rockRidgeBytes + continuationEntry;
        if (kept + name <= space)
            return {fixed + even(kept + name), linkBytes};
        return {maxRecord, entryHeader + name - (space - kept) + linkBytes};
    }

    int jolietRecord() const { return even(33 + jolietBytes()); }

    int bytes = 0;
    int characters = 0;
    int surrogates = 0;
    bool hasDot = false;
};

// A link's Rock Ridge entries hold its target, components and all, at most 255 bytes each.
int linkBytes(qint64 targetLength) {
    const qint64 components = std::min<qint64>(targetLength, 4096) + 2;
    return int(components + entryHeader * ((components + 249) / 250));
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

void FolderRecords::ContinuationArea::add(int length) {
    if (length == 0)
        return;
    // An entry's part may not cross a block boundary together with its pointer: it then starts
    // at the next block.
    const qint64 offset = used_ % blockSize;
    if (offset != 0 && offset + length + continuationEntry > blockSize)
        used_ += blockSize - offset;
    used_ += length;
}

FolderRecords::FolderRecords(bool root) {
    for (int dot = 0; dot < 2; ++dot) {
        iso_.add(34 + rockRidgeBytes);
        joliet_.add(34);
    }
    if (root)
        continuation_.add(rootExtensionReference);
}

void FolderRecords::add(std::string_view entryName, EntryKind kind, qint64 length) {
    const Name name(entryName);
    const auto addIso = [this](IsoRecord record) {
        iso_.add(record.length);
        continuation_.add(record.continued);
    };
    switch (kind) {
    case EntryKind::Folder:
        addIso(name.isoRecord(true, 0));
        joliet_.add(name.jolietRecord());
        break;
    case EntryKind::File:
        for (qint64 extent = 0; extent == 0 || extent * maxExtent < length; ++extent) {
            addIso(name.isoRecord(false, 0));
            joliet_.add(name.jolietRecord());
        }
        break;
    case EntryKind::Link:
        addIso(name.isoRecord(false, linkBytes(length)));
        break;
    case EntryKind::Other:
        addIso(name.isoRecord(false, 0));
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
