#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;

// Serves the Edit menu's text commands on the text field that has the keyboard focus, and keeps
// each command enabled only while it can act there: a read-only field offers Copy and Select
// all, and with no text field focused all five are off.
class EditCommands : public QObject {
    Q_OBJECT
public:
    struct Actions {
        QAction* cut;
        QAction* copy;
        QAction* paste;
        QAction* clear;
        QAction* selectAll;
    };

    // The menu is refreshed as it opens, so that it shows the clipboard as it is now.
    EditCommands(const Actions& actions, QMenu* menu);

private:
    // Sets each command's enabling from the field as it is now.
    void updateEnabling();
    // Reading the clipboard waits for the program that owns it, so it is read only when it
    // changes and when the menu opens, never as the user types or selects.
    void readClipboard();
    // Follows the focus, except into a menu or the menu bar: they take the focus on their way
    // to a command that is meant for the field the user came from.
    void focusMovedTo(QWidget* widget);
    void follow(QLineEdit* field);

    Actions actions_;
    QPointer<QLineEdit> field_;
    bool clipboardHasText_ = false;
    QList<QMetaObject::Connection> fieldConnections_;
};
