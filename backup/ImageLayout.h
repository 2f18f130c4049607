#pragma once

#include <QtGlobal>
#include <optional>
#include <string_view>
#include <vector>

// The room a tree takes in the disk image: ISO 9660 with Rock Ridge and a Joliet tree, as the
// disk-image tool writes it, counted in whole 2 KiB blocks. Each file's data fills whole
// blocks; each folder holds a directory record per entry in each tree, its records packed into
// whole blocks per tree; four path tables list the folders; a fixed head and tail frame it all.
// Extended attributes and ACLs go with each entry's Rock Ridge entries, as AAIP fields.
// Measured against real images: see bench/README.md.
namespace ImageLayout {

constexpr qint64 blockSize = 2048;

// The bytes of an image whose folders, their continuation areas and the path tables take
// treeBlocks and whose files' data takes dataBlocks.
qint64 imageBytes(qint64 treeBlocks, qint64 dataBlocks);
// The blocks of a file's data; an empty file takes none.
qint64 dataBlocks(qint64 length);

enum class EntryKind { Folder, File, Link, Other };

// The value that carries an entry's ACLs: a byte per entry, and behind that of a named user or
// group its id in as few bytes as it takes. A default ACL (a folder's) follows the access ACL
// behind a byte of its own.
class AclValue {
public:
    // An entry of the access ACL, or of the default one once that has begun; the id of a named
    // user or group.
    void addEntry(std::optional<quint32> namedId);
    void beginDefaultAcl();
    qint64 bytes() const { return bytes_; }

private:
    qint64 bytes_ = 0;
};

// An entry's user extended attributes and ACLs as the image keeps them: name and value pairs
// (the ACLs' under an empty name) packed into AAIP fields of up to 255 bytes.
class Attributes {
public:
    // "user.NAME" and the length of its value.
    void addUserAttribute(std::string_view name, qint64 valueLength);
    void addAcls(const AclValue& value);
    // The bytes of the fields in all; none without attributes.
    qint64 fieldBytes() const;

private:
    void addPair(qint64 nameLength, qint64 valueLength);

    qint64 pairBytes_ = 0;
};

// One folder's directory records in both trees: "." and "..", then one per entry; and its
// Rock Ridge continuation area, which holds what does not fit into a record of the ISO tree
// (the rest of a long name, a long link target, large attributes; the root's extension
// reference and attributes). The area fills in the order of the ISO tree, so the entries are
// laid out once all are known.
class FolderRecords {
public:
    // The root's records carry its own attributes (their fieldBytes).
    explicit FolderRecords(bool root = false, qint64 rootAttributeBytes = 0);
    ~FolderRecords();
    FolderRecords(const FolderRecords&) = delete;
    FolderRecords& operator=(const FolderRecords&) = delete;

    // A name as the file system holds it (UTF-8 bytes). A link's length is that of its target
    // path; a file's is its data (files of 4 GiB and more take a record per extent, each with
    // the attributes). Links and device files appear only in the Rock Ridge tree; links carry
    // no attributes.
    void add(std::string_view name, EntryKind kind, qint64 length, qint64 attributeBytes = 0);
    // Lays the records out in the image's order.
    qint64 blocks();

private:
    struct Entry;

    // Records never cross a block boundary.
    class Extent {
    public:
        void add(int recordLength);
        qint64 blocks() const { return blocks_; }

    private:
        qint64 blocks_ = 1;
        int used_ = 0;
    };

    // Filled entry by entry; empty, it takes no block.
    class ContinuationArea {
    public:
        // One entry's part: the rest of its name and its link target, then its attribute
        // fields.
        void add(int nameAndLink, qint64 attributeBytes);
        // The root's: the extension reference, then its attribute fields.
        void addRootEntries(qint64 attributeBytes);
        qint64 blocks() const { return (used_ + blockSize - 1) / blockSize; }

    private:
        qint64 used_ = 0;
    };

    bool root_ = false;
    qint64 rootAttributeBytes_ = 0;
    std::vector<Entry> entries_;
};

// The path tables: every folder once in each of the four.
class PathTables {
public:
    void addFolder(std::string_view name);
    void add(const PathTables& other);
    qint64 blocks() const;

private:
    qint64 isoBytes_ = 0;
    qint64 jolietBytes_ = 0;
};

} // namespace ImageLayout
