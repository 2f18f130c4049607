#include "app/App.h"
#include "platform/Bundle.h"
#include "platform/Guard.h"
#include "platform/Localization.h"
#include "platform/QuitSignals.h"
#include "settings/FileTypes.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Closing the main window is turned into a quit by the window itself; App::Close must still
    // run after the event loop, so the loop may not end on its own when the window goes.
    QApplication::setQuitOnLastWindowClosed(false);

    FileTypes::_Initialize();
    App app;
    int status = 1;
    Guard::guarded([&] {
        Localization::loadTranslations(
            Bundle::resourcesFolder().child(QStringLiteral("translations")).nativePath());
        auto* quitSignals = new QuitSignals(&app);
        Guard::connect(quitSignals, &QuitSignals::quitRequested, &app, [&app] {
            app.HandleAppleEvent(QStringLiteral("aevt"), QStringLiteral("quit"));
        });

        // Items named on the command line are opened with the application, after the launch
        // has loaded the settings that they would otherwise be overwritten by.
        QStringList documents;
        for (const QString& path : application.arguments().mid(1))
            documents.append(QFileInfo(path).absoluteFilePath());
        QTimer::singleShot(0, &app, [&app, documents] {
            app.launch();
            for (const QString& path : documents)
                Guard::guarded([&] { app.OpenDocument(FolderItem::fromNativePath(path)); });
        });
        status = QApplication::exec();
        Guard::guarded([&app] { app.Close(); });
    });
    return status;
}
