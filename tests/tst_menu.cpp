// The menu bar as the user meets it: its menus and items, what each command does, and the Edit
// commands on the focused text field.
#include "app/App.h"
#include "app/Menu.h"
#include "app/Website.h"
#include "backup/MainWindow.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "support/EventLoop.h"
#include "support/MenuClicks.h"
#include "support/PreferencesFolder.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"
#include "support/UrlRecorder.h"
#include "support/WindowFixture.h"
#include "windows/AboutWindow.h"
#include "windows/CheckForUpdateContainerControl.h"
#include "windows/PreferencesWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>
#include <memory>

Q_DECLARE_METATYPE(QAction::MenuRole)

namespace {

// Gives a window the activation and one of its fields the keyboard focus, as a click would.
void focusField(QLineEdit* field) {
    QWidget* window = field->window();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // MouseFocusReason gives the field focus the way a click on it would, so whatever reacts to
    // how focus arrived sees a click.
    field->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), field);
}

// Clipboard contents that count how often they are read. On a desktop each read asks the
// program that owns the clipboard and waits for its answer.
class CountedClipboardText : public QMimeData {
public:
    // Mutable because retrieveData is a const override that still has to count each call.
    mutable int reads = 0;

protected:
    // QMimeData passes typed reads such as text() through this virtual, so the counter counts
    // reads while the base class still returns the stored text.
    QVariant retrieveData(const QString& type, QMetaType preferred) const override {
        ++reads;
        return QMimeData::retrieveData(type, preferred);
    }
};

} // namespace

// One App serves every test and is made in initTestCase. config_ gives the run a temporary
// preferences folder. ui_ records the alerts, and cleanup requires them to stay empty after each
// test.
class MenuTest : public QObject {
    Q_OBJECT

    PreferencesFolder config_;
    // Made before app_ in initTestCase and released after it in cleanupTestCase.
    std::unique_ptr<RecordingUi> ui_;
    std::unique_ptr<App> app_;

    // The application object with its menu bar, as the start-up makes them.
    void startApp() {
        // The old App is destroyed before the new one is made, so two never exist at once; quit()
        // calls this to replace an App that is already quitting.
        app_.reset();
        app_ = std::make_unique<App>();
        // Start-up's order: the menu bar is installed, then the handlers are bound.
        app_->setMenuBar(Menu::instance());
        _ApplicationAddMenuHandlers();
    }

    // Looks up a menu item by its object name; each test goes through here, so a renamed item
    // stops the run with its name in the message.
    static QAction* item(const char* name) {
        QAction* action = Menu::instance()->item(QLatin1String(name));
        // QVERIFY can only be used in functions returning void, so a missing item ends the run
        // here instead of returning null to a caller that would trigger it.
        if (!action)
            qFatal("no menu item %s", name);
        return action;
    }

private slots:
    // The preferences folder must be usable before the file types are set up and the App is
    // started; the App made here lasts the whole run except where quit() replaces it.
    void initTestCase() {
        QVERIFY(config_.isValid());
        FileTypes::_Initialize();
        ui_ = std::make_unique<RecordingUi>();
        startApp();
    }

    // Releases the App before the recording UI, the reverse of the order initTestCase made them
    // in.
    void cleanupTestCase() {
        app_.reset();
        ui_.reset();
    }

    // Each test starts from reset settings with the update check and the reset at quit switched
    // off, because preferences() turns the update check on and quit() saves the settings to the
    // file.
    void init() {
        resetSettings();
        PreferencesModule::checkForUpdate_ = false;
        PreferencesModule::resetPreferences_ = false;
    }

    // Deletes the About and main windows a test left open, so About and Preferences in the next
    // test cannot reuse them; then any alert shown during the test fails it here.
    void cleanup() {
        delete AboutWindow::existing();
        delete MainWindow::existing();
        QCOMPARE(ui_->alerts, QStringList());
    }

    // Edit, then Help, and nothing else, at the top of the main window; the window's content
    // keeps its whole area below them.
    void menuBarOfTheMainWindow() {
        // Kept as a reference so that, after windows have come and gone, the list can be compared
        // with the same menus.
        const QList<QMenu*>& menus = Menu::instance()->menus();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[0]->objectName(), QStringLiteral("Edit"));
        QCOMPARE(menus[0]->title(), QStringLiteral("&Edit"));
        QCOMPARE(menus[1]->objectName(), QStringLiteral("Help"));
        QCOMPARE(menus[1]->title(), QStringLiteral("&Help"));
        // Child finds a menu by its object name and must give the same menu that the list holds.
        QCOMPARE(Menu::instance()->Child(QStringLiteral("Help")), menus[1]);
        // The App's menu bar is the shared Menu instance installed in startApp.
        QCOMPARE(app_->MenuBar(), Menu::instance());

        MainWindow* window = freshWindow();
        window->show();
        // The window's own menu bar holds exactly the two menus' actions, Edit first, so the bar
        // and the menus are one set of objects.
        QCOMPARE(window->menuBar()->actions(),
                 (QList<QAction*>{menus[0]->menuAction(), menus[1]->menuAction()}));
        // The central widget keeps its full 400 x 130 and starts no higher than the menu bar's
        // bottom edge, so the bar takes no space from the content.
        QCOMPARE(window->centralWidget()->size(), QSize(400, 130));
        QVERIFY(window->centralWidget()->y() >= window->menuBar()->geometry().bottom());

        // A window made later shows the same menus; closing one leaves them to the next.
        delete window;
        // Deleting the first window must not take the shared menus with it: a second window still
        // shows both, and the list is unchanged.
        QCOMPARE(freshWindow()->menuBar()->actions().size(), 2);
        QCOMPARE(Menu::instance()->menus(), menus);
    }

    // One row per menu; the five lists line up by position, one entry per item. Separators have
    // empty text and an empty key sequence, and only the last three Help items carry the roles Qt
    // uses to move items into a platform's application menu.
    void items_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<QKeySequence>>("shortcuts");
        QTest::addColumn<QList<QAction::MenuRole>>("roles");
        // The expected shortcut of items that have none, such as Clear and the separators.
        const QKeySequence none;
        const auto no = QAction::NoRole;

        QTest::newRow("Edit") << "Edit"
                              << QStringList{"EditCut",   "EditCopy",      "EditPaste",
                                             "EditClear", "EditSeparator", "EditSelectAll"}
                              << QStringList{"Cut", "Copy", "Paste", "Clear", "", "Select all"}
                              << QList<QKeySequence>{QKeySequence::Cut,
                                                     QKeySequence::Copy,
                                                     QKeySequence::Paste,
                                                     none,
                                                     none,
                                                     QKeySequence::SelectAll}
                              << QList<QAction::MenuRole>{no, no, no, no, no, no};
        QTest::newRow("Help") << "Help" << QStringList{"HelpWebsite",       "HelpContact",
                                                       "HelpDocumentation", "HelpTranslate",
                                                       "HelpSeparator",     "AppleAbout",
                                                       "ApplePreferences",  "AppleQuit"}
                              << QStringList{"Go to the website...",
                                             "Contact us...",
                                             "Read the documentation...",
                                             "Translate into another language...",
                                             "",
                                             "About...",
                                             "Preferences...",
                                             "Quit"}
                              << QList<QKeySequence>{none, none, none, none,
                                                     none, none, none, QKeySequence::Quit}
                              << QList<QAction::MenuRole>{no,
                                                          no,
                                                          no,
                                                          no,
                                                          no,
                                                          QAction::AboutRole,
                                                          QAction::PreferencesRole,
                                                          QAction::QuitRole};
    }

    void items() {
        QFETCH(QString, menu);
        QFETCH(QStringList, names);
        QFETCH(QStringList, texts);
        QFETCH(QList<QKeySequence>, shortcuts);
        QFETCH(QList<QAction::MenuRole>, roles);
        const QList<QAction*> actions = Menu::instance()->Child(menu)->actions();
        // The count is compared first, so names[i], texts[i], shortcuts[i] and roles[i] stay in
        // range in the loop.
        QCOMPARE(actions.size(), names.size());
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const QAction* action = actions[i];
            QCOMPARE(action->objectName(), names[i]);
            // An item is a separator exactly when its name ends in "Separator", as "EditSeparator"
            // and "HelpSeparator" do.
            QCOMPARE(action->isSeparator(), names[i].endsWith(QLatin1String("Separator")));
            QCOMPARE(action->text(), texts[i]);
            QCOMPARE(action->shortcut(), shortcuts[i]);
            QCOMPARE(action->menuRole(), roles[i]);
            // Every item, separators included, is visible.
            QVERIFY(action->isVisible());
        }
    }

    void webItems_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("page");
        QTest::newRow("website") << "HelpWebsite"
                                 << "";
        QTest::newRow("contact") << "HelpContact"
                                 << "/contacts.php";
        QTest::newRow("documentation") << "HelpDocumentation"
                                       << "/contentsgrid.php";
        QTest::newRow("translate") << "HelpTranslate"
                                   << "/translate.php";
    }

    void webItems() {
        QFETCH(QString, item);
        QFETCH(QString, page);
        // The host must not hold a slash, so that it is only a host name and each page path joins
        // it directly.
        QVERIFY(!Website::host().contains(QLatin1Char('/')));
        UrlRecorder browser;
        MenuTest::item(qPrintable(item))->trigger();
        QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://" + Website::host() + page)});
    }

    // About shows the About window; while it is open, About shows that same window again.
    void about() {
        // The QPointer turns null if the window is destroyed, so a second trigger that deleted the
        // first window fails the comparison instead of leaving a dangling pointer.
        item("AppleAbout")->trigger();
        QPointer<AboutWindow> window = AboutWindow::existing();
        QVERIFY(window && window->isVisible());
        item("AppleAbout")->trigger();
        QCOMPARE(AboutWindow::existing(), window.data());
    }

    // Preferences opens a fresh sheet on the main window, showing the settings, and returns
    // while the sheet is open.
    void preferences() {
        // The update check is switched on before the sheet opens, so the check box below must show
        // the current setting rather than a default.
        PreferencesModule::checkForUpdate_ = true;
        item("ApplePreferences")->trigger();
        PreferencesWindow* sheet = PreferencesWindow::existing();
        QVERIFY(sheet && sheet->isVisible());
        // The sheet hangs on the main window instead of being a window of its own.
        QCOMPARE(sheet->parentWidget(), MainWindow::existing());
        // While the sheet is up, the main window's content is disabled, so only the sheet takes
        // input.
        QVERIFY(!MainWindow::existing()->centralWidget()->isEnabled());
        // The sheet's update check box shows checkForUpdate_ as set above.
        QVERIFY(sheet->MainCheckForUpdateContainerControl()->CheckCheckBox()->isChecked());
    }

    // Quit takes the same road as the quit event, also while the Preferences sheet is up on
    // the main window: the loop ends with 0, the main window closes and the settings are
    // written. (The offscreen platform binds no key to Quit; the keys are tried on X11.)
    void quit_data() {
        // sheet opens Preferences first. way "item" triggers the action directly, and "menu"
        // chooses it through the main window's Help menu.
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<QString>("way");
        QTest::newRow("the item") << false << "item";
        QTest::newRow("the menu bar") << false << "menu";
        QTest::newRow("the menu bar beside the Preferences sheet") << true << "menu";
    }

    void quit() {
        QFETCH(bool, sheet);
        QFETCH(QString, way);
        MainWindow* window = MainWindow::instance();
        window->show();
        // The window that must be active before quitting: the sheet when it is open, otherwise the
        // main window.
        QWidget* active = window;
        if (sheet) {
            item("ApplePreferences")->trigger();
            active = PreferencesWindow::existing();
        }
        QVERIFY(QTest::qWaitForWindowActive(active));
        // A value that only this test sets, so finding it in the file below proves the settings in
        // memory were saved during the quit.
        PreferencesModule::lastBackup_ = QStringLiteral("stamp");
        // The lambda runs inside the event loop, and the quit must end that loop with the value 0.
        QCOMPARE(runEventLoop([&] {
                     if (way == QLatin1String("item"))
                         item("AppleQuit")->trigger();
                     else
                         chooseFromMenuBar(window, "Help", "AppleQuit");
                 }),
                 0);
        QVERIFY(app_->isQuitting());
        // After Close and the release of closed windows, no main window may remain.
        app_->Close();
        releaseClosedWindows();
        QVERIFY(!MainWindow::existing());
        const QByteArray content = contentOf(config_.preferencesPath());
        // Nine line ends, one per written setting line.
        QCOMPARE(content.count('\n'), 9);
        // The leading line end makes the match a whole line of its own, not the tail of another
        // key's value.
        QVERIFY(content.contains("\nLASTBACKUP = stamp\n"));
        // Removed so that later tests do not start with this run's file.
        QFile::remove(config_.preferencesPath());
        startApp(); // one that is not quitting, for what follows
    }

    // The five commands are enabled where they can act on the focused field.
    void editEnabling_data() {
        // Rows trace the rules. "read-only, selected" gives "ca", because copy and select all need
        // no change to the text. "read-only, empty" gives "", because there is nothing to select.
        // "writable, empty clipboard" with no selection leaves only "a".
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("enabled"); // letters of the enabled commands: x c v d a

        QTest::newRow("no field focused") << false << false << "text" << true << "clip"
                                          << "";
        QTest::newRow("read-only, nothing selected") << true << true << "text" << false << "clip"
                                                     << "a";
        QTest::newRow("read-only, selected") << true << true << "text" << true << "clip"
                                             << "ca";
        QTest::newRow("read-only, empty") << true << true << "" << false << "clip"
                                          << "";
        QTest::newRow("writable, selected") << true << false << "text" << true << "clip"
                                            << "xcvda";
        QTest::newRow("writable, empty clipboard") << true << false << "text" << false << ""
                                                   << "a";
    }

    void editEnabling() {
        QFETCH(bool, focused);
        QFETCH(bool, readOnly);
        QFETCH(QString, text);
        QFETCH(bool, selectAll);
        QFETCH(QString, clipboard);
        QFETCH(QString, enabled);
        // The clipboard is set before the field takes focus, so Paste's state reflects this row's
        // clipboard.
        QApplication::clipboard()->setText(clipboard);
        QWidget window;
        // Field and button share one window, so moving focus to the button keeps the window active
        // while the field loses focus.
        auto* field = new QLineEdit(text, &window);
        field->setReadOnly(readOnly);
        auto* other = new QPushButton(&window);
        focusField(field);
        if (!focused)
            other->setFocus();
        // The selection is set after focusing, so focusing cannot change it again before the items
        // are read.
        if (selectAll)
            field->selectAll();
        else
            field->deselect();

        QString actual;
        const char* names[] = {"EditCut", "EditCopy", "EditPaste", "EditClear", "EditSelectAll"};
        // Collects the letters of the enabled items in table order; with only Copy and Select all
        // enabled this gives "ca".
        for (int i = 0; i < 5; ++i)
            if (item(names[i])->isEnabled())
                actual += QLatin1Char("xcvda"[i]);
        QCOMPARE(actual, enabled);
    }

    // The commands act on the focused field, even once the menu bar has taken the focus on
    // the way to them (Alt, F10).
    void editCommands_data() {
        // Commands run in the listed order. For example, "select all, paste" replaces "Photos"
        // with the clipboard's "before", and "select all, clear" empties the field but leaves the
        // clipboard at "before".
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<QString>("clipboardAfter");
        QTest::newRow("select all, copy from a read-only field")
            << true << QStringList{"EditSelectAll", "EditCopy"} << "Photos"
            << "Photos";
        QTest::newRow("select all, cut") << false << QStringList{"EditSelectAll", "EditCut"} << ""
                                         << "Photos";
        QTest::newRow("select all, clear keeps the clipboard")
            << false << QStringList{"EditSelectAll", "EditClear"} << ""
            << "before";
        QTest::newRow("select all, paste")
            << false << QStringList{"EditSelectAll", "EditPaste"} << "before"
            << "before";
    }

    void editCommands() {
        QFETCH(bool, readOnly);
        QFETCH(QStringList, commands);
        QFETCH(QString, fieldAfter);
        QFETCH(QString, clipboardAfter);
        // A known starting clipboard, so each row can tell whether a command wrote to it.
        QApplication::clipboard()->setText(QStringLiteral("before"));
        MainWindow* window = freshWindow();
        // The main window's own text field, as the user would edit it.
        QLineEdit* field = window->SourceTextField();
        field->setText(QStringLiteral("Photos"));
        field->setReadOnly(readOnly);
        focusField(field);
        // Starts with no selection, so the Select all command is what selects the text before
        // Copy, Cut, Clear or Paste.
        field->deselect();
        // The menu bar takes focus as Alt or F10 would give it, and the commands must still reach
        // the field that had focus before.
        window->menuBar()->setFocus(Qt::MenuBarFocusReason);
        for (const QString& command : commands) {
            QAction* action = item(qPrintable(command));
            // Each command must be enabled at the moment it is chosen, while the menu bar has
            // focus; the command's name goes into the failure message.
            QVERIFY2(action->isEnabled(), qPrintable(command));
            action->trigger();
        }
        QCOMPARE(field->text(), fieldAfter);
        QCOMPARE(QApplication::clipboard()->text(), clipboardAfter);
    }

    // Typing and selecting in a field leave the clipboard alone: it is read when it changes
    // and when the Edit menu opens.
    void clipboardIsReadOnlyWhenItCanHaveChanged() {
        // QClipboard takes ownership of the data passed to setMimeData, so this object is not
        // deleted here.
        auto* clipboard = new CountedClipboardText;
        clipboard->setText(QStringLiteral("clip"));
        QApplication::clipboard()->setMimeData(clipboard);
        QWidget window;
        auto* field = new QLineEdit(&window);
        focusField(field);
        // Reads made while the window was activated and focused are the baseline.
        const int readsBefore = clipboard->reads;
        QTest::keyClicks(field, QStringLiteral("Photos"));
        field->selectAll();
        field->deselect();
        // Typing "Photos" and changing the selection must not read the clipboard at all.
        QCOMPARE(clipboard->reads, readsBefore);
        // Paste stays enabled without a fresh read of the clipboard at this point.
        QVERIFY(item("EditPaste")->isEnabled());

        // Emitting aboutToShow stands in for opening the Edit menu, which must read the clipboard
        // at least once.
        emit Menu::instance()->Child(QStringLiteral("Edit"))->aboutToShow();
        QVERIFY(clipboard->reads > readsBefore);
    }
};

// QTEST_MAIN creates a QApplication, which the widgets, focus and clipboard in these tests need.
QTEST_MAIN(MenuTest)
#include "tst_menu.moc"
