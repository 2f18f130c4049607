// Image creation the way the program runs it (Shell -> /bin/sh -> the hdiutil stand-in, which
// writes the image with libisofs) against xorriso alone, the program on the same library, on the
// same source, alternating: once with the options the stand-in had when it ran xorriso, once with
// hard links, extended attributes and ACLs recorded as the stand-in records them now.
//
//   bench_image SOURCE WORKFOLDER [ROUNDS]
#include "backup/BackupShell.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// The options the stand-in gave xorriso; with links and attributes, what it records now.
QStringList xorrisoAlone(const QString& source, const QString& image, bool linksAndAttributes) {
    QStringList arguments = {QStringLiteral("-no_rc")};
    if (linksAndAttributes)
        arguments << "-hardlinks"
                  << "on"
                  << "-xattr"
                  << "on"
                  << "-acl"
                  << "on";
    return arguments + QStringList{"-abort_on",
                                   "SORRY",
                                   "-return_with",
                                   "SORRY",
                                   "32",
                                   "-report_about",
                                   "SORRY",
                                   "-signal_handling",
                                   "sig_dfl",
                                   "-local_charset",
                                   "UTF-8",
                                   "-disk_pattern",
                                   "off",
                                   "-outdev",
                                   "stdio:" + image,
                                   "-volid",
                                   QFileInfo(source).fileName(),
                                   "-joliet",
                                   "on",
                                   "-rockridge",
                                   "on",
                                   "-compliance",
                                   "iso_9660_level=3:joliet_long_names:no_emul_toc",
                                   "-not_paths",
                                   image,
                                   "--",
                                   "-map",
                                   source,
                                   "/",
                                   "-commit"};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timeXorrisoAlone(const QString& source, const QString& image, bool linksAndAttributes) {
    QFile::remove(image);
    ::sync();
    QElapsedTimer clock;
    clock.start();
    QProcess xorriso;
    xorriso.setProcessChannelMode(QProcess::MergedChannels);
    xorriso.start(QStringLiteral("xorriso"), xorrisoAlone(source, image, linksAndAttributes));
    xorriso.waitForFinished(-1);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (xorriso.exitCode() != 0)
        std::fprintf(stderr, "xorriso failed: %s\n", xorriso.readAll().constData());
    return seconds;
}

double timeThroughTheProgram(const QString& source, const QString& image) {
    QFile::remove(image);
    ::sync();
    Shell shell;
    shell.setExecuteMode(Shell::ExecuteMode::Asynchronous);
    QEventLoop loop;
    QObject::connect(&shell, &Shell::Completed, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    shell.execute(BackupShell::commandLine(FolderItem::fromNativePath(source),
                                           FolderItem::fromNativePath(image)));
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (shell.ExitCode() != 0)
        std::fprintf(stderr, "hdiutil failed: %s\n", qPrintable(shell.Result()));
    return seconds;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_image SOURCE WORKFOLDER [ROUNDS]\n");
        return 2;
    }
    const QString source = args[1];
    const QString image = args[2] + QStringLiteral("/bench.dmg");
    const int rounds = args.value(3, QStringLiteral("3")).toInt();
    std::vector<double> alone, aloneWithAttributes, program;
    timeXorrisoAlone(source, image, false); // warms the cache
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(timeXorrisoAlone(source, image, false));
        aloneWithAttributes.push_back(timeXorrisoAlone(source, image, true));
        program.push_back(timeThroughTheProgram(source, image));
    }
    const qint64 imageBytes = QFileInfo(image).size();
    QFile::remove(image);
    std::printf("source: %s, image %lld bytes\n", qPrintable(source), imageBytes);
    std::printf("xorriso alone:                        median %7.2f s over %d rounds\n",
                median(alone), rounds);
    std::printf("xorriso alone, links and attributes:  median %7.2f s\n",
                median(aloneWithAttributes));
    std::printf("Shell -> sh -> hdiutil (libisofs):    median %7.2f s\n", median(program));
    std::printf("program against xorriso with links and attributes: %+.1f %%\n",
                (median(program) / median(aloneWithAttributes) - 1) * 100);
    std::printf("program against xorriso with the old options:      %+.1f %%\n",
                (median(program) / median(alone) - 1) * 100);
    return 0;
}
