#include "app/App.h"
#include "app/DocumentArguments.h"
#include "app/Menu.h"
#include "platform/Bundle.h"
#include "platform/Guard.h"
#include "platform/HomeFolder.h"
#include "platform/Localization.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "settings/FileTypes.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <utility>

int main(int argc, char* argv[]) {
    HomeFolder::settleEnvironment();
    QApplication application(argc, argv);
    // Closing the main window is turned into a quit by the window itself; App::Close must still
    // run after the event loop, so the loop may not end on its own when the window goes.
    QApplication::setQuitOnLastWindowClosed(false);
    // A window without a title of its own (the sheets, the alerts) is named in the window
    // manager's title bar after the program, not after its executable file.
    QGuiApplication::setApplicationDisplayName(App::getName());

    // The items to open, from the arguments as bytes: a name need not be valid UTF-8, and Qt's
    // text of it would lose it.
    QList<QByteArray> arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QByteArray(argv[index]));
    const QStringList documents = documentPaths(arguments);
    // A launch while the program runs hands its items over and ends: one window, one writer of
    // the preferences file.
    SingleInstance singleInstance(App::getName());
    switch (singleInstance.start(documents)) {
    case SingleInstance::Role::HandedOff:
        return 0;
    case SingleInstance::Role::Unanswered:
        std::fputs("Folder Backup is running but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Role::Primary:
        if (!singleInstance.isListening())
            std::fprintf(stderr,
                         "Folder Backup cannot take over later launches, which will run as copies "
                         "of their own: %s\n",
                         qPrintable(singleInstance.errorString()));
        break;
    }

    FileTypes::_Initialize();
    App app;
    int status = 1;
    Guard::guarded([&] {
        Localization::loadTranslations(
            Bundle::resourcesFolder().child(QStringLiteral("translations")).nativePath());
        // The menu texts are looked up once, in the language just loaded.
        app.setMenuBar(Menu::instance());
        _ApplicationAddMenuHandlers();
        auto* quitSignals = new QuitSignals(&app);
        Guard::connect(quitSignals, &QuitSignals::quitRequested, &app, [&app] {
            app.HandleAppleEvent(QStringLiteral("aevt"), QStringLiteral("quit"));
        });

        // Items named on the command line or handed over by a later launch are opened with the
        // application, after the launch has loaded the settings that would otherwise replace
        // them; until then they wait.
        auto openDocuments = [&app](const QStringList& paths) {
            for (const QString& path : paths)
                Guard::guarded([&] { app.OpenDocument(documentItem(path)); });
        };
        bool launched = false;
        QStringList waiting = documents;
        QTimer::singleShot(0, &app, [&] {
            Guard::guarded([&] {
                app.launch();
                launched = true;
                openDocuments(std::exchange(waiting, {}));
            });
        });
        Guard::connect(&singleInstance, &SingleInstance::pathsReceived, &app,
                       [&](const QStringList& paths) {
                           if (!launched) {
                               waiting += paths;
                               return;
                           }
                           app.makeFrontmost();
                           openDocuments(paths);
                       });
        status = QApplication::exec();
        singleInstance.stop();
        Guard::guarded([&app] { app.Close(); });
    });
    return status;
}
