#include "ImageWriter.h"

#include "DiskFileStream.h"
#include "Failures.h"
#include "ImageFile.h"
#include "SourceFolders.h"
#include "SourceTree.h"

#include "LibIsofs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace hdiutil {
namespace {

// The image goes to the disk in pieces of this size (a whole number of 2 KiB blocks).
constexpr int copyBlockBytes = 1 << 20;
// The library's writer fills a buffer of this many 2 KiB blocks ahead of us (16 MiB): room for
// many pieces, so that it seldom waits while we look for stop requests.
constexpr std::size_t writerBufferBlocks = 8192;
// How often we look for a stop request while the writer has no piece ready.
constexpr long stopLookMilliseconds = 5;
// How long a thread at work on the source may take to end when the run ends. One stuck in a call
// for longer (a share or disk that does not answer) is left running, so that a stop never waits
// for the source.
constexpr std::chrono::milliseconds sourceGrace{200};

// ISO 9660 is made of 2 KiB blocks; its volume descriptors, one a block, follow 16 blocks of
// system area, up to the one that ends the set.
constexpr std::size_t isoBlockBytes = 2048;
constexpr std::size_t firstDescriptorAt = 16 * isoBlockBytes;
constexpr unsigned char descriptorSetEnd = 255;

// How many of the image's first bytes a reader needs before it finds anything in the image: the
// system area and the volume descriptors. All of the piece when the set does not end in it.
std::size_t headBytesIn(const unsigned char* piece, std::size_t count) {
    for (std::size_t at = firstDescriptorAt; at + isoBlockBytes <= count; at += isoBlockBytes)
        if (piece[at] == descriptorSetEnd && std::memcmp(piece + at + 1, "CD001", 5) == 0)
            return at + isoBlockBytes;
    return count;
}

// The library's messages that mean an entry was left out of one of the image's trees.
bool isLeftOutEntry(int messageCode) {
    // The message queue gives the low 16 bits of the code, marked as the library's.
    const auto queued = [](unsigned int code) { return int((code & 0xFFFF) | 0x30000); };
    return messageCode == queued(ISO_FILE_IMGPATH_WRONG) ||
           messageCode == queued(ISO_FILE_IGNORED) || messageCode == queued(ISO_FILE_TOO_BIG);
}

// The library is started once per run and finished when the run ends. Its own messages are
// queued, not printed: the reason the user sees is ours, with the library's as a fallback.
class IsoLibrary {
public:
    IsoLibrary() {
        const int started = iso_init();
        if (started < 0)
            throw CreateFailure(std::string("cannot start libisofs: ") + iso_error_to_msg(started));
        // Names are UTF-8 whatever the locale, so that the Joliet names come out right.
        iso_set_local_charset(const_cast<char*>("UTF-8"), 0);
        queueFrom("SORRY");
        // A file that cannot be read or any worse problem ends the run: an image that lacks
        // a file must never be reported complete.
        iso_set_abort_severity(const_cast<char*>("SORRY"));
    }
    ~IsoLibrary() { iso_finish(); }
    IsoLibrary(const IsoLibrary&) = delete;
    IsoLibrary& operator=(const IsoLibrary&) = delete;

    // What the library last complained about, or the general text for the error code.
    static std::string lastComplaint(int code) {
        std::string complaint;
        forEachMessage("SORRY", [&](int, const char* text) { complaint = text; });
        return complaint.empty() ? std::string(iso_error_to_msg(code)) : complaint;
    }

    // While the tree is laid out for writing, the library only warns of an entry it leaves out
    // of one of the image's trees: such warnings are queued as well meanwhile.
    static void queueWarnings(bool queued) { queueFrom(queued ? "WARNING" : "SORRY"); }

    // What the queued warnings say of entries left out, each naming the entry.
    static std::vector<std::string> leftOutEntries() {
        std::vector<std::string> leftOut;
        forEachMessage("WARNING", [&](int code, const char* text) {
            if (isLeftOutEntry(code))
                leftOut.emplace_back(text);
        });
        return leftOut;
    }

private:
    static void queueFrom(const char* severity) {
        iso_set_msgs_severities(const_cast<char*>(severity), const_cast<char*>("NEVER"),
                                const_cast<char*>("hdiutil"));
    }

    template <typename Take> static void forEachMessage(const char* severity, Take take) {
        int code = 0;
        int imageId = 0;
        char text[ISO_MSGS_MESSAGE_LEN] = "";
        char level[80] = "";
        while (iso_obtain_msgs(const_cast<char*>(severity), &code, &imageId, text, level) > 0)
            take(code, text);
    }
};

struct ImageRelease {
    void operator()(IsoImage* image) const { iso_image_unref(image); }
};
struct OptionsRelease {
    void operator()(IsoWriteOpts* options) const { iso_write_opts_free(options); }
};

void check(int result, const char* what) {
    if (result < 0)
        throw CreateFailure(std::string(what) + ": " + IsoLibrary::lastComplaint(result));
}

// ISO 9660 level 3, so that files of 4 GiB and more span several extents; Rock Ridge for the
// names, owners, permissions and links that Linux and macOS show; Joliet for Windows, with long
// names, paths of any length (past the 120 characters Joliet allows, deep files would be missing
// from it) and UTF-16, so that names beyond 16 bits are not turned into "_"; inode numbers for hard
// links and AAIP fields for extended attributes and ACLs. No multi-session table, as the image is
// written once.
std::unique_ptr<IsoWriteOpts, OptionsRelease> imageOptions() {
    IsoWriteOpts* raw = nullptr;
    check(iso_write_opts_new(&raw, 0), "cannot set the image options");
    std::unique_ptr<IsoWriteOpts, OptionsRelease> options(raw);
    iso_write_opts_set_iso_level(raw, 3);
    iso_write_opts_set_rockridge(raw, 1);
    iso_write_opts_set_joliet(raw, 1);
    iso_write_opts_set_joliet_long_names(raw, 1);
    iso_write_opts_set_joliet_longer_paths(raw, 1);
    iso_write_opts_set_joliet_utf16(raw, 1);
    constexpr int onlyJoliet = 2;
    iso_write_opts_set_omit_version_numbers(raw, onlyJoliet);
    iso_write_opts_set_no_force_dots(raw, onlyJoliet);
    iso_write_opts_set_allow_deep_paths(raw, 1);
    iso_write_opts_set_allow_longer_paths(raw, 1);
    iso_write_opts_set_always_gmt(raw, 1);
    // The directory records of plain ISO 9660 and Joliet (what Windows shows) are dated with each
    // entry's own modification time, not the image's. Readers also fall back on that date for a
    // Rock Ridge time of 0, which they take for none: so the epoch comes back as the epoch.
    constexpr int iso9660AndJolietRecords = 1 | 2;
    iso_write_opts_set_dir_rec_mtime(raw, iso9660AndJolietRecords);
    // The volume keeps the source folder's name as it is, not in upper-case letters only.
    iso_write_opts_set_relaxed_vol_atts(raw, 1);
    // Rock Ridge 1.10 for the older readers, with inode numbers as mkisofs writes them.
    iso_write_opts_set_rrip_version_1_10(raw, 1);
    iso_write_opts_set_rrip_1_10_px_ino(raw, 1);
    iso_write_opts_set_aaip_susp_1_10(raw, 1);
    iso_write_opts_set_hardlinks(raw, 1);
    iso_write_opts_set_aaip(raw, 1);
    iso_write_opts_set_fifo_size(raw, writerBufferBlocks);
    return options;
}

// Waits until the writer has the next piece ready or has ended, looking for stop requests
// meanwhile, so that a stop is taken at once even when the writer waits on a slow file.
void awaitPiece(burn_source* source, std::size_t wanted, const StopSignals& signals) {
    constexpr int writerActive = 1;
    for (;;) {
        std::size_t capacity = 0;
        std::size_t freeBytes = 0;
        if (iso_ring_buffer_get_status(source, &capacity, &freeBytes) != writerActive ||
            capacity - freeBytes >= std::min(wanted, capacity))
            return;
        if (const int signal = signals.awaitStop(stopLookMilliseconds))
            throw StopRequest{signal};
    }
}

void throwIfStoppedOrUnreadable(const StopSignals& signals, const SourceReads& reads) {
    if (const int signal = signals.pendingStop())
        throw StopRequest{signal};
    if (const auto problem = reads.firstProblem())
        throw CreateFailure(*problem);
}

// The entries the library left out of the Joliet tree, in its words, which name them. Links and
// special files are not among them: Joliet has no such entries, and they are kept out of it from
// the start. An entry left out of the Rock Ridge tree as well would be lost: that fails the run.
std::vector<std::string> entriesOnlyInRockRidge() {
    std::vector<std::string> onlyInRockRidge;
    for (std::string& text : IsoLibrary::leftOutEntries()) {
        if (text.find("Joliet") == std::string::npos)
            throw CreateFailure("the image would lack an entry: " + text);
        onlyInRockRidge.push_back(std::move(text));
    }
    return onlyInRockRidge;
}

bool threadLeftBehind = false;

// How a step that runs on a thread of its own ended.
struct StepEnd {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
};

// Runs the step on a thread of its own and waits for it, looking for stop requests meanwhile. A
// stop is taken at once: the step, which looks for stops itself, is given the grace period to end
// and is otherwise left running, stuck in a call, with whatever it uses (see threadLeftRunning());
// StopRequest is thrown either way. A failure of the step is thrown here.
void runWatched(std::function<void()> step, const StopSignals& signals) {
    const auto end = std::make_shared<StepEnd>();
    std::thread worker([step = std::move(step), end] {
        std::exception_ptr failure;
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard lock(end->mutex);
        end->failure = failure;
        end->done = true;
        end->ended.notify_all();
    });
    const auto hasEnded = [&](std::chrono::milliseconds wait) {
        std::unique_lock lock(end->mutex);
        return end->ended.wait_for(lock, wait, [&] { return end->done; });
    };
    while (!hasEnded(std::chrono::milliseconds(0))) {
        if (const int signal = signals.awaitStop(stopLookMilliseconds)) {
            if (hasEnded(sourceGrace)) {
                worker.join();
            } else {
                worker.detach();
                threadLeftBehind = true;
            }
            throw StopRequest{signal};
        }
    }
    worker.join();
    if (end->failure)
        std::rethrow_exception(end->failure);
}

} // namespace

// Everything the library's writer thread works with: the library itself, the image, its options,
// the file streams' reads and folders and the source it fills; and what the layout found.
struct ImageWriter::Session {
    IsoLibrary library;
    // Outlive the image, whose file streams go through them.
    SourceReads reads;
    std::unique_ptr<SourceFolders> folders;
    std::unique_ptr<IsoImage, ImageRelease> image;
    std::unique_ptr<IsoWriteOpts, OptionsRelease> options;
    burn_source* source = nullptr;
    off_t imageBytes = 0;
    std::vector<std::string> onlyInRockRidge;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (source != nullptr) {
            source->free_data(source); // stops the writer if it is still at work, and joins it
            std::free(source);
        }
    }

    void layOut(const ImageJob& job, const StopSignals& signals) {
        // Held from the start: the source moved or unmounted meanwhile still serves.
        folders = std::make_unique<SourceFolders>(job.sourceFolder);
        IsoImage* rawImage = nullptr;
        check(iso_image_new(job.volumeId.c_str(), &rawImage), "cannot start the image");
        image.reset(rawImage);
        iso_image_set_volset_id(rawImage, ""); // the library would repeat the volume name there
        layOutSourceTree(rawImage, *folders, job.excluded, reads, signals);
        throwIfStoppedOrUnreadable(signals, reads);

        options = imageOptions();
        IsoLibrary::queueWarnings(true);
        check(iso_image_create_burn_source(rawImage, options.get(), &source),
              "cannot lay the image out");
        IsoLibrary::queueWarnings(false);
        onlyInRockRidge = entriesOnlyInRockRidge();
        imageBytes = source->get_size(source);
    }
};

bool threadLeftRunning() {
    return threadLeftBehind;
}

ImageWriter::ImageWriter(const ImageJob& job, const StopSignals& signals)
    : session_(new Session)
    , signals_(signals) {
    try {
        // The thread gets its own copy of the job: it may outlive this run's.
        runWatched([session = session_, job, &signals] { session->layOut(job, signals); }, signals);
    } catch (...) {
        endSession();
        throw;
    }
}

ImageWriter::~ImageWriter() {
    endSession();
}

// Frees the session once no thread works with it any more: the layout's has ended, and no read of
// the source is under way, so that the writer, whose every further read fails at once, ends
// without delay. A read that does not end within the grace period is stuck (a share or a disk
// that does not answer): the session is left to the thread that uses it, whole, and the process is
// to end without waiting for it.
void ImageWriter::endSession() {
    if (threadLeftBehind || !session_->reads.stopAndAwaitIdle(sourceGrace)) {
        threadLeftBehind = true;
        return;
    }
    delete session_;
}

std::vector<std::string> ImageWriter::write(ImageFile& file, bool oldImageKept) {
    Session& session = *session_;
    burn_source* source = session.source;
    const off_t imageBytes = session.imageBytes;
    file.requireRoom(imageBytes, oldImageKept);

    const auto block = std::make_unique<unsigned char[]>(copyBlockBytes);
    // The source hands out whole pieces only: never ask for more than is left.
    for (off_t written = 0; written < imageBytes;) {
        throwIfStoppedOrUnreadable(signals_, session.reads);
        const int wanted = static_cast<int>(std::min<off_t>(copyBlockBytes, imageBytes - written));
        awaitPiece(source, static_cast<std::size_t>(wanted), signals_);
        const int got = source->read_xt(source, block.get(), wanted);
        if (got != wanted) {
            throwIfStoppedOrUnreadable(signals_, session.reads);
            throw CreateFailure("the image could not be made: " +
                                IsoLibrary::lastComplaint(ISO_WRITE_ERROR));
        }
        std::size_t head = 0;
        if (written == 0) {
            head = headBytesIn(block.get(), static_cast<std::size_t>(got));
            file.appendHead(block.get(), head);
        }
        file.append(block.get() + head, static_cast<std::size_t>(got) - head);
        written += got;
    }
    throwIfStoppedOrUnreadable(signals_, session.reads);
    file.finish();
    return session.onlyInRockRidge;
}

} // namespace hdiutil
