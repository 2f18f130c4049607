#include "app/EditCommands.h"

#include "platform/Guard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>

EditCommands::EditCommands(const Actions& actions, QMenu* menu)
    : actions_(actions) {
    auto onField = [](auto command) {
        return [command] {
            if (QLineEdit* field = focusedField())
                (field->*command)();
        };
    };
    Guard::connect(actions_.cut, &QAction::triggered, this, onField(&QLineEdit::cut));
    Guard::connect(actions_.copy, &QAction::triggered, this, onField(&QLineEdit::copy));
    Guard::connect(actions_.paste, &QAction::triggered, this, onField(&QLineEdit::paste));
    // Clear removes the selection and nothing else.
    Guard::connect(actions_.clear, &QAction::triggered, this, [] {
        if (QLineEdit* field = focusedField(); field && field->hasSelectedText())
            field->del();
    });
    Guard::connect(actions_.selectAll, &QAction::triggered, this, onField(&QLineEdit::selectAll));

    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    Guard::connect(application, &QApplication::focusChanged, this, [this] { updateEnabling(); });
    Guard::connect(QApplication::clipboard(), &QClipboard::dataChanged, this,
                   [this] { updateEnabling(); });
    Guard::connect(menu, &QMenu::aboutToShow, this, [this] { updateEnabling(); });
    updateEnabling();
}

QLineEdit* EditCommands::focusedField() {
    QWidget* window = QApplication::activeWindow();
    return window ? qobject_cast<QLineEdit*>(window->focusWidget()) : nullptr;
}

void EditCommands::updateEnabling() {
    QLineEdit* field = focusedField();
    if (field != followed_)
        follow(field);
    const bool selection = field && field->hasSelectedText();
    const bool writable = field && !field->isReadOnly();
    const QMimeData* clipboard = QApplication::clipboard()->mimeData();
    actions_.cut->setEnabled(writable && selection);
    actions_.copy->setEnabled(selection);
    actions_.paste->setEnabled(writable && clipboard && clipboard->hasText());
    actions_.clear->setEnabled(writable && selection);
    actions_.selectAll->setEnabled(field && !field->text().isEmpty());
}

void EditCommands::follow(QLineEdit* field) {
    for (const QMetaObject::Connection& connection : followConnections_)
        disconnect(connection);
    followConnections_.clear();
    followed_ = field;
    if (!field)
        return;
    auto update = [this] { updateEnabling(); };
    followConnections_ = {Guard::connect(field, &QLineEdit::selectionChanged, this, update),
                          Guard::connect(field, &QLineEdit::textChanged, this, update)};
}
