#pragma once

#include "windows/CheckBoxPanel.h"

// The choice of checking for a newer version at launch, shown from and written to its setting.
class CheckForUpdateContainerControl : public CheckBoxPanel {
    Q_OBJECT
public:
    explicit CheckForUpdateContainerControl(QWidget* parent = nullptr);

    QCheckBox* CheckCheckBox() const { return checkCheckBox_; }

    void CheckCheckBox_Open();
    void CheckCheckBox_Action();

private:
    QCheckBox* checkCheckBox_ = nullptr;
};
