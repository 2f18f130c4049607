#include "HiddenNames.h"

#include "LibIsofs.h"
#include "SystemError.h"

#include <algorithm>
#include <stdexcept>

namespace hdiutil {
namespace {

// Leaves room in a 255-byte file name for the dot and the longest ending. Names up to this
// length are used as they are, as earlier versions did, so that their lock files still count.
constexpr std::size_t maxNameBytesInHiddenName = 200;
constexpr std::size_t digestHexDigits = 32;

const std::string endingStart = ".hdiutil-";
const std::string shortenedEndingStart = ".hdiutil-long-";
const std::string keptOldKind = "old-";
constexpr std::size_t keptOldRandomLetters = 6;

std::string hexDigestOf(const std::string& text) {
    void* context = nullptr;
    char digest[16] = {};
    if (iso_md5_start(&context) < 0)
        throw std::runtime_error("out of memory");
    iso_md5_compute(context, const_cast<char*>(text.data()), static_cast<int>(text.size()));
    iso_md5_end(&context, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char byte : digest) {
        out += hex[(static_cast<unsigned char>(byte) >> 4) & 0xF];
        out += hex[static_cast<unsigned char>(byte) & 0xF];
    }
    return out;
}

// The start of the name, cut between two UTF-8 characters so that no letter is split.
std::string startOf(const std::string& name, std::size_t bytes) {
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

// ".NAME" and the ending, with the image's folder in front. The ending begins with endingStart.
std::string hiddenNameBeside(const std::string& image, const std::string& ending) {
    const auto slash = image.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : image.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
    if (name.size() <= maxNameBytesInHiddenName)
        return folder + "." + name + ending;
    // No ending of a name used as it is ends in one of these, nor the other way round.
    return folder + "." + startOf(name, maxNameBytesInHiddenName - digestHexDigits - 1) + '-' +
           hexDigestOf(name) + shortenedEndingStart + ending.substr(endingStart.size());
}

} // namespace

std::string lockFileBeside(const std::string& image) {
    return hiddenNameBeside(image, endingStart + "lock");
}

std::string newKeptOldEnding() {
    return endingStart + keptOldKind + randomText(keptOldRandomLetters);
}

bool isKeptOldEnding(const std::string& ending) {
    const std::string start = endingStart + keptOldKind;
    return ending.size() == start.size() + keptOldRandomLetters && ending.rfind(start, 0) == 0 &&
           std::all_of(ending.begin() + static_cast<std::ptrdiff_t>(start.size()), ending.end(),
                       [](char letter) {
                           return (letter >= 'a' && letter <= 'z') ||
                                  (letter >= 'A' && letter <= 'Z') ||
                                  (letter >= '0' && letter <= '9');
                       });
}

std::string keptOldBeside(const std::string& image, const std::string& ending) {
    return hiddenNameBeside(image, ending);
}

} // namespace hdiutil
