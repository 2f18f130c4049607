// The backup run as seen from the main window: start, stop and what follows a good backup.
#include "backup/BackupShell.h"
#include "backup/MainWindow.h"

void MainWindow::BackUpPushButton_Action() {}

void MainWindow::stopBackup() {}

void MainWindow::AfterActionTimer_Action() {}

void MainWindow::executeAfterAction() {}
