// How close the source-size walk comes to the image the program makes of the same source: the
// progress bar reaches 100 when the image is as large as the walk said.
//
//   bench_estimate SOURCE WORKFOLDER
#include "backup/BackupShell.h"
#include "backup/SourceSizeWalk.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_estimate SOURCE WORKFOLDER\n");
        return 2;
    }
    const FolderItem source = FolderItem::fromNativePath(args[1]);
    const FolderItem image = FolderItem::fromNativePath(args[2] + QStringLiteral("/estimate.dmg"));
    const qint64 estimate = SourceSizeWalk::sizeOf(source);

    Shell shell;
    shell.setExecuteMode(Shell::ExecuteMode::Asynchronous);
    QEventLoop loop;
    QObject::connect(&shell, &Shell::Completed, &loop, &QEventLoop::quit);
    shell.execute(BackupShell::commandLine(source, image));
    loop.exec();
    if (shell.ExitCode() != 0) {
        std::fprintf(stderr, "hdiutil failed: %s\n", qPrintable(shell.Result()));
        return 1;
    }
    const qint64 made = QFileInfo(image.nativePath()).size();
    QFile::remove(image.nativePath());
    std::printf("source: %s\n", qPrintable(source.nativePath()));
    std::printf("walk estimate %lld bytes, image %lld bytes: estimate / image %.4f\n", estimate,
                made, double(estimate) / double(made));
    return 0;
}
