#pragma once

#include "platform/FolderItem.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class BackupShell;
class QDateTime;
class FileDropButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The application's only document window: source, destination, the after-backup choice, the
// last-backup line and "Back up". One instance at most; closing it by hand quits the program.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The single window, created (invisible) on first use.
    static MainWindow* instance();
    // The live window, or nullptr; never creates one.
    static MainWindow* existing();

    ~MainWindow() override;

    QLabel* SourceLabel() const { return sourceLabel_; }
    QLineEdit* SourceTextField() const { return sourceTextField_; }
    FileDropButton* SourceBevelButton() const { return sourceBevelButton_; }
    QLabel* DestinationLabel() const { return destinationLabel_; }
    QLineEdit* DestinationTextField() const { return destinationTextField_; }
    FileDropButton* DestinationBevelButton() const { return destinationBevelButton_; }
    QLabel* AfterLabel() const { return afterLabel_; }
    QComboBox* AfterPopupMenu() const { return afterPopupMenu_; }
    QLabel* LastBackupLabel() const { return lastBackupLabel_; }
    QPushButton* BackUpPushButton() const { return backUpPushButton_; }
    QTimer* AfterActionTimer() const { return afterActionTimer_; }

    // Takes the last-backup stamp from the clock now, stores and shows it.
    void updateLastBackup();
    // Stops the running backup process; does nothing when none runs.
    void stopBackup();
    // From "Back up" starting the tool until the run's end has been handled: its stamp
    // recorded and the after-backup timer armed, or its failure shown.
    bool isBackingUp() const { return backingUp_; }
    // Keeps a change of source or destination until the running backup has ended, so the run
    // keeps the pair it started with and its end is handled before the change is made. Changes
    // kept meanwhile are made in the order they came. Only while isBackingUp().
    void whenBackupEnds(std::function<void()> change);
    // Normalise the chosen item, store its native path in the settings and show it.
    void assignSource(const std::optional<FolderItem>& item);
    void assignDestination(const std::optional<FolderItem>& item);

    // Window events.
    void Open();
    void Moved();
    bool CancelClose();
    void Close();

    // Control handlers.
    void SourceTextField_Open();
    void SourceBevelButton_Action();
    void SourceBevelButton_DropObject(const std::optional<FolderItem>& item);
    void DestinationTextField_Open();
    void DestinationBevelButton_Action();
    void DestinationBevelButton_DropObject(const std::optional<FolderItem>& item);
    void AfterPopupMenu_Open();
    void AfterPopupMenu_Change();
    void LastBackupLabel_Open();
    void BackUpPushButton_Action();
    void AfterActionTimer_Action();

    // The stamp of a moment as the last-backup line shows it: "5/3/2024 9:7:3".
    static QString lastBackupStamp(const QDateTime& moment);

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MainWindow();

    void Layout();
    void CreateControls();
    void updateLastBackupLabel();
    void executeAfterAction();
    // The run has ended: the changes kept during it are made now.
    void backupEnded();
    // The name an image takes after the source as the source field shows it: "Photos.dmg".
    QString imageNameForSource() const;

    QLabel* sourceLabel_ = nullptr;
    QLineEdit* sourceTextField_ = nullptr;
    FileDropButton* sourceBevelButton_ = nullptr;
    QLabel* destinationLabel_ = nullptr;
    QLineEdit* destinationTextField_ = nullptr;
    FileDropButton* destinationBevelButton_ = nullptr;
    QLabel* afterLabel_ = nullptr;
    QComboBox* afterPopupMenu_ = nullptr;
    QLabel* lastBackupLabel_ = nullptr;
    QPushButton* backUpPushButton_ = nullptr;
    QTimer* afterActionTimer_ = nullptr;

    // The running or last finished backup of this window.
    std::unique_ptr<BackupShell> backupShell_;
    bool backingUp_ = false;
    // Changes of source or destination that wait for the running backup to end.
    std::vector<std::function<void()>> waitingChanges_;
};
