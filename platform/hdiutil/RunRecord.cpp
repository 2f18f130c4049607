#include "RunRecord.h"

#include "SystemError.h"

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hdiutil {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(
        systemError("cannot keep the record of this run in its lock file (" + what + ")", errno));
}

std::string deviceAndInodeWords(const FileFingerprint& file) {
    return std::to_string(file.numbers.device) + ' ' + std::to_string(file.numbers.inode);
}

// The birth time and the mark, as words of their own: "b" and the birth time, "m" and the mark;
// "-" when there is neither, so that a line never ends in the numbers alone.
std::string birthTimeAndMarkWords(const FileFingerprint& file) {
    std::string text;
    if (!file.birthTime.empty())
        text += " b" + file.birthTime;
    if (!file.mark.empty())
        text += " m" + file.mark;
    return text.empty() ? " -" : text;
}

std::optional<FileFingerprint> deviceAndInodeFrom(std::istringstream& words) {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!(words >> device >> inode))
        return std::nullopt;
    return FileFingerprint{
        FileIdentity{static_cast<dev_t>(device), static_cast<ino_t>(inode)}, {}, {}};
}

// The words that follow the numbers; earlier versions wrote none.
void readBirthTimeAndMark(std::istringstream& words, std::optional<FileFingerprint>& file) {
    for (std::string word; file && words >> word;) {
        if (word.front() == 'b')
            file->birthTime = word.substr(1);
        else if (word.front() == 'm')
            file->mark = word.substr(1);
    }
}

std::string wholeFile(int file) {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(file, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error(
                systemError("cannot read the record of an earlier run in the lock file", errno));
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

} // namespace

RunState RunRecord::read() const {
    const std::string text = wholeFile(file_);
    RunState state;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::istringstream words(text.substr(start, end - start));
        std::string step;
        words >> step;
        if (step == "old") {
            state.oldImage = deviceAndInodeFrom(words);
            words >> state.keptOldEnding;
            readBirthTimeAndMark(words, state.oldImage);
        } else if (step == "creating") {
            // Each creation starts afresh: a run whose file system could not swap the two
            // images made its new one again, at the image path.
            state.creatingNew = true;
            state.newImageEnding.clear();
            words >> state.newImageEnding;
            state.newImage.reset();
        } else if (step == "new") {
            state.newImage = deviceAndInodeFrom(words);
            readBirthTimeAndMark(words, state.newImage);
        } else if (step == "complete") {
            state.complete = true;
        }
    }
    return state;
}

// What tells the file apart comes last, where a version that reads only the numbers passes over
// it.
void RunRecord::noteOldImage(const FileFingerprint& old, const std::string& keptEnding) {
    append("old " + deviceAndInodeWords(old) + ' ' + keptEnding + birthTimeAndMarkWords(old));
}

void RunRecord::noteCreatingNew(const std::string& ending) {
    append(ending.empty() ? std::string("creating") : "creating " + ending);
}

void RunRecord::noteNewImage(const FileFingerprint& image) {
    append("new " + deviceAndInodeWords(image) + birthTimeAndMarkWords(image));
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
