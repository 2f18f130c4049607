#pragma once

#include <QString>
#include <optional>

class QWidget;

// The narrow seam through which the program talks to the user outside its own windows: alerts,
// the beep, activation and the file dialogs. Tests install a recorder in its place.
class Ui {
public:
    virtual ~Ui() = default;

    // A modal alert with one OK button showing the text as plain text, carriage returns as line
    // breaks; returns when the user has dismissed it.
    virtual void showAlert(const QString& text) = 0;
    virtual void beep() = 0;
    // Brings the application in front of other applications.
    virtual void bringToFront() = 0;
    // A folder chooser; nothing when the user cancels.
    virtual std::optional<QString> chooseFolder(QWidget* parent) = 0;
    // A save dialog filtered to one file type; the chosen path need not exist. Nothing on cancel.
    virtual std::optional<QString> chooseSaveFile(QWidget* parent, const QString& typeName,
                                                  const QString& extension,
                                                  const QString& defaultName) = 0;

    static Ui& current();
    // Replaces the Qt implementation (tests); nullptr puts it back. The caller keeps ownership.
    static void install(Ui* ui);
};

// The real thing, on Qt's dialogs and services.
class QtUi : public Ui {
public:
    void showAlert(const QString& text) override;
    void beep() override;
    void bringToFront() override;
    std::optional<QString> chooseFolder(QWidget* parent) override;
    std::optional<QString> chooseSaveFile(QWidget* parent, const QString& typeName,
                                          const QString& extension,
                                          const QString& defaultName) override;
};
