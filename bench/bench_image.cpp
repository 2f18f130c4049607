// Image creation the way the program runs it (Shell -> /bin/sh -> the hdiutil stand-in ->
// xorriso) against xorriso alone with the stand-in's options, on the same source, alternating.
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

// The options the stand-in gives xorriso (platform/hdiutil/XorrisoRun.cpp).
QStringList xorrisoAlone(const QString& source, const QString& image) {
    return {QStringLiteral("-no_rc"),
            "-abort_on",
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

double timeXorrisoAlone(const QString& source, const QString& image) {
    QFile::remove(image);
    ::sync();
    QElapsedTimer clock;
    clock.start();
    QProcess xorriso;
    xorriso.setProcessChannelMode(QProcess::MergedChannels);
    xorriso.start(QStringLiteral("xorriso"), xorrisoAlone(source, image));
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
    std::vector<double> alone, program;
    timeXorrisoAlone(source, image); // warms the cache
    for (int round = 0; round < rounds; ++round) {
        alone.push_back(timeXorrisoAlone(source, image));
        program.push_back(timeThroughTheProgram(source, image));
    }
    const qint64 imageBytes = QFileInfo(image).size();
    QFile::remove(image);
    std::printf("source: %s, image %lld bytes\n", qPrintable(source), imageBytes);
    std::printf("xorriso alone:                   median %7.2f s over %d rounds\n", median(alone),
                rounds);
    std::printf("Shell -> sh -> hdiutil -> xorriso: median %7.2f s over %d rounds\n",
                median(program), rounds);
    std::printf("overhead: %+.1f %%\n", (median(program) / median(alone) - 1) * 100);
    return 0;
}
