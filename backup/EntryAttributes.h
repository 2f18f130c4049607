#pragma once

#include <QtGlobal>

// The room an entry's user extended attributes and ACLs take in the disk image (the bytes of
// their AAIP fields, see ImageLayout::Attributes), read from the disk as the disk-image tool
// reads them: "user." attributes, and ACLs that say more than the permission bits. An entry
// without them, gone meanwhile or out of reach takes none.
namespace EntryAttributes {

qint64 fieldBytesOf(const char* path);

} // namespace EntryAttributes
