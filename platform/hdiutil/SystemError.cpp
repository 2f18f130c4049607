/*
 * Formats system errors as text, tells which error numbers mean an entry vanished from under the
 * walk, and makes random alphanumeric text.
 */
#include "SystemError.h"

#include <cerrno>
#include <cstring>
#include <random>

namespace hdiutil {

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool isVanished(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

std::string randomText(std::size_t count) {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // sizeof counts the closing null, so minus 2 gives the last letter's index: 62 characters,
    // picked from 0 to 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += letters[pick(random)];
    return text;
}

} // namespace hdiutil
