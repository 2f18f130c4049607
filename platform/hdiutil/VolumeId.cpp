/*
 * Derives a volume name from a folder path's last component, with trailing slashes ignored,
 * control bytes made underscores, a cut at 32 bytes on a UTF-8 character boundary and a fixed
 * fallback when empty.
 */
#include "VolumeId.h"

namespace hdiutil {
namespace {

constexpr std::size_t maxVolumeIdBytes = 32;

bool isUtf8Continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

std::string lastComponent(const std::string& path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return {};
    const auto slash = path.rfind('/', end);
    const auto begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end + 1 - begin);
}

} // namespace

std::string volumeIdFor(const std::string& folderPath) {
    std::string id = lastComponent(folderPath);
    for (char& c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '_';
    }
    if (id.size() > maxVolumeIdBytes) {
        std::size_t cut = maxVolumeIdBytes;
        // A two-byte character at bytes 31 and 32 moves the cut back to 31, dropping it whole.
        while (cut > 0 && isUtf8Continuation(static_cast<unsigned char>(id[cut])))
            --cut;
        id.resize(cut);
    }
    return id.empty() ? std::string("ISOIMAGE") : id;
}

} // namespace hdiutil
