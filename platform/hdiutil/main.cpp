// hdiutil: the Linux stand-in for the disk-image tool.
//
//   hdiutil create [-ov] -srcfolder SOURCE IMAGE
//
// writes an ISO 9660 image (Rock Ridge and Joliet, level 3) of SOURCE at IMAGE with libisofs.
// The image grows at IMAGE itself, so its size shows the progress. Exit status: 0 for a complete
// image, 1 when the image could not be made, 2 for a wrong command line, 128 + the signal when
// stopped by a signal that would end it (SIGTERM, SIGINT, SIGHUP, SIGQUIT and the like, see
// StopSignals.h). Whenever the exit status is not 0, IMAGE is as it was, and the reason is printed
// after "hdiutil: create failed - ". A file in SOURCE that cannot be
// read fails the run: an image that silently lacks a file would let the user believe the backup
// complete. Files that change while the image is made are stored as read (see DiskFileStream).

#include "CreateCommand.h"
#include "CutOffRun.h"
#include "Failures.h"
#include "FileIdentity.h"
#include "ImageFile.h"
#include "ImageLock.h"
#include "ImagePath.h"
#include "ImageReplacement.h"
#include "ImageWriter.h"
#include "ReplaceableImage.h"
#include "StopSignals.h"
#include "VolumeId.h"

#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using namespace hdiutil;

constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitAfterSignal = 128;

constexpr const char* failurePrefix = "hdiutil: create failed - ";

// Makes the image; returns the entries that are only in its Rock Ridge tree, for the report.
// What else the run has to say, though it does not fail it, is added to the notes.
std::vector<std::string> create(const CreateCommand& command, const StopSignals& signals,
                                std::string& notes) {
    ImageJob job;
    job.sourceFolder = resolvedFolder(command.sourceFolder, "the source");
    const std::string image = resolvedImagePath(command.image);
    job.volumeId = volumeIdFor(job.sourceFolder);
    // Nothing is touched before the image is this run's alone; then what a run killed outright
    // left behind is put right, so that the checks below see the folder as it should be.
    const ImageLock lock(image);
    RunRecord record(lock.file());
    putRightCutOffRun(image, record);
    if (!command.overwrite && pathIsTaken(image))
        throw CreateFailure("the image \"" + command.image + "\" already exists (-ov replaces it)");

    // A file that is no image is refused before the source is listed, which may take long.
    if (const int old = openReplaceableImage(image); old >= 0)
        ::close(old);

    // The source is laid out while the old image is still in place: a listing that takes long
    // (or hangs, on a share that does not answer) never keeps it hidden, and a stop meanwhile
    // has nothing to undo. The old image, kept aside later, is the same file.
    job.excluded.push_back(image);
    job.excluded.push_back(lock.path()); // it holds the record of this run
    ImageWriter writer(job, signals);

    // On a failure or a stop the replacement puts the folder back as the exception leaves.
    ImageReplacement replacement(image, record, notes);
    ImageFile file(replacement.takeNewImageFile());
    std::vector<std::string> onlyInRockRidge =
        writer.write(file, replacement.keptOldImage().has_value());
    if (!replacement.holdsNewImage())
        throw CreateFailure("the image was replaced by another file");
    replacement.commit();
    return onlyInRockRidge;
}

// How the run ended: its exit status and what it has to say on stderr.
struct Outcome {
    int status = exitFailed;
    std::string report;
};

// Whatever create() changed in the folder is undone by the time it returns or throws.
Outcome run(const CreateCommand& command, const StopSignals& signals) {
    std::string notes;
    try {
        Outcome outcome{0, {}};
        // The image is complete for Linux and macOS, so the run succeeds; Windows lacks these.
        for (const std::string& entry : create(command, signals, notes))
            outcome.report +=
                "hdiutil: not in the Joliet tree (what Windows shows): " + entry + '\n';
        outcome.report.insert(0, notes);
        return outcome;
    } catch (const StopRequest& stop) {
        return {exitAfterSignal + stop.signal,
                notes + failurePrefix + "stopped by " + StopSignals::nameOf(stop.signal) + '\n'};
    } catch (const std::exception& failure) {
        return {exitFailed, notes + failurePrefix + failure.what() + '\n'};
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseCreateCommand(args);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        std::cerr << "hdiutil: " << error->reason << '\n' << usageLine << '\n';
        return exitUsage;
    }
    const StopSignals signals;
    const Outcome outcome = run(std::get<CreateCommand>(parsed), signals);
    // The folder is in its final state; the report may not get through (whoever reads it may be
    // gone, or not reading), and must not keep the process from ending when asked to.
    signals.endProcessOnStop(outcome.status);
    std::cerr << outcome.report;
    // A thread left stuck in a call on the source: the normal end of the process would tear down
    // what it may still use, so the process ends at once (std::cerr is unbuffered).
    if (threadLeftRunning())
        ::_exit(outcome.status);
    return outcome.status;
}
