#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QAction;
class QLineEdit;
class QMenu;

// Serves the Edit menu's text commands on the text field that has the keyboard focus in the
// active window, and keeps each command enabled only while it can act there: a read-only field
// offers Copy and Select all, and with no text field focused all five are off.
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

    // The menu is refreshed as it opens, in case the focus moved without a signal.
    EditCommands(const Actions& actions, QMenu* menu);

    // The field the commands act on: the focused widget of the active window, when it is a
    // text field. A menu opened over the window takes the application's focus for itself but
    // leaves the window's own focused widget alone.
    static QLineEdit* focusedField();

    // Sets each command's enabling from the focused field as it is now.
    void updateEnabling();

private:
    void follow(QLineEdit* field);

    Actions actions_;
    QPointer<QLineEdit> followed_;
    QList<QMetaObject::Connection> followConnections_;
};
