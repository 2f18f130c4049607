#pragma once

#include "platform/FolderItem.h"
#include "platform/Sheet.h"

#include <QtGlobal>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The sheet that covers the main window while a backup runs: "Backup in progress...", a bar in
// whole percent, the estimated minutes left and Cancel. It measures the source once when it
// opens and then, every ten seconds, compares the growing image with that size. It neither
// starts nor ends the backup; Cancel and a close request only ask the main window to stop it.
// Each run gets a fresh sheet: closing it releases it.
class ProgressWindow : public Sheet {
    Q_OBJECT
public:
    // The live sheet, or a new one (built, measured and timed, not yet shown). What the source
    // walk cannot reach only leaves it out of the measure; whatever the opening still throws (no
    // memory) leaves no sheet behind.
    static ProgressWindow* instance();
    // The live sheet, or nullptr; never creates one.
    static ProgressWindow* existing();

    QLabel* ProgressLabel() const { return progressLabel_; }
    QProgressBar* ProgressBar() const { return progressBar_; }
    QLabel* RemainingTimeLabel() const { return remainingTimeLabel_; }
    QPushButton* CancelPushButton() const { return cancelPushButton_; }
    QTimer* ProgressTimer() const { return progressTimer_; }

    // Closes the sheet for good once the backup has ended (the window manager's close request
    // only cancels the backup and keeps the sheet).
    void closeSheet();

    // Control handlers and window events.
    void CancelPushButton_Action();
    void ProgressTimer_Action();
    void Open();
    void Close();

    double sourceSize() const { return sourceSize_; }
    double startingTime() const { return startingTime_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    // The Escape key presses Cancel instead of dismissing the sheet.
    void reject() override;

private:
    explicit ProgressWindow(QWidget* parent);

    void Layout();
    void CreateControls();
    qint64 getDirectorySize(const FolderItem& item);
    void showBarValue(qint64 percent);

    QLabel* progressLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* remainingTimeLabel_ = nullptr;
    QPushButton* cancelPushButton_ = nullptr;
    QTimer* progressTimer_ = nullptr;

    double sourceSize_ = 0;
    double startingTime_ = 0;
    bool closing_ = false;
};
