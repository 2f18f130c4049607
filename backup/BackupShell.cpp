/*
 * Runs the disk-image tool for one backup and handles its end. The progress sheet closes first; a
 * zero exit code then records the backup time and starts the after-backup timer, and any other
 * code shows that code and the tool's output.
 */
#include "backup/BackupShell.h"

#include "app/App.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "platform/Guard.h"

#include <QTimer>

BackupShell::BackupShell(QObject* parent)
    : Shell(parent) {
    // Completed_Handler runs each time the shell emits Completed.
    Guard::connect(this, &Shell::Completed, this, [this] { Completed_Handler(); });
}

QString BackupShell::commandLine(const FolderItem& source, const FolderItem& image) {
    // Each path is double-quoted so that spaces in it keep it one argument.
    return QStringLiteral("hdiutil create -ov -srcfolder ") + doubleQuoted(source.nativePath()) +
           QLatin1Char(' ') + doubleQuoted(image.nativePath());
}

void BackupShell::Completed_Handler() {
    // The sheet goes first, whatever the outcome; the stop its closing asks for finds nothing.
    if (ProgressWindow* sheet = ProgressWindow::existing())
        sheet->closeSheet();
    MainWindow* window = MainWindow::existing();
    if (ExitCode() == 0) {
        // Without a main window, a good backup is neither recorded nor followed by the
        // after-backup action.
        if (!window)
            return;
        window->updateLastBackup();
        window->AfterActionTimer()->start(); // single-shot since the window made it
        return;
    }
    App::instance()->displayMessage(QStringLiteral("Error ") + QString::number(ExitCode()) +
                                    QStringLiteral("\n\n") + Result());
}
