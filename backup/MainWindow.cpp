#include "backup/MainWindow.h"

#include "backup/BackupShell.h"
#include "backup/FileDropButton.h"

namespace {
QPointer<MainWindow> theWindow;
}

MainWindow* MainWindow::instance() {
    if (!theWindow)
        theWindow = new MainWindow;
    return theWindow;
}

MainWindow* MainWindow::existing() {
    return theWindow;
}

MainWindow::MainWindow() {
    setAttribute(Qt::WA_DeleteOnClose);
}

MainWindow::~MainWindow() = default;

void MainWindow::updateLastBackup() {}
void MainWindow::assignSource(const std::optional<FolderItem>&) {}
void MainWindow::assignDestination(const std::optional<FolderItem>&) {}
void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
}
void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
}
