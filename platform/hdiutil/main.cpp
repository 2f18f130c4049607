// hdiutil: the Linux stand-in for the disk-image tool.
//
//   hdiutil create [-ov] -srcfolder SOURCE IMAGE
//
// writes an ISO 9660 image (Rock Ridge and Joliet, level 3) of SOURCE at IMAGE with libisofs.
// The image grows at IMAGE itself, so its size shows the progress. Exit status: 0 for a complete
// image, 1 when the image could not be made, 2 for a wrong command line, 128 + the signal when
// stopped by SIGTERM, SIGINT or SIGHUP. Whenever the exit status is not 0, IMAGE is as it was,
// and the reason is printed after "hdiutil: create failed - ". A file in SOURCE that cannot be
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
#include "StopSignals.h"
#include "VolumeId.h"

#include <iostream>
#include <stdexcept>
#include <unistd.h>
#include <variant>

namespace {

using namespace hdiutil;

constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitAfterSignal = 128;

constexpr const char* failurePrefix = "hdiutil: create failed - ";

std::string signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

int create(const CreateCommand& command, const StopSignals& signals) {
    ImageJob job;
    job.sourceFolder = resolvedFolder(command.sourceFolder, "the source");
    job.image = resolvedImagePath(command.image);
    job.volumeId = volumeIdFor(job.sourceFolder);
    // Nothing is touched before the image is this run's alone; then what a run killed outright
    // left behind is put right, so that the checks below see the folder as it should be.
    const ImageLock lock(job.image);
    RunRecord record(lock.file());
    putRightCutOffRun(job.image, record);
    if (!command.overwrite && pathIsTaken(job.image))
        throw CreateFailure("the image \"" + command.image + "\" already exists (-ov replaces it)");

    ImageReplacement replacement(job.image, record);
    job.excluded.push_back(job.image);
    job.excluded.push_back(lock.path()); // it holds the record of this run
    if (replacement.keptOldImage()) {
        job.excluded.push_back(*replacement.keptOldImage());
        job.oldImageKept = true;
    }
    // On a failure or a stop the replacement puts the folder back as the exception leaves.
    ImageFile file(replacement.takeNewImageFile());
    const std::vector<std::string> onlyInRockRidge = writeImage(job, file, signals);
    if (!replacement.holdsNewImage())
        throw CreateFailure("the image was replaced by another file");
    replacement.commit();
    // The image is complete for Linux and macOS, so the run succeeds; Windows lacks these.
    for (const std::string& entry : onlyInRockRidge)
        std::cerr << "hdiutil: not in the Joliet tree (what Windows shows): " << entry << '\n';
    return 0;
}

// A writer stuck in a read of the source was left running: the normal end of the process would
// tear down what it may still use, so the process ends at once (the folder is already put back
// and the report written, unbuffered).
int ended(int status) {
    if (writerLeftRunning())
        ::_exit(status);
    return status;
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
    // Whatever create() changed in the folder is undone before anything is said: the report
    // may not get through.
    try {
        return create(std::get<CreateCommand>(parsed), signals);
    } catch (const StopRequest& stop) {
        std::cerr << failurePrefix << "stopped by " << signalName(stop.signal) << '\n';
        return ended(exitAfterSignal + stop.signal);
    } catch (const std::exception& failure) {
        std::cerr << failurePrefix << failure.what() << '\n';
        return ended(exitFailed);
    }
}
