/*
 * Connects the five Edit actions to the focused QLineEdit and keeps their enabled state current.
 * Focus changes pick the field to follow through follow, which moves the selection and text
 * signals to the new field. Clipboard changes and the menu opening refresh the cached clipboard
 * flag. Every path ends in updateEnabling.
 */
#include "app/EditCommands.h"

#include "platform/Guard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

EditCommands::EditCommands(const Actions& actions, QMenu* menu)
    : actions_(actions) {
    // Builds a slot that calls a QLineEdit member on the followed field. field_ is a QPointer, so
    // a deleted field reads null and nothing happens.
    auto onField = [this](auto command) {
        return [this, command] {
            if (field_)
                (field_->*command)();
        };
    };
    Guard::connect(actions_.cut, &QAction::triggered, this, onField(&QLineEdit::cut));
    Guard::connect(actions_.copy, &QAction::triggered, this, onField(&QLineEdit::copy));
    Guard::connect(actions_.paste, &QAction::triggered, this, onField(&QLineEdit::paste));
    // Clear removes the selection and nothing else.
    Guard::connect(actions_.clear, &QAction::triggered, this, [this] {
        if (field_ && field_->hasSelectedText())
            field_->del();
    });
    Guard::connect(actions_.selectAll, &QAction::triggered, this, onField(&QLineEdit::selectAll));

    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    Guard::connect(application, &QApplication::focusChanged, this,
                   [this](QWidget*, QWidget* now) { focusMovedTo(now); });
    auto rereadClipboard = [this] {
        readClipboard();
        updateEnabling();
    };
    Guard::connect(QApplication::clipboard(), &QClipboard::dataChanged, this, rereadClipboard);
    Guard::connect(menu, &QMenu::aboutToShow, this, rereadClipboard);
    readClipboard();
    // Sets the starting state from whichever widget has the focus when the object is built.
    focusMovedTo(QApplication::focusWidget());
}

void EditCommands::readClipboard() {
    clipboardHasText_ = !QApplication::clipboard()->text().isEmpty();
}

void EditCommands::focusMovedTo(QWidget* widget) {
    // Focus passing into the menu bar or an open menu keeps the previous field.
    if (widget && (qobject_cast<QMenuBar*>(widget) || qobject_cast<QMenu*>(widget->window())))
        return;
    // A widget that is not a QLineEdit, or no widget at all, gives null and turns all five
    // commands off.
    follow(qobject_cast<QLineEdit*>(widget));
    updateEnabling();
}

void EditCommands::updateEnabling() {
    const bool selection = field_ && field_->hasSelectedText();
    const bool writable = field_ && !field_->isReadOnly();
    actions_.cut->setEnabled(writable && selection);
    actions_.copy->setEnabled(selection);
    actions_.paste->setEnabled(writable && clipboardHasText_);
    actions_.clear->setEnabled(writable && selection);
    actions_.selectAll->setEnabled(field_ && !field_->text().isEmpty());
}

void EditCommands::follow(QLineEdit* field) {
    // Refocusing the same field keeps its connections and adds none twice.
    if (field == field_)
        return;
    // The old field's signals are dropped, so its edits no longer change the enabling.
    for (const QMetaObject::Connection& connection : fieldConnections_)
        disconnect(connection);
    fieldConnections_.clear();
    field_ = field;
    if (!field)
        return;
    auto update = [this] { updateEnabling(); };
    fieldConnections_ = {Guard::connect(field, &QLineEdit::selectionChanged, this, update),
                         Guard::connect(field, &QLineEdit::textChanged, this, update)};
}
