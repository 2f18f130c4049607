#pragma once

#include "platform/FolderItem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class Menu;
class RuntimeException;

// The application object: receives the application-wide events and offers the operations that
// every window and module uses. Exactly one exists per process, made by main().
class App : public QObject {
    Q_OBJECT
public:
    static constexpr int MajorVersion = 8;
    static constexpr int MinorVersion = 0;

    App();
    ~App() override;

    // The single application object (the accessor every caller goes through).
    static App* instance();

    // Events.
    void Open();
    void Close();
    void OpenDocument(const std::optional<FolderItem>& item);
    bool HandleAppleEvent(const QString& eventClass, const QString& eventId);
    bool UnhandledException(const RuntimeException* exception);

    // Menu handlers; each answers true, "handled".
    bool _HelpDocumentation_Action();
    bool _AppleAbout_Action();
    bool _HelpTranslate_Action();
    bool _AppleQuit_Action();
    bool _HelpWebsite_Action();
    bool _HelpContact_Action();
    bool _ApplePreferences_Action();

    // The application's menu bar, which the application object keeps for the rest of the run.
    void setMenuBar(Menu* menu);
    Menu* MenuBar() const;
    // Runs the handler, guarded, whenever the menu item of that name is chosen.
    void _AddMenuHandler(const QString& itemName, std::function<bool()> handler);

    // A modal alert; once the system has asked to quit, a line on standard error instead.
    void displayMessage(const QString& text);
    void quitApplication();
    bool isQuitting() const { return isQuitting_; }
    void makeFrontmost();

    // The bundle folder's name without its first ".app": "Folder Backup". Safe on any thread.
    static QString getName();
    // The rule behind getName: the bundle folder's name with the first ".app" taken out.
    static QString nameOfBundle(const QString& bundleFolderName);
    // Major and minor version as shown and compared everywhere: "8.0".
    static QString version();

    // Runs Open and, should it fail, still shows the main window after the report: there is
    // no application menu on Linux to quit from when no window is open.
    void launch();

private:
    bool isQuitting_ = false;
    // The system asked to quit (log-out, shut-down): nobody may be left to dismiss an alert.
    bool quitAskedBySystem_ = false;
    QPointer<Menu> menuBar_;
};
