#pragma once

#include "platform/Sheet.h"

class CheckForUpdateContainerControl;
class QMainWindow;
class QPushButton;
class ResetPreferencesContainerControl;

// The sheet over the main window where the two settings no other window shows are changed:
// the update check at launch and the reset of the preferences at quit. Each box writes its
// setting at every click, so there is nothing to cancel: only OK closes it. Escape and a close
// request leave it up, so nobody takes a box still ticked for one backed out of. Closing
// releases it; the next one reads the settings afresh.
class PreferencesWindow : public Sheet {
    Q_OBJECT
public:
    // The live sheet, or a new one whose boxes show the settings (not yet shown).
    static PreferencesWindow* instance();
    // The live sheet, or nullptr; never creates one.
    static PreferencesWindow* existing();

    CheckForUpdateContainerControl* MainCheckForUpdateContainerControl() const {
        return checkForUpdatePanel_;
    }
    ResetPreferencesContainerControl* MainResetPreferencesContainerControl() const {
        return resetPreferencesPanel_;
    }
    QPushButton* OKPushButton() const { return okPushButton_; }

    // Shows the sheet on the parent window, whose content it blocks, and returns at once.
    void ShowModalWithin(QMainWindow* parent);

    void OKPushButton_Action();

protected:
    // Escape, and the close request that QDialog turns into it, change nothing.
    void reject() override;

private:
    PreferencesWindow();

    void Layout();
    void CreateControls();

    CheckForUpdateContainerControl* checkForUpdatePanel_ = nullptr;
    ResetPreferencesContainerControl* resetPreferencesPanel_ = nullptr;
    QPushButton* okPushButton_ = nullptr;
};
