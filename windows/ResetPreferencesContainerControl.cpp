/*
 * Ties the reset check box to PreferencesModule::resetPreferences_, loading it when the panel is
 * built and storing the box's state on each click.
 */
#include "windows/ResetPreferencesContainerControl.h"

#include "platform/Guard.h"
#include "platform/Localization.h"
#include "settings/PreferencesModule.h"

#include <QCheckBox>

namespace {

QString ResetCheckBoxCaption() {
    return Localization::text("ResetPreferencesContainerControl.ResetCheckBoxCaption",
                              QStringLiteral("Reset the preferences at next launch."));
}

} // namespace

ResetPreferencesContainerControl::ResetPreferencesContainerControl(QWidget* parent)
    : CheckBoxPanel(parent) {
    resetCheckBox_ = addCheckBox("ResetCheckBox", ResetCheckBoxCaption());
    // Connected to clicked, which user clicks emit but setChecked does not, so ResetCheckBox_Open
    // does not write the setting back.
    Guard::connect(resetCheckBox_, &QCheckBox::clicked, this, [this] { ResetCheckBox_Action(); });
    ResetCheckBox_Open();
}

void ResetPreferencesContainerControl::ResetCheckBox_Action() {
    // Reads the state after the toggle, so ticking stores true and unticking stores false.
    PreferencesModule::resetPreferences_ = resetCheckBox_->isChecked();
}

void ResetPreferencesContainerControl::ResetCheckBox_Open() {
    resetCheckBox_->setChecked(PreferencesModule::resetPreferences_);
}
