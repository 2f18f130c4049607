#pragma once

#include <QtGlobal>
#include <string_view>

// The room a tree takes in the disk image: ISO 9660 with Rock Ridge and a Joliet tree, as the
// disk-image tool writes it, counted in whole 2 KiB blocks. Each file's data fills whole
// blocks; each folder holds a directory record per entry in each tree, its records packed into
// whole blocks per tree; four path tables list the folders; a fixed head and tail frame it all.
// Measured against real images: see bench/README.md.
namespace ImageLayout {

constexpr qint64 blockSize = 2048;

// System area, volume descriptors and a block beyond the root's continuation area.
qint64 fixedBlocks();
// The blocks of a file's data; an empty file takes none.
qint64 dataBlocks(qint64 length);

enum class EntryKind { Folder, File, Link, Other };

// One folder's directory records in both trees: "." and "..", then one per entry; and its
// Rock Ridge continuation area, which holds what does not fit into a record of the ISO tree
// (the rest of a long name, a long link target; the root's extension reference).
class FolderRecords {
public:
    explicit FolderRecords(bool root = false);
    // A name as the file system holds it (UTF-8 bytes). A link's length is that of its target
    // path; a file's is its data (files of 4 GiB and more take a record per extent). Links and
    // device files appear only in the Rock Ridge tree.
    void add(std::string_view name, EntryKind kind, qint64 length);
    qint64 blocks() const { return iso_.blocks() + joliet_.blocks() + continuation_.blocks(); }

private:
    // Records never cross a block boundary.
    class Extent {
    public:
        void add(int recordLength);
        qint64 blocks() const { return blocks_; }

    private:
        qint64 blocks_ = 1;
        int used_ = 0;
    };

    // Filled in whole entry parts; empty, it takes no block.
    class ContinuationArea {
    public:
        void add(int length);
        qint64 blocks() const { return (used_ + blockSize - 1) / blockSize; }

    private:
        qint64 used_ = 0;
    };

    Extent iso_;
    Extent joliet_;
    ContinuationArea continuation_;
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
