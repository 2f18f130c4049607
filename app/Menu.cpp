#include "app/Menu.h"

#include "app/App.h"
#include "app/CommonMenuModule.h"
#include "app/EditCommands.h"
#include "platform/Guard.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>
#include <span>

namespace {

QPointer<Menu> theMenu;

// One row of a menu's table: the title first, then its items in order. A row without a text
// function is a separator.
struct MenuRow {
    const char* name;
    QString (*text)();
    QKeySequence::StandardKey shortcut = QKeySequence::UnknownKey;
    // Where a macOS build moves the item; elsewhere it stays where the table puts it.
    QAction::MenuRole role = QAction::NoRole;
    // Where the shortcut works: the Edit commands act in the window that has the focus.
    Qt::ShortcutContext context = Qt::WindowShortcut;
};

// The standard Cut, Copy, Paste and Select All sequences are Cmd+X, C, V and A on macOS and
// Ctrl on Linux; Quit gets the platform's standard sequence as well.
const MenuRow editRows[] = {
    {"Edit", CommonMenuModule::EditText},
    {"EditCut", CommonMenuModule::EditCutText, QKeySequence::Cut},
    {"EditCopy", CommonMenuModule::EditCopyText, QKeySequence::Copy},
    {"EditPaste", CommonMenuModule::EditPasteText, QKeySequence::Paste},
    {"EditClear", CommonMenuModule::EditClearText},
    {"EditSeparator", nullptr},
    {"EditSelectAll", CommonMenuModule::EditSelectAllText, QKeySequence::SelectAll},
};

const MenuRow helpRows[] = {
    {"Help", CommonMenuModule::HelpText},
    {"HelpWebsite", CommonMenuModule::HelpWebsiteText},
    {"HelpContact", CommonMenuModule::HelpContactText},
    {"HelpDocumentation", CommonMenuModule::HelpDocumentationText},
    {"HelpTranslate", CommonMenuModule::HelpTranslateText},
    {"HelpSeparator", nullptr},
    {"AppleAbout", CommonMenuModule::AppleAboutText, QKeySequence::UnknownKey, QAction::AboutRole},
    {"ApplePreferences", CommonMenuModule::ApplePreferencesText, QKeySequence::UnknownKey,
     QAction::PreferencesRole},
    // Quit is the application's: its key works in every window, a sheet or the About window too.
    {"AppleQuit", CommonMenuModule::AppleQuitText, QKeySequence::Quit, QAction::QuitRole,
     Qt::ApplicationShortcut},
};

// A translated text is shown as it is written: an ampersand in it is no mnemonic marker.
QString literal(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QMenu* buildMenu(std::span<const MenuRow> rows) {
    const MenuRow& title = rows.front();
    auto* menu = new QMenu;
    menu->setObjectName(QLatin1String(title.name));
    // The title's first letter opens the menu with Alt.
    menu->setTitle(QLatin1Char('&') + literal(title.text()));
    menu->menuAction()->setObjectName(QLatin1String(title.name));
    for (const MenuRow& row : rows.subspan(1)) {
        QAction* action = row.text ? menu->addAction(literal(row.text())) : menu->addSeparator();
        action->setObjectName(QLatin1String(row.name));
        action->setMenuRole(row.role);
        if (row.shortcut != QKeySequence::UnknownKey)
            action->setShortcuts(row.shortcut);
        action->setShortcutContext(row.context);
    }
    return menu;
}

} // namespace

Menu* Menu::instance() {
    if (!theMenu)
        theMenu = new Menu;
    return theMenu;
}

Menu* Menu::existing() {
    return theMenu;
}

Menu::Menu() {
    Untitled0();
    Untitled1();
}

Menu::~Menu() {
    editCommands_.reset();
    qDeleteAll(menus_);
}

void Menu::Untitled0() {
    QMenu* edit = buildMenu(editRows);
    menus_.append(edit);
    editCommands_ = std::make_unique<EditCommands>(
        EditCommands::Actions{item(QStringLiteral("EditCut")), item(QStringLiteral("EditCopy")),
                              item(QStringLiteral("EditPaste")), item(QStringLiteral("EditClear")),
                              item(QStringLiteral("EditSelectAll"))},
        edit);
}

void Menu::Untitled1() {
    menus_.append(buildMenu(helpRows));
}

QMenu* Menu::Child(const QString& name) const {
    for (QMenu* menu : menus_)
        if (menu->objectName() == name)
            return menu;
    return nullptr;
}

QAction* Menu::item(const QString& name) const {
    for (QMenu* menu : menus_)
        for (QAction* action : menu->actions())
            if (action->objectName() == name)
                return action;
    return nullptr;
}

void Menu::showIn(QMenuBar* bar) const {
    for (QMenu* menu : menus_)
        bar->addMenu(menu);
    // F10 opens the first menu, as in other programs on Linux desktops.
    auto* firstMenuKey = new QShortcut(QKeySequence(Qt::Key_F10), bar);
    Guard::connect(firstMenuKey, &QShortcut::activated, bar, [bar] {
        if (!bar->actions().isEmpty())
            bar->setActiveAction(bar->actions().constFirst());
    });
}

void _ApplicationAddMenuHandlers() {
    App* app = App::instance();
    app->_AddMenuHandler(QStringLiteral("HelpDocumentation"),
                         [app] { return app->_HelpDocumentation_Action(); });
    app->_AddMenuHandler(QStringLiteral("AppleAbout"), [app] { return app->_AppleAbout_Action(); });
    app->_AddMenuHandler(QStringLiteral("HelpTranslate"),
                         [app] { return app->_HelpTranslate_Action(); });
    app->_AddMenuHandler(QStringLiteral("AppleQuit"), [app] { return app->_AppleQuit_Action(); });
    app->_AddMenuHandler(QStringLiteral("HelpWebsite"),
                         [app] { return app->_HelpWebsite_Action(); });
    app->_AddMenuHandler(QStringLiteral("HelpContact"),
                         [app] { return app->_HelpContact_Action(); });
    app->_AddMenuHandler(QStringLiteral("ApplePreferences"),
                         [app] { return app->_ApplePreferences_Action(); });
}
