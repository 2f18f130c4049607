#pragma once

#include <QList>
#include <QObject>
#include <memory>

class EditCommands;
class QAction;
class QMenu;
class QMenuBar;

// The application's menu bar: Edit, then Help. Built once at start-up and never changed after;
// every item is a QAction whose object name is the item's name, by which handlers are bound.
// The menus outlive any window: a window's own QMenuBar only shows them.
class Menu : public QObject {
    Q_OBJECT
public:
    // The single menu bar, built on the first call.
    static Menu* instance();
    // The menu bar if it has been built, or nullptr; never builds one.
    static Menu* existing();

    ~Menu() override;

    // The menu titles in order.
    const QList<QMenu*>& menus() const { return menus_; }
    // The menu with the given title name ("Edit", "Help"), or nullptr.
    QMenu* Child(const QString& name) const;
    // The item with the given name in any menu, or nullptr.
    QAction* item(const QString& name) const;

    // Shows the menus in a window's menu bar, which does not take them over.
    void showIn(QMenuBar* bar) const;

private:
    Menu();

    void Untitled0();
    void Untitled1();

    QList<QMenu*> menus_;
    std::unique_ptr<EditCommands> editCommands_;
};

// Binds the menu items by name to the application object's menu handlers. Called once at
// start-up, right after the menu bar is installed.
void _ApplicationAddMenuHandlers();
