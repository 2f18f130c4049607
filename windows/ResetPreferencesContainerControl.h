#pragma once

#include "windows/CheckBoxPanel.h"

// The request to delete the preferences file at quit, so that the next launch starts afresh.
// It lives only in this run's setting.
class ResetPreferencesContainerControl : public CheckBoxPanel {
    Q_OBJECT
public:
    explicit ResetPreferencesContainerControl(QWidget* parent = nullptr);

    QCheckBox* ResetCheckBox() const { return resetCheckBox_; }

    void ResetCheckBox_Action();
    void ResetCheckBox_Open();

private:
    QCheckBox* resetCheckBox_ = nullptr;
};
