#pragma once

#include <QDialog>
#include <QPointer>

class QMainWindow;

// A dialog shown as a sheet on a window: it sits at the top of the window's content, below the
// window's menu bar, and while it is up that content takes no input. The menu bar stays in use,
// as the application menu does beside a sheet on macOS, so Quit, About and the others work while
// a sheet is up; Qt's window modality would block the menu bar together with the rest of the
// window. More than one sheet may be up on a window; its content takes input again once the
// last has gone.
class Sheet : public QDialog {
    Q_OBJECT
public:
    explicit Sheet(QWidget* parent = nullptr);
    ~Sheet() override;

    // Attaches the sheet to the window and shows it, or brings it to the front when it is up
    // already; returns at once.
    void showWithin(QMainWindow* window);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void blockContent();
    void releaseContent();

    // The content this sheet keeps from input while it is up.
    QPointer<QWidget> blockedContent_;
};
