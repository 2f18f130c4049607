#include "RunRecord.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("cannot keep the record of this run in its lock file (" + what +
                             "): " + std::strerror(errno));
}

std::string identityText(const FileIdentity& file) {
    return std::to_string(file.device) + ' ' + std::to_string(file.inode);
}

std::optional<FileIdentity> identityFrom(std::istringstream& words) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!(words >> device >> inode))
        return std::nullopt;
    return FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
}

} // namespace

RunState RunRecord::read() const {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(file_, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    RunState state;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream words(text.substr(start, end - start));
        std::string step;
        words >> step;
        if (step == "old") {
            state.oldImage = identityFrom(words);
            words >> state.keptOldEnding;
        } else if (step == "creating") {
            state.creatingNew = true;
        } else if (step == "new") {
            state.newImage = identityFrom(words);
        } else if (step == "complete") {
            state.complete = true;
        }
    }
    return state;
}

void RunRecord::noteOldImage(const FileIdentity& old, const std::string& keptEnding) {
    append("old " + identityText(old) + ' ' + keptEnding);
}

void RunRecord::noteCreatingNew() {
    append("creating");
}

void RunRecord::noteNewImage(const FileIdentity& image) {
    append("new " + identityText(image));
}

void RunRecord::noteComplete() {
    append("complete");
}

void RunRecord::clear() {
    struct stat held {};
    if (::fstat(file_, &held) == 0 && held.st_size == 0)
        return;
    if (::ftruncate(file_, 0) != 0)
        fail("emptying");
    if (::fdatasync(file_) != 0)
        fail("flushing");
}

void RunRecord::append(const std::string& step) {
    const std::string line = step + '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = ::write(file_, line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fail("writing");
        done += static_cast<std::size_t>(wrote);
    }
    if (::fdatasync(file_) != 0)
        fail("flushing");
}

} // namespace hdiutil
