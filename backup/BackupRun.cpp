// The backup run as seen from the main window: start, stop and what follows a good backup.
#include "app/App.h"
#include "backup/BackupShell.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "backup/SystemScripts.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "platform/MountTable.h"
#include "settings/PreferencesModule.h"

#include <QTimer>
#include <utility>

namespace {

QString SourceNotExistMessage() {
    return Localization::text("MainWindow.SourceNotExistMessage",
                              QStringLiteral("The source \"%SOURCE%\" does not exist."));
}

QString DestinationImpossibleMessage() {
    return Localization::text("MainWindow.DestinationImpossibleMessage",
                              QStringLiteral("The destination \"%DESTINATION%\" is impossible."));
}

} // namespace

void MainWindow::BackUpPushButton_Action() {
    // An earlier run's action still waiting (quit, shut down) must not strike during this one;
    // this run arms its own when it succeeds.
    afterActionTimer_->stop();
    const std::optional<FolderItem> source =
        FolderItem::fromOptionalPath(PreferencesModule::source_);
    const std::optional<FolderItem> destination =
        FolderItem::fromOptionalPath(PreferencesModule::destination_);
    if (!source || !source->exists() || !source->isFolder()) {
        App::instance()->displayMessage(Localization::replacePlaceholder(
            SourceNotExistMessage(), QStringLiteral("%SOURCE%"), PreferencesModule::source_));
        return;
    }
    const std::optional<FolderItem> destinationFolder =
        destination ? destination->parent() : std::nullopt;
    // A folder waiting for its disk (unplugged) exists only as an empty stand-in on the system
    // disk: it counts as missing.
    if (!destinationFolder || !destinationFolder->exists() ||
        MountTable::awaitsUnmountedDisk(*destinationFolder)) {
        App::instance()->displayMessage(Localization::replacePlaceholder(
            DestinationImpossibleMessage(), QStringLiteral("%DESTINATION%"),
            PreferencesModule::destination_));
        return;
    }
    // The sheet measures the source while it is made; should that throw, no sheet is left and
    // no tool is started.
    ProgressWindow::instance()->showWithin(this);
    backupShell_ = std::make_unique<BackupShell>();
    // The shell's own handler of the end (sheet, stamp, timer or message) was connected first
    // and so runs first.
    Guard::connect(backupShell_.get(), &Shell::Completed, this, [this] { backupEnded(); });
    backupShell_->setExecuteMode(Shell::ExecuteMode::Asynchronous);
    backupShell_->execute(BackupShell::commandLine(*source, *destination));
    backingUp_ = true;
}

void MainWindow::whenBackupEnds(std::function<void()> change) {
    Q_ASSERT(backingUp_);
    waitingChanges_.push_back(std::move(change));
}

void MainWindow::backupEnded() {
    backingUp_ = false;
    for (const std::function<void()>& change : std::exchange(waitingChanges_, {}))
        Guard::guarded(change);
}

void MainWindow::stopBackup() {
    if (!backupShell_ || !backupShell_->IsRunning())
        return;
    Shell stop;
    stop.execute(QStringLiteral("kill ") + QString::number(backupShell_->PID()));
}

void MainWindow::AfterActionTimer_Action() {
    executeAfterAction();
}

void MainWindow::executeAfterAction() {
    switch (PreferencesModule::afterAction_) {
    case 1:
        App::instance()->quitApplication();
        break;
    case 2:
        SystemScripts::SleepSystemScript(QVariantList());
        break;
    case 3:
        SystemScripts::LogOutSystemScript(QVariantList());
        break;
    case 4:
        SystemScripts::RestartSystemScript(QVariantList());
        break;
    case 5:
        SystemScripts::ShutDownSystemScript(QVariantList());
        break;
    default:
        break;
    }
}
