#include "backup/EntryAttributes.h"

#include "backup/ImageLayout.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/xattr.h>
#include <vector>

namespace {

constexpr std::string_view userNamespace = "user.";
constexpr std::string_view accessAclName = "system.posix_acl_access";
constexpr std::string_view defaultAclName = "system.posix_acl_default";

// The kernel's form of an ACL in its attribute: a 4-byte version, then per entry a 2-byte tag,
// 2 bytes of permissions and a 4-byte id, little-endian.
constexpr std::size_t aclHeaderBytes = 4;
constexpr std::size_t aclEntryBytes = 8;
constexpr unsigned ownerTag = 0x01;
constexpr unsigned namedUserTag = 0x02;
constexpr unsigned owningGroupTag = 0x04;
constexpr unsigned namedGroupTag = 0x08;
constexpr unsigned othersTag = 0x20;

// Reads an attribute, or lists the names, by a call that fills a buffer (and says ERANGE when it
// is too small) or tells the size it needs when given none. Empty when there is nothing or the
// entry cannot be read.
template <typename Call> std::vector<unsigned char> readWhole(Call call) {
    std::vector<unsigned char> bytes(1024);
    for (;;) {
        const ssize_t got = call(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(std::size_t(got));
            return bytes;
        }
        const ssize_t needed = errno == ERANGE ? call(nullptr, 0) : -1;
        if (needed < 0)
            return {};
        bytes.resize(std::size_t(needed));
    }
}

unsigned littleEndian(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// Adds the ACL kept in the attribute to value. An access ACL of the owner, the owning group and
// the others alone says no more than the permission bits and is not kept; nor is an empty one.
bool addAcl(const char* path, std::string_view attribute, ImageLayout::AclValue& value) {
    const std::vector<unsigned char> acl = readWhole([&](void* buffer, std::size_t size) {
        return ::lgetxattr(path, attribute.data(), buffer, size);
    });
    if (acl.size() <= aclHeaderBytes)
        return false;
    const bool isDefault = attribute == defaultAclName;
    bool saysMore = isDefault;
    for (std::size_t at = aclHeaderBytes; at + aclEntryBytes <= acl.size(); at += aclEntryBytes) {
        const unsigned tag = littleEndian(&acl[at], 2);
        saysMore = saysMore || (tag != ownerTag && tag != owningGroupTag && tag != othersTag);
    }
    if (!saysMore)
        return false;
    if (isDefault)
        value.beginDefaultAcl();
    for (std::size_t at = aclHeaderBytes; at + aclEntryBytes <= acl.size(); at += aclEntryBytes) {
        const unsigned tag = littleEndian(&acl[at], 2);
        const bool named = tag == namedUserTag || tag == namedGroupTag;
        value.addEntry(named ? std::optional<quint32>(littleEndian(&acl[at + 4], 4))
                             : std::nullopt);
    }
    return true;
}

} // namespace

namespace EntryAttributes {

qint64 fieldBytesOf(const char* path) {
    // Most entries have none: one listing into a small buffer tells.
    char shortList[512];
    const ssize_t listed = ::llistxattr(path, shortList, sizeof shortList);
    if (listed == 0 || (listed < 0 && errno != ERANGE))
        return 0;
    std::vector<unsigned char> longList;
    const char* names = shortList;
    std::size_t namesBytes = std::size_t(listed);
    if (listed < 0) {
        longList = readWhole([&](void* buffer, std::size_t size) {
            return ::llistxattr(path, static_cast<char*>(buffer), size);
        });
        names = reinterpret_cast<const char*>(longList.data());
        namesBytes = longList.size();
    }

    ImageLayout::Attributes attributes;
    ImageLayout::AclValue acls;
    bool hasAcls = false;
    for (std::size_t at = 0; at < namesBytes;) {
        const std::string_view name(names + at, ::strnlen(names + at, namesBytes - at));
        at += name.size() + 1;
        if (at > namesBytes) // not ended by a NUL: not a name the system gave
            break;
        if (name.substr(0, userNamespace.size()) == userNamespace) {
            const ssize_t valueLength = ::lgetxattr(path, name.data(), nullptr, 0);
            if (valueLength >= 0)
                attributes.addUserAttribute(name, valueLength);
        } else if (name == accessAclName || name == defaultAclName) {
            hasAcls = addAcl(path, name, acls) || hasAcls;
        }
    }
    if (hasAcls)
        attributes.addAcls(acls);
    return attributes.fieldBytes();
}

} // namespace EntryAttributes
