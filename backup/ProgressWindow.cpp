/*
 * Runs the progress sheet through one shared pointer. instance() builds the sheet over the main
 * window and calls Open, which measures the source once and starts a repeating ten-second timer.
 * Each tick reads the destination image's length and turns it into a percent and a number of
 * minutes through ProgressEstimate. Cancel, Escape and a window-manager close all press Cancel,
 * which only asks the main window to stop. Only closeSheet lets a close through; that clears the
 * pointer and asks the main window to stop once more.
 */
#include "backup/ProgressWindow.h"

#include "backup/MainWindow.h"
#include "backup/ProgressEstimate.h"
#include "backup/SourceSizeWalk.h"
#include "platform/Clock.h"
#include "platform/DesignFont.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "settings/PreferencesModule.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// A QPointer clears itself when the sheet is deleted on close (WA_DeleteOnClose), so existing()
// then returns nullptr instead of a dangling pointer.
QPointer<ProgressWindow> theSheet;

QString ProgressLabelText() {
    return Localization::text("ProgressWindow.ProgressLabelText",
                              QStringLiteral("Backup in progress..."));
}
QString cancelPushButtonCaption() {
    return Localization::text("ProgressWindow.cancelPushButtonCaption", QStringLiteral("Cancel"));
}
QString RemainingTimeMessage() {
    return Localization::text("ProgressWindow.RemainingTimeMessage",
                              QStringLiteral("Remaining time: about %REMAININGTIME% min."));
}
QString CalculatingSourceSizeMessage() {
    return Localization::text("ProgressWindow.CalculatingSourceSizeMessage",
                              QStringLiteral("Calculating source size..."));
}
QString CalculatingRemainingTimeMessage() {
    return Localization::text("ProgressWindow.CalculatingRemainingTimeMessage",
                              QStringLiteral("Calculating remaining time..."));
}

} // namespace

ProgressWindow* ProgressWindow::instance() {
    if (theSheet)
        return theSheet;
    // The unique_ptr owns the sheet while Open runs: if Open throws, the sheet is deleted and
    // theSheet stays empty. It is released only once Open has returned.
    auto sheet = std::unique_ptr<ProgressWindow>(new ProgressWindow(MainWindow::instance()));
    sheet->Open();
    theSheet = sheet.release();
    return theSheet;
}

ProgressWindow* ProgressWindow::existing() {
    return theSheet;
}

ProgressWindow::ProgressWindow(QWidget* parent)
    : Sheet(parent) {
    Layout();
    CreateControls();
}

void ProgressWindow::Layout() {
    setAttribute(Qt::WA_DeleteOnClose);
    // A sheet over the main window, no buttons of its own in the title bar.
    setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString());
    // The size matches the control rectangles below: 380 wide with margins of 10, and rows at 10,
    // 40 and 70.
    setFixedSize(400, 100);
    // Size 12 in the unit of the design's coordinates.
    setFont(designFont(12));
}

void ProgressWindow::CreateControls() {
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);

    progressLabel_ = new QLabel(ProgressLabelText(), this);
    progressLabel_->setObjectName(QStringLiteral("ProgressLabel"));
    progressLabel_->setGeometry(10, 10, 380, 20);
    progressLabel_->setAlignment(Qt::AlignCenter);
    progressLabel_->setPalette(black);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("ProgressBar"));
    progressBar_->setGeometry(10, 40, 380, 20);
    // Until the opening sets the maximum to 100: an empty, determinate bar (a range of 0 to 0
    // would turn it into a busy indicator).
    progressBar_->setRange(0, 1);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(false);

    remainingTimeLabel_ = new QLabel(this);
    remainingTimeLabel_->setObjectName(QStringLiteral("RemainingTimeLabel"));
    remainingTimeLabel_->setGeometry(10, 70, 290, 20);
    remainingTimeLabel_->setPalette(black);

    cancelPushButton_ = new QPushButton(cancelPushButtonCaption(), this);
    cancelPushButton_->setObjectName(QStringLiteral("CancelPushButton"));
    cancelPushButton_->setGeometry(310, 70, 80, 20);
    cancelPushButton_->setAutoDefault(false);
    cancelPushButton_->setDefault(false);

    progressTimer_ = new QTimer(this);
    progressTimer_->setObjectName(QStringLiteral("ProgressTimer"));
    // The first tick comes ten seconds after opening, so until then the bar stays empty.
    progressTimer_->setInterval(10000);

    Guard::connect(cancelPushButton_, &QPushButton::clicked, this,
                   [this] { CancelPushButton_Action(); });
    Guard::connect(progressTimer_, &QTimer::timeout, this, [this] { ProgressTimer_Action(); });
}

void ProgressWindow::Open() {
    remainingTimeLabel_->setText(CalculatingSourceSizeMessage());
    const std::optional<FolderItem> source =
        FolderItem::fromOptionalPath(PreferencesModule::source_);
    // With no source, or one that is gone, sourceSize_ stays 0, the bar keeps its 0 to 1 range and
    // the timer never starts. The label then keeps "Calculating source size...".
    if (source && source->exists()) {
        // The walk blocks this thread until the sum is ready.
        sourceSize_ = double(getDirectorySize(*source));
        progressBar_->setMaximum(100);
        progressTimer_->setSingleShot(false);
        progressTimer_->start();
    }
    // After the walk: measuring is not part of the backup's elapsed time.
    startingTime_ = Clock::secondsSince1970();
}

qint64 ProgressWindow::getDirectorySize(const FolderItem& item) {
    return SourceSizeWalk::sizeOf(item);
}

void ProgressWindow::ProgressTimer_Action() {
    const std::optional<FolderItem> image =
        FolderItem::fromOptionalPath(PreferencesModule::destination_);
    // No image yet: the bar shows empty and the label keeps its last text.
    if (!image || !image->exists()) {
        showBarValue(0);
        return;
    }
    // Example: a source of 1000 bytes, an image of 250 and 120 seconds elapsed give 25 percent.
    // The ratio is 3, so the estimate is 120 * 3 / 60 = 6, shown as "about 6 min.".
    const ProgressEstimate estimate = ProgressEstimate::of(
        sourceSize_, double(image->length()), Clock::secondsSince1970() - startingTime_);
    showBarValue(estimate.percent);
    if (estimate.remainingMinutes)
        remainingTimeLabel_->setText(Localization::replacePlaceholder(
            RemainingTimeMessage(), QStringLiteral("%REMAININGTIME%"),
            QString::number(*estimate.remainingMinutes)));
    else
        remainingTimeLabel_->setText(CalculatingRemainingTimeMessage());
}

// The bar cannot show more than its maximum (an image larger than the source): it shows full.
void ProgressWindow::showBarValue(qint64 percent) {
    // Example: 130 percent with a maximum of 100 shows 100; a negative value shows the minimum.
    progressBar_->setValue(
        int(std::clamp<qint64>(percent, progressBar_->minimum(), progressBar_->maximum())));
}

void ProgressWindow::CancelPushButton_Action() {
    if (MainWindow* window = MainWindow::existing())
        window->stopBackup();
}

void ProgressWindow::Close() {
    if (MainWindow* window = MainWindow::existing())
        window->stopBackup();
}

void ProgressWindow::closeSheet() {
    // The flag is set before close() so that closeEvent accepts the close instead of treating it
    // as a Cancel.
    closing_ = true;
    close();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        // The window manager asked: that is a Cancel, and the sheet stays until the run ends.
        event->ignore();
        // click() emits clicked, so a close request takes the same path as pressing Cancel.
        Guard::guarded([this] { cancelPushButton_->click(); });
        return;
    }
    event->accept();
    // The pointer is cleared only while it still names this sheet, so a newer sheet made meanwhile
    // keeps its place.
    if (theSheet == this)
        theSheet = nullptr;
    // Asks the main window to stop as well; per MainWindow, stopBackup does nothing once no backup
    // runs.
    Guard::guarded([this] { Close(); });
}

void ProgressWindow::reject() {
    Guard::guarded([this] { cancelPushButton_->click(); });
}
