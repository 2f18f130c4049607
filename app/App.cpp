/*
 * Implements the single application object that main() creates. The constructor registers it as
 * the process-wide instance and routes unhandled exceptions into an alert. launch runs Open, which
 * loads the preferences, checks for an update and shows the main window, and Close later closes
 * that window and saves the preferences. OpenDocument turns an opened item into the main window's
 * source, with a disk image beside it as the destination, and waits while a backup runs.
 * displayMessage shows alerts, and the menu handlers, bound by item name through _AddMenuHandler,
 * open website pages or windows.
 */
#include "app/App.h"

#include "app/ExceptionReport.h"
#include "app/Menu.h"
#include "app/Website.h"
#include "backup/MainWindow.h"
#include "platform/Bundle.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/RuntimeException.h"
#include "platform/ShowURL.h"
#include "platform/Ui.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "update/CheckForUpdateModule.h"
#include "windows/AboutWindow.h"
#include "windows/PreferencesWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <cstdio>

namespace {

// Set by the constructor and cleared by the destructor, so instance() is null before the App is
// made and after it is gone.
App* theApp = nullptr;

QString ItemNotOpenedMessage() {
    return Localization::text(
        "App.ItemNotOpenedMessage",
        QStringLiteral("The item \"%ITEM%\" cannot be opened: its path is not valid UTF-8."));
}

} // namespace

App::App() {
    // A second App would silently take over the pointer and the exception handler from the first.
    Q_ASSERT(!theApp);
    theApp = this;
    Guard::setUnhandledExceptionHandler(
        [this](const RuntimeException* exception) { UnhandledException(exception); });
}

App::~App() {
    // The installed handler captures this, so an empty handler replaces it before the object goes.
    Guard::setUnhandledExceptionHandler({});
    theApp = nullptr;
}

App* App::instance() {
    return theApp;
}

void App::Open() {
    PreferencesModule::loadPreferences();
    CheckForUpdateModule::checkForUpdate();
    MainWindow::instance()->show();
}

void App::launch() {
    Guard::guarded([this] { Open(); });
    // A separate guarded call, so an exception thrown inside Open is reported and the window is
    // still shown.
    Guard::guarded([] { MainWindow::instance()->show(); });
}

void App::Close() {
    MainWindow::instance()->close();
    PreferencesModule::savePreferences();
}

void App::OpenDocument(const std::optional<FolderItem>& item) {
    // A running backup keeps its source and destination: the item is taken once the run's end
    // has been handled.
    if (MainWindow* window = MainWindow::existing(); window && window->isBackingUp()) {
        // The item is captured by value; the deferred call repeats every check, and it finds no
        // backup running because backupEnded clears the flag before it runs the waiting changes.
        window->whenBackupEnds([this, item] { OpenDocument(item); });
        return;
    }
    if (!item || !item->exists())
        return;
    // A folder is its own source, and a file gives its parent: opening "/a/Docs/note.txt" makes
    // "/a/Docs" the source. A file with no parent stays the item itself.
    const FolderItem source = item->isFolder() ? *item : item->parent().value_or(*item);
    // The settings and the tool's command line name the source and its image as text, which a
    // path that is not UTF-8 has none of. Only the source folder's path counts: an opened
    // file's own name is used nowhere.
    if (!PathText::isUtf8(source.path().native())) {
        // The message names the item that was opened, with its path made readable, even when only
        // the source's path failed the check.
        displayMessage(Localization::replacePlaceholder(ItemNotOpenedMessage(), u"%ITEM%",
                                                        PathText::readable(item->path().native())));
        return;
    }
    const std::optional<FolderItem> sourceParent = source.parent();
    // The image is written next to the source, so a source with no existing parent is dropped
    // without a message.
    if (!sourceParent || !sourceParent->exists())
        return;
    const FolderItem destination =
        sourceParent->child(source.name() + QLatin1Char('.') + FileTypes::DiskImage().extensions);
    MainWindow* window = MainWindow::instance();
    window->assignSource(source);
    window->assignDestination(destination);
}

bool App::HandleAppleEvent(const QString& eventClass, const QString& eventId) {
    if (eventClass == QLatin1String("aevt") && eventId == QLatin1String("quit")) {
        // Set before quitApplication, so any message raised while quitting goes to standard error
        // instead of an alert.
        quitAskedBySystem_ = true;
        quitApplication();
        return true;
    }
    // Any other event is left unhandled for the caller.
    return false;
}

bool App::UnhandledException(const RuntimeException* exception) {
    displayMessage(buildExceptionReport(exception));
    return true;
}

void App::displayMessage(const QString& text) {
    // The system that asked to quit does not wait for a click, and the session may already be
    // gone: what is left to say is written where a log keeps it, and the quit goes on.
    if (quitAskedBySystem_) {
        // One line in the locale's encoding, flushed at once so that it is written even if the
        // process ends right after.
        const QByteArray line = (text + QLatin1Char('\n')).toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    makeFrontmost();
    Ui::current().beep();
    Ui::current().showAlert(text);
}

void App::quitApplication() {
    isQuitting_ = true;
    // The flag is set first, so code that runs while the loop winds down can ask isQuitting().
    // exit(0) only makes exec() return 0, and main then runs Close.
    QCoreApplication::exit(0);
}

void App::makeFrontmost() {
    Ui::current().bringToFront();
}

QString App::getName() {
    FolderItem bundle = Bundle::executableFile();
    // Goes three levels up from the executable, as in Name.app/Contents/MacOS/executable, to reach
    // the bundle folder. A shorter path stops at its top, because value_or keeps the item.
    for (int level = 0; level < 3; ++level)
        bundle = bundle.parent().value_or(bundle);
    return nameOfBundle(bundle.name());
}

QString App::nameOfBundle(const QString& bundleFolderName) {
    QString name = bundleFolderName;
    // Only the first match is removed: "Sample.app" gives "Sample", and "Sample.app.app" gives
    // "Sample.app".
    const qsizetype suffix = name.indexOf(QLatin1String(".app"));
    if (suffix >= 0)
        name.remove(suffix, 4);
    return name;
}

QString App::version() {
    // With the constants 8 and 0 this gives "8.0".
    return QStringLiteral("%1.%2").arg(MajorVersion).arg(MinorVersion);
}

// Menu handlers ---------------------------------------------------------------------------------

bool App::_HelpDocumentation_Action() {
    // The page path is appended to the bare host.
    ShowURL(Website::address(QStringLiteral("/contentsgrid.php")));
    return true;
}

bool App::_AppleAbout_Action() {
    AboutWindow::instance()->show();
    return true;
}

bool App::_HelpTranslate_Action() {
    ShowURL(Website::address(QStringLiteral("/translate.php")));
    return true;
}

bool App::_AppleQuit_Action() {
    quitApplication();
    return true;
}

bool App::_HelpWebsite_Action() {
    ShowURL(Website::address());
    return true;
}

bool App::_HelpContact_Action() {
    ShowURL(Website::address(QStringLiteral("/contacts.php")));
    return true;
}

bool App::_ApplePreferences_Action() {
    PreferencesWindow* sheet = PreferencesWindow::instance();
    // The Preferences sheet is shown modal within the main window, which is created if it does not
    // exist yet.
    sheet->ShowModalWithin(MainWindow::instance());
    return true;
}

void App::setMenuBar(Menu* menu) {
    menuBar_ = menu;
    // Parenting the menu to the App makes the App own it. menuBar_ is a QPointer, so it reads null
    // if the menu is deleted first.
    menu->setParent(this);
}

Menu* App::MenuBar() const {
    return menuBar_;
}

void App::_AddMenuHandler(const QString& itemName, std::function<bool()> handler) {
    // A missing menu bar or a wrong item name throws, so a bad binding fails at start-up and no
    // item is left without a handler.
    QAction* item = menuBar_ ? menuBar_->item(itemName) : nullptr;
    if (!item)
        throw RuntimeException(QStringLiteral("No menu item \"%1\" to bind.").arg(itemName));
    // The handler's result is discarded. The connection is guarded and tied to this, so it ends
    // when the App is destroyed.
    Guard::connect(item, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
}
