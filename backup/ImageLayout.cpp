#include "backup/ImageLayout.h"

#include <algorithm>
#include <array>

namespace ImageLayout {
namespace {

constexpr qint64 systemAreaBlocks = 16;
// Primary, Joliet and terminating volume descriptors.
constexpr qint64 descriptorBlocks = 3;
// The writer pads what precedes the files' data to this many blocks at least.
constexpr qint64 leastHeadBlocks = 32;
// One block of zeros, which every empty file, link and device points to.
constexpr qint64 sharedEmptyBlocks = 1;

// Rock Ridge entries of every record: attributes with an inode number (PX) and three time
// stamps (TF).
constexpr int rockRidgeBytes = 44 + 26;
// The header of the entry that holds a name (NM), of one holding link components (SL), and of
// an AAIP field (AL).
constexpr int entryHeader = 5;
// The entry that points to the continuation area (CE).
constexpr int continuationEntry = 28;
// The Rock Ridge extension reference (ER) that opens the root's continuation area.
constexpr int rootExtensionReference = 237;
// What the root's "." record carries besides: the SUSP indicator (SP) and the pointer to its
// continuation area.
constexpr int rootDotEntries = 7 + continuationEntry;
// An AAIP field holds up to this many bytes of name and value records behind its header.
constexpr qint64 fieldContent = 250;
// A name or value is split into records of up to 255 bytes, each behind 2 bytes of its own.
constexpr qint64 recordContent = 255;
constexpr int maxRecord = 254;
constexpr int maxIsoName = 31;
constexpr int maxJolietName = 103;
// A file larger than this takes one record per extent.
constexpr qint64 maxExtent = 0xFFFFF800;

constexpr int even(int length) {
    return length + (length & 1);
}

// A record of the ISO tree, and the bytes its Rock Ridge entries go on with in the folder's
// continuation area: the rest of its name and its link target, then its attribute fields.
struct IsoRecord {
    int length;
    int continued;
    qint64 attributesContinued;
};

// A name as the ISO tree records it, without the version (";1"): ASCII in upper case, every
// letter other than A-Z, 0-9 and "_" as "_", a letter beyond ASCII as one; a folder's of up to
// 31 letters, a file's "NAME.EXT" of up to 30 besides its dot, which the extension shares only
// down to 3 letters. The tree lists a folder's entries in the order of these names.
struct IsoName {
    IsoName(std::string_view utf8, bool folder) {
        char ascii[maxNameLetters];
        int letters = 0;
        for (const char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte & 0xC0) == 0x80)
                continue;
            if (letters == maxNameLetters)
                break;
            ascii[letters++] = byte < 0x80 ? c : '_';
        }
        if (folder) {
            append(ascii, std::min(letters, maxIsoName));
            return;
        }
        int dot = letters - 1;
        while (dot >= 0 && ascii[dot] != '.')
            --dot;
        if (dot < 0 || dot == letters - 1) {
            append(ascii, std::min(letters, maxIsoName - 1));
            text[length++] = '.';
            return;
        }
        const int nameLetters = dot;
        const int extensionLetters = letters - dot - 1;
        const bool shortened = letters > maxIsoName;
        const int keptExtension = shortened && extensionLetters > 3
                                      ? (nameLetters < 27 ? maxIsoName - 1 - nameLetters : 3)
                                      : extensionLetters;
        append(ascii, shortened ? maxIsoName - 1 - keptExtension : nameLetters);
        text[length++] = '.';
        append(ascii + dot + 1, keptExtension);
    }

    bool operator<(const IsoName& other) const {
        return std::string_view(text.data(), size_t(length)) <
               std::string_view(other.text.data(), size_t(other.length));
    }

    // Names have up to 255 bytes, so as many letters at most.
    static constexpr int maxNameLetters = 255;

    std::array<char, maxIsoName + 1> text{};
    int length = 0;

private:
    void append(const char* letters, int count) {
        for (int i = 0; i < count; ++i) {
            const char upper =
                letters[i] >= 'a' && letters[i] <= 'z' ? char(letters[i] - 'a' + 'A') : letters[i];
            const bool kept = (upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9');
            text[size_t(length++)] = kept ? upper : '_';
        }
    }
};

// What the records of a name depend on, from one pass over its UTF-8 bytes.
struct Name {
    Name(std::string_view name, bool folder)
        : bytes(int(name.size()))
        , iso(name, folder)
        , folder(folder) {
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte & 0xC0) != 0x80)
                ++characters;
            if (byte >= 0xF0) // beyond 16 bits: two UTF-16 units in Joliet
                ++surrogates;
        }
    }

    // "NAME.EXT;1" for a file, "NAME" for a folder.
    int isoLength() const { return iso.length + (folder ? 0 : 2); }

    int jolietBytes() const { return 2 * std::min(characters + surrogates, maxJolietName); }

    // The record in the ISO tree and what its Rock Ridge entries move to the folder's
    // continuation area. When all fits, all stays in the record; otherwise the name goes as far
    // as the record holds beside a pointer to the area, a link's target (linkBytes) and the
    // attribute fields wholly.
    IsoRecord isoRecord(int linkBytes, qint64 attributeBytes) const {
        const int nameLength = isoLength();
        const int fixed = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
        const int space = maxRecord - fixed;
        const int name = entryHeader + bytes;
        if (rockRidgeBytes + name + linkBytes + attributeBytes <= space)
            return {fixed + even(int(rockRidgeBytes + name + linkBytes + attributeBytes)), 0, 0};
        const int kept = rockRidgeBytes + continuationEntry;
        if (kept + name <= space)
            return {fixed + even(kept + name), linkBytes, attributeBytes};
        return {maxRecord, entryHeader + name - (space - kept) + linkBytes, attributeBytes};
    }

    int jolietRecord() const { return even(33 + jolietBytes()); }

    int bytes = 0;
    int characters = 0;
    int surrogates = 0;
    IsoName iso;
    bool folder = false;
};

// A link's Rock Ridge entries hold its target, components and all, at most 255 bytes each.
int linkBytes(qint64 targetLength) {
    const qint64 components = std::min<qint64>(targetLength, 4096) + 2;
    return int(components + entryHeader * ((components + 249) / 250));
}

// The bytes of a name or value of the given length in records.
qint64 recordedBytes(qint64 length) {
    const qint64 records = length == 0 ? 1 : (length + recordContent - 1) / recordContent;
    return length + 2 * records;
}

// The bytes of the fields, at most 255 each, that hold an entry's attributes, from where the
// area is filled; each that would leave no room before the block's end for a pointer to the
// next block goes there instead, behind that pointer.
qint64 continuedFields(qint64 at, qint64 fieldBytes) {
    for (qint64 left = fieldBytes; left > 0; left -= entryHeader + fieldContent) {
        const qint64 field = std::min<qint64>(left, entryHeader + fieldContent);
        if ((at + field + continuationEntry - 1) / blockSize != at / blockSize) {
            at += continuationEntry;
            at += (blockSize - at % blockSize) % blockSize;
        }
        at += field;
    }
    return at;
}

} // namespace

qint64 imageBytes(qint64 treeBlocks, qint64 dataBlocks) {
    const qint64 head = std::max(systemAreaBlocks + descriptorBlocks + treeBlocks, leastHeadBlocks);
    return (head + sharedEmptyBlocks + dataBlocks) * blockSize;
}

qint64 dataBlocks(qint64 length) {
    return length <= 0 ? 0 : (length + blockSize - 1) / blockSize;
}

void AclValue::addEntry(std::optional<quint32> namedId) {
    ++bytes_;
    if (!namedId)
        return;
    // The id's bytes behind a byte that counts them; 0 takes one.
    int idBytes = 1;
    for (quint32 id = *namedId >> 8; id != 0; id >>= 8)
        ++idBytes;
    bytes_ += 1 + idBytes;
}

void AclValue::beginDefaultAcl() {
    ++bytes_;
}

void Attributes::addUserAttribute(std::string_view name, qint64 valueLength) {
    // "user." becomes a byte of its own.
    constexpr qint64 namespaceLength = 5;
    addPair(qint64(name.size()) - namespaceLength + 1, valueLength);
}

void Attributes::addAcls(const AclValue& value) {
    addPair(0, value.bytes());
}

void Attributes::addPair(qint64 nameLength, qint64 valueLength) {
    pairBytes_ += recordedBytes(nameLength) + recordedBytes(valueLength);
}

qint64 Attributes::fieldBytes() const {
    const qint64 fields = (pairBytes_ + fieldContent - 1) / fieldContent;
    return pairBytes_ + entryHeader * fields;
}

void FolderRecords::Extent::add(int recordLength) {
    if (used_ + recordLength > blockSize) {
        ++blocks_;
        used_ = 0;
    }
    used_ += recordLength;
}

void FolderRecords::ContinuationArea::add(int nameAndLink, qint64 attributeBytes) {
    const qint64 length = nameAndLink + attributeBytes;
    if (length == 0)
        return;
    // An entry's part that fits before the block's end with room for a pointer goes on there.
    if (used_ / blockSize == (used_ + length + continuationEntry - 1) / blockSize) {
        used_ += length;
        return;
    }
    // Otherwise it starts at the next block.
    used_ += (blockSize - used_ % blockSize) % blockSize;
    used_ = continuedFields(used_ + nameAndLink, attributeBytes);
}

void FolderRecords::ContinuationArea::addRootEntries(qint64 attributeBytes) {
    // The writer places the root's fields as if they began the area, behind the reference.
    used_ += rootExtensionReference + continuedFields(0, attributeBytes);
}

struct FolderRecords::Entry {
    Name name;
    EntryKind kind;
    qint64 length;
    qint64 attributeBytes;
};

FolderRecords::FolderRecords(bool root, qint64 rootAttributeBytes)
    : root_(root)
    , rootAttributeBytes_(rootAttributeBytes) {}

FolderRecords::~FolderRecords() = default;

void FolderRecords::add(std::string_view name, EntryKind kind, qint64 length,
                        qint64 attributeBytes) {
    entries_.push_back({Name(name, kind == EntryKind::Folder), kind, length, attributeBytes});
}

qint64 FolderRecords::blocks() {
    Extent iso;
    Extent joliet;
    ContinuationArea continuation;
    iso.add(34 + even(rockRidgeBytes + (root_ ? rootDotEntries : 0)));
    iso.add(34 + rockRidgeBytes);
    for (int dot = 0; dot < 2; ++dot)
        joliet.add(34);
    if (root_)
        continuation.addRootEntries(rootAttributeBytes_);
    // The continuation area fills in the order of the ISO tree.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name.iso < b.name.iso; });
    for (const Entry& entry : entries_) {
        const auto addIso = [&](IsoRecord record) {
            iso.add(record.length);
            continuation.add(record.continued, record.attributesContinued);
        };
        switch (entry.kind) {
        case EntryKind::Folder:
            addIso(entry.name.isoRecord(0, entry.attributeBytes));
            joliet.add(entry.name.jolietRecord());
            break;
        case EntryKind::File:
            for (qint64 extent = 0; extent == 0 || extent * maxExtent < entry.length; ++extent) {
                addIso(entry.name.isoRecord(0, entry.attributeBytes));
                joliet.add(entry.name.jolietRecord());
            }
            break;
        case EntryKind::Link:
            addIso(entry.name.isoRecord(linkBytes(entry.length), 0));
            break;
        case EntryKind::Other:
            addIso(entry.name.isoRecord(0, entry.attributeBytes));
            break;
        }
    }
    return iso.blocks() + joliet.blocks() + continuation.blocks();
}

void PathTables::addFolder(std::string_view folderName) {
    const Name name(folderName, true);
    const int isoName = name.isoLength();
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
