/*
 * Ties the update check box to PreferencesModule::checkForUpdate_: the setting is read into the
 * box when the panel is built and written back on every click.
 */
#include "windows/CheckForUpdateContainerControl.h"

#include "platform/Guard.h"
#include "platform/Localization.h"
#include "settings/PreferencesModule.h"

#include <QCheckBox>

namespace {

QString CheckCheckBoxCaption() {
    return Localization::text("CheckForUpdateContainerControl.CheckCheckBoxCaption",
                              QStringLiteral("Automatically check for update at launch."));
}

} // namespace

CheckForUpdateContainerControl::CheckForUpdateContainerControl(QWidget* parent)
    : CheckBoxPanel(parent) {
    checkCheckBox_ = addCheckBox("CheckCheckBox", CheckCheckBoxCaption());
    // clicked fires on user clicks but not on setChecked, so CheckCheckBox_Open below loads the
    // box without writing the setting back.
    Guard::connect(checkCheckBox_, &QCheckBox::clicked, this, [this] { CheckCheckBox_Action(); });
    CheckCheckBox_Open();
}

void CheckForUpdateContainerControl::CheckCheckBox_Open() {
    checkCheckBox_->setChecked(PreferencesModule::checkForUpdate_);
}

void CheckForUpdateContainerControl::CheckCheckBox_Action() {
    // clicked is emitted after the box has toggled, so isChecked already holds the new state.
    PreferencesModule::checkForUpdate_ = checkCheckBox_->isChecked();
}
