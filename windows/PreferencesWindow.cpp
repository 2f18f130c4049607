/*
 * Builds the preferences sheet as one live instance holding the two setting panels and an OK
 * button. OK accepts, while reject() does nothing, so the OK button is the only control that
 * dismisses it.
 */
#include "windows/PreferencesWindow.h"

#include "platform/DesignFont.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "windows/CheckForUpdateContainerControl.h"
#include "windows/ResetPreferencesContainerControl.h"

#include <QPointer>
#include <QPushButton>

namespace {

// Null once the closed sheet is destroyed, so instance() builds a new one whose panels read the
// settings afresh.
QPointer<PreferencesWindow> theSheet;

QString OKPushButtonCaption() {
    return Localization::text("PreferencesWindow.OKPushButtonCaption", QStringLiteral("OK"));
}

} // namespace

PreferencesWindow* PreferencesWindow::instance() {
    if (!theSheet)
        theSheet = new PreferencesWindow;
    return theSheet;
}

PreferencesWindow* PreferencesWindow::existing() {
    return theSheet;
}

PreferencesWindow::PreferencesWindow() {
    Layout();
    CreateControls();
}

void PreferencesWindow::Layout() {
    setAttribute(Qt::WA_DeleteOnClose);
    // A sheet, no buttons of its own in the title bar.
    setWindowFlags(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QString());
    // 400x120 leaves 10-pixel margins: the panels sit at y 10 and 50 and are 380 wide, and OK ends
    // at x 390, y 110.
    setFixedSize(400, 120);
}

void PreferencesWindow::CreateControls() {
    checkForUpdatePanel_ = new CheckForUpdateContainerControl(this);
    checkForUpdatePanel_->setObjectName(QStringLiteral("MainCheckForUpdateContainerControl"));
    checkForUpdatePanel_->setGeometry(10, 10, 380, 30);

    resetPreferencesPanel_ = new ResetPreferencesContainerControl(this);
    resetPreferencesPanel_->setObjectName(QStringLiteral("MainResetPreferencesContainerControl"));
    resetPreferencesPanel_->setGeometry(10, 50, 380, 30);

    okPushButton_ = new QPushButton(OKPushButtonCaption(), this);
    okPushButton_->setObjectName(QStringLiteral("OKPushButton"));
    okPushButton_->setGeometry(340, 90, 50, 20);
    okPushButton_->setFont(designFont(12));
    // Default button, so Enter presses OK.
    okPushButton_->setDefault(true);
    Guard::connect(okPushButton_, &QPushButton::clicked, this, [this] { OKPushButton_Action(); });
}

void PreferencesWindow::ShowModalWithin(QMainWindow* parent) {
    showWithin(parent);
}

void PreferencesWindow::OKPushButton_Action() {
    // The one way the sheet is dismissed, since reject() does nothing.
    accept();
}

void PreferencesWindow::reject() {}
