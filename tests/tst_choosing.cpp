// Choosing the source and the destination through the main window's real controls: the two
// dialogs, drops on the two buttons, the fields at opening and items opened with the program.
// Every item lives below a folder whose name holds blanks, quotes, a dollar sign, backquotes, a
// backslash, non-ASCII letters and a line break, so none of them may be lost on the way.
#include "app/App.h"
#include "backup/FileDropButton.h"
#include "backup/MainWindow.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"
#include "support/WindowFixture.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <optional>

namespace {

// Every fixture path goes through this folder name, so each expected path and each shown text also
// carries the blanks, quotes, backslash, non-ASCII letters and the line break. Where the
// destination field shows a parent folder's name, it is this name, as in the base + "/Backup.dmg"
// rows.
const QString oddName = QStringLiteral("odd $HOME `id` 'single' \"double\" back\\slash "
                                       "\u00fcnic\u00f8de\nsecond line");
// Marks a row's expected setting as "whatever it was before".
const QString unchanged = QStringLiteral("<unchanged>");

// A regular file directly in the root folder, when the system has one.
std::optional<QString> fileInTheRoot() {
    // Hidden entries are listed too, so a root folder that holds only dot files still yields a
    // candidate. isFile() follows links, so the isSymLink() check is what keeps a link to a file
    // out.
    const QFileInfoList entries = QDir::root().entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries)
        if (entry.isFile() && !entry.isSymLink())
            return entry.absoluteFilePath();
    // With no plain file in the root folder, openedWithTheProgram_data simply leaves its "file in
    // the root folder" row out.
    return std::nullopt;
}

// Selects which FileDropButton a drops row sends its drag entry and drop to.
enum class Button { Source, Destination };

} // namespace

// Both declarations are needed so that QTest::addColumn and QFETCH can carry a Button and an
// optional answer through the data tables.
Q_DECLARE_METATYPE(Button)
Q_DECLARE_METATYPE(std::optional<QString>)

class ChoosingTest : public QObject {
    Q_OBJECT

private slots:
    // Builds the fixture tree once for every test function; each path comes from at(), so all of
    // it lies inside the odd folder name. "nowhere", "Gone" and "previous.dmg" are never created,
    // and rows rely on their absence.
    void initTestCase() {
        FileTypes::_Initialize();
        app_ = std::make_unique<App>();
        QVERIFY(temp_.isValid());
        root_ = temp_.filePath(oddName);
        QVERIFY(QDir().mkpath(at("Photos")));
        QVERIFY(QDir().mkpath(at("Target")));
        writeFile(at("Photos/readme.txt"), QByteArray());
        writeFile(at("notes.txt"), QByteArray());
        writeFile(at("old.dmg"), QByteArray());
        // A link to Photos, used by rows that expect the link to be resolved to Photos. If links
        // cannot be made, the QVERIFY stops the whole test case.
        QVERIFY(QFile::link(at("Photos"), at("link-to-Photos")));
        // The target "nowhere" does not exist, so this link dangles. Rows use it to tell a missing
        // item from a name that is only a link.
        QVERIFY(QFile::link(at("nowhere"), at("dangling")));
    }

    // Runs before every data row. The row starts from a fresh window and fresh settings holding
    // the pair Target and previous.dmg, and every "unchanged" expectation compares against that
    // pair.
    void init() {
        resetFields();
        // Something chosen before, so that a refused choice shows as no change.
        window_->assignSource(FolderItem::fromNativePath(at("Target")));
        window_->assignDestination(FolderItem::fromNativePath(at("previous.dmg")));
        // A destination that already names a .dmg file is stored as given, with no name added.
        QCOMPARE(PreferencesModule::destination_, at("previous.dmg"));
        // The two assignments above use paths with a line break, which raise alerts of their own.
        // They are dropped so that a row compares only the messages its own choice causes.
        ui_.alerts.clear();
    }
    // Deleting through existing() also reaches a window made by OpenDocument. window_ is a
    // QPointer, so it turns null rather than dangling.
    void cleanup() {
        delete MainWindow::existing();
        ui_.alerts.clear();
        // Answers left unconsumed by a failing or skipping row must not feed a dialog in the next
        // row.
        ui_.folderAnswers.clear();
        ui_.saveAnswers.clear();
        // Cleared so that saveDialogProposesTheSourceName finds exactly the one dialog its own
        // click opened.
        ui_.saveDialogs.clear();
    }

    // "answer" is what the folder dialog returns, with nullopt standing for cancel. "source" is
    // the stored path expected afterwards, and "shown" is the field's text.
    void folderChooser_data() {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");

        QTest::newRow("folder") << std::optional(at("Photos")) << at("Photos") << "Photos";
        // A file answer selects its containing folder: readme.txt gives Photos.
        QTest::newRow("a file stands for its folder")
            << std::optional(at("Photos/readme.txt")) << at("Photos") << "Photos";
        QTest::newRow("a link is followed")
            << std::optional(at("link-to-Photos")) << at("Photos") << "Photos";
        // For the root folder the field shows "/" itself, since it has no name of its own.
        QTest::newRow("the root folder") << std::optional(QStringLiteral("/")) << "/"
                                         << "/";
        // A refused answer leaves the source from init(), so the field still shows "Target".
        QTest::newRow("missing") << std::optional(at("nowhere")) << unchanged << "Target";
        QTest::newRow("dangling link") << std::optional(at("dangling")) << unchanged << "Target";
        QTest::newRow("cancelled") << std::optional<QString>() << unchanged << "Target";
    }
    void folderChooser() {
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, source);
        QFETCH(QString, shown);
        ui_.folderAnswers.push_back(answer);
        // The click must open the folder dialog exactly once. The QVERIFY below proves the single
        // queued answer was consumed.
        QTest::mouseClick(window_->SourceBevelButton(), Qt::LeftButton);
        QVERIFY(ui_.folderAnswers.empty());

        const QString expected = source == unchanged ? at("Target") : source;
        QCOMPARE(PreferencesModule::source_, expected);
        QCOMPARE(window_->SourceTextField()->text(), shown);
        // The field's text shows only the folder's name, while its tooltip carries the full stored
        // path.
        QCOMPARE(window_->SourceTextField()->toolTip(), expected);
        // The destination is not touched by a new source.
        QCOMPARE(PreferencesModule::destination_, at("previous.dmg"));
    }

    // "source" is picked through the chooser first, with an empty value meaning a first-launch
    // state. "stored" is the resulting destination setting, and "shown" is the field text: the
    // parent folder's name, a slash and the file name.
    void saveDialog_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");

        const QString base = oddName;
        auto answer = [this](const char* path) { return std::optional(at(path)); };
        // Answering a folder places an image inside it, named after the source folder: Target plus
        // Photos gives Target/Photos.dmg. With no source, only ".dmg" is left.
        QTest::newRow("folder: the source's name")
            << at("Photos") << answer("Target") << at("Target/Photos.dmg") << "Target/Photos.dmg";
        QTest::newRow("folder, no source: only the extension")
            << "" << answer("Target") << at("Target/.dmg") << "Target/.dmg";
        // The extension test is a case-sensitive check for a trailing "dmg". Backup becomes
        // Backup.dmg, while Backupdmg and Backup.dmg stay as they are. notes.txt becomes
        // notes.txt.dmg, and Backup.DMG becomes Backup.DMG.dmg.
        QTest::newRow("Backup gets the extension")
            << at("Photos") << answer("Backup") << at("Backup.dmg") << base + "/Backup.dmg";
        QTest::newRow("Backup.dmg as it is")
            << at("Photos") << answer("Backup.dmg") << at("Backup.dmg") << base + "/Backup.dmg";
        QTest::newRow("Backupdmg as it is")
            << at("Photos") << answer("Backupdmg") << at("Backupdmg") << base + "/Backupdmg";
        QTest::newRow("notes.txt becomes notes.txt.dmg")
            << at("Photos") << answer("notes.txt") << at("notes.txt.dmg")
            << base + "/notes.txt.dmg";
        QTest::newRow("letter case counts") << at("Photos") << answer("Backup.DMG")
                                            << at("Backup.DMG.dmg") << base + "/Backup.DMG.dmg";
        QTest::newRow("an existing image is kept")
            << at("Photos") << answer("old.dmg") << at("old.dmg") << base + "/old.dmg";
        // The dangling link counts as a plain name, not an existing image, so it gets the
        // extension.
        QTest::newRow("a dangling link is only a name")
            << at("Photos") << answer("dangling") << at("dangling.dmg") << base + "/dangling.dmg";
        // An image directly in the root folder is shown with its full path, since the parent has
        // no name.
        QTest::newRow("an image in the root folder")
            << at("Photos") << std::optional(QStringLiteral("/fb-choosing-test.dmg"))
            << "/fb-choosing-test.dmg"
            << "/fb-choosing-test.dmg";
        // An answer inside a folder that does not exist, or the root folder itself, is refused, so
        // previous.dmg remains.
        QTest::newRow("folder gone")
            << at("Photos") << answer("Gone/Backup.dmg") << unchanged << base + "/previous.dmg";
        QTest::newRow("the root folder itself")
            << at("Photos") << std::optional(QStringLiteral("/")) << unchanged
            << base + "/previous.dmg";
        QTest::newRow("cancelled")
            << at("Photos") << std::optional<QString>() << unchanged << base + "/previous.dmg";
    }
    void saveDialog() {
        QFETCH(QString, source);
        QFETCH(std::optional<QString>, answer);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // A nullopt is queued when there is no source, but no chooser is opened then; cleanup
        // clears that leftover answer.
        ui_.folderAnswers.push_back(source.isEmpty() ? std::nullopt : std::optional(source));
        if (source.isEmpty())
            resetFields();
        else
            QTest::mouseClick(window_->SourceBevelButton(), Qt::LeftButton);

        ui_.saveAnswers.push_back(answer);
        // With a source picked, the queued save answer is consumed by this click, which the next
        // line checks.
        QTest::mouseClick(window_->DestinationBevelButton(), Qt::LeftButton);
        QVERIFY(ui_.saveAnswers.empty());

        const QString expected = stored == unchanged ? at("previous.dmg") : stored;
        QCOMPARE(PreferencesModule::destination_, expected);
        QCOMPARE(window_->DestinationTextField()->text(), shown);
        QCOMPARE(window_->DestinationTextField()->toolTip(), expected);
    }

    // "dialog" is the save dialog as RecordingUi records it: a '|'-joined string whose last part
    // is the proposed file name.
    void saveDialogProposesTheSourceName_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("a source") << at("Photos") << "Disk Image|dmg|Photos.dmg";
        QTest::newRow("no source") << ""
                                   << "Disk Image|dmg|.dmg";
        // A root folder source proposes only ".dmg", just as having no source does.
        QTest::newRow("the root folder") << "/"
                                         << "Disk Image|dmg|.dmg";
    }
    void saveDialogProposesTheSourceName() {
        QFETCH(QString, source);
        QFETCH(QString, dialog);
        if (source.isEmpty())
            resetFields();
        else
            window_->assignSource(FolderItem::fromNativePath(source));
        QTest::mouseClick(window_->DestinationBevelButton(), Qt::LeftButton);
        // Comparing with a one-item list also proves that exactly one save dialog was opened.
        QCOMPARE(ui_.saveDialogs, QStringList{dialog});
    }

    // The image name is fixed when the destination is assigned, from the source at that moment.
    // Photos with Target gives Target/Photos.dmg, and switching the source to Target keeps that
    // name. Assigning Target again then gives Target/Target.dmg.
    void aNewSourceNamesOnlyLaterImages() {
        window_->assignSource(FolderItem::fromNativePath(at("Photos")));
        window_->assignDestination(FolderItem::fromNativePath(at("Target")));
        QCOMPARE(PreferencesModule::destination_, at("Target/Photos.dmg"));

        window_->assignSource(FolderItem::fromNativePath(at("Target")));
        QCOMPARE(PreferencesModule::destination_, at("Target/Photos.dmg"));
        window_->assignDestination(FolderItem::fromNativePath(at("Target")));
        QCOMPARE(PreferencesModule::destination_, at("Target/Target.dmg"));
    }

    // An empty URL list makes drops() build a text drop instead of a URL drop. "source" and
    // "destination" are the expected settings, with "unchanged" meaning init()'s pair.
    void drops_data() {
        QTest::addColumn<Button>("button");
        QTest::addColumn<QList<QUrl>>("urls"); // none: a text drop
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");

        const auto src = Button::Source;
        const auto dst = Button::Destination;
        auto file = [this](const char* path) { return QUrl::fromLocalFile(at(path)); };
        using Urls = QList<QUrl>;
        const QString keep = unchanged;
        QTest::newRow("folder on source") << src << Urls{file("Photos")} << at("Photos") << keep;
        QTest::newRow("file on source")
            << src << Urls{file("Photos/readme.txt")} << at("Photos") << keep;
        // Only the first URL is used, so Target after Photos is ignored.
        QTest::newRow("only the first item counts")
            << src << Urls{file("Photos"), file("Target")} << at("Photos") << keep;
        // On the source, a dangling link is refused outright. On the destination it becomes a new
        // image name, dangling.dmg.
        QTest::newRow("dangling link on source") << src << Urls{file("dangling")} << keep << keep;
        QTest::newRow("text on source") << src << Urls{} << keep << keep;
        QTest::newRow("web address on source")
            << src << Urls{QUrl("https://example.org/Photos")} << keep << keep;
        // A folder dropped on the destination receives an image named after the current source,
        // which init() set to Target: Photos/Target.dmg.
        QTest::newRow("folder on destination")
            << dst << Urls{file("Photos")} << keep << at("Photos/Target.dmg");
        QTest::newRow("file on destination")
            << dst << Urls{file("notes.txt")} << keep << at("notes.txt.dmg");
        QTest::newRow("dangling link on destination")
            << dst << Urls{file("dangling")} << keep << at("dangling.dmg");
        QTest::newRow("text on destination") << dst << Urls{} << keep << keep;
    }
    void drops() {
        QFETCH(Button, button);
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, source);
        QFETCH(QString, destination);

        // The text drop carries a real folder path, so a refusal shows that text is never read as
        // a path.
        QMimeData data;
        if (urls.isEmpty())
            data.setText(at("Photos"));
        else
            data.setUrls(urls);
        FileDropButton* target = button == Button::Source ? window_->SourceBevelButton()
                                                          : window_->DestinationBevelButton();
        // As a real drag does: the drop reaches only a button that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // The entry is accepted only when the first URL is a local file. Text and the web address
        // are refused here, while the dangling link still passes and is refused at the drop.
        QCoreApplication::sendEvent(target, &enter);
        QCOMPARE(enter.isAccepted(), !urls.isEmpty() && urls.first().isLocalFile());
        // The drop is sent whatever the entry's answer. Rows whose entry was refused therefore
        // also check that the drop itself changes neither setting.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);

        QCOMPARE(PreferencesModule::source_, source == unchanged ? at("Target") : source);
        QCOMPARE(PreferencesModule::destination_,
                 destination == unchanged ? at("previous.dmg") : destination);
        // After every drop, accepted or not, both tooltips must still match the stored settings.
        QCOMPARE(window_->SourceTextField()->toolTip(), PreferencesModule::source_);
        QCOMPARE(window_->DestinationTextField()->toolTip(), PreferencesModule::destination_);
    }

    // The stored paths are written before the window is built. The four expected columns give each
    // field's text and tooltip at opening.
    void fieldsAtOpening_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("sourceShown");
        QTest::addColumn<QString>("sourceTip");
        QTest::addColumn<QString>("destinationShown");
        QTest::addColumn<QString>("destinationTip");

        QTest::newRow("nothing stored") << ""
                                        << ""
                                        << ""
                                        << ""
                                        << ""
                                        << "";
        // An image that does not exist yet is still shown, as long as its folder exists.
        QTest::newRow("image missing, folder there")
            << at("Photos") << at("Target/Photos.dmg") << "Photos" << at("Photos")
            << "Target/Photos.dmg" << at("Target/Photos.dmg");
        // A missing source or a missing destination folder leaves the field empty, both text and
        // tooltip.
        QTest::newRow("source gone, destination folder gone")
            << at("nowhere") << at("Gone/Photos.dmg") << ""
            << ""
            << ""
            << "";
        // No folder test at opening: "Back up" says why a file cannot be the source.
        QTest::newRow("source now a file") << at("notes.txt") << ""
                                           << "notes.txt" << at("notes.txt") << ""
                                           << "";
        QTest::newRow("source through a link") << at("link-to-Photos") << ""
                                               << "Photos" << at("Photos") << ""
                                               << "";
        QTest::newRow("image in the root folder") << ""
                                                  << "/fb-choosing-test.dmg"
                                                  << ""
                                                  << ""
                                                  << "/fb-choosing-test.dmg"
                                                  << "/fb-choosing-test.dmg";
        // A destination of "/" is not shown at all.
        QTest::newRow("destination is the root folder") << ""
                                                        << "/"
                                                        << ""
                                                        << ""
                                                        << ""
                                                        << "";
    }
    void fieldsAtOpening() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        PreferencesModule::source_ = source;
        PreferencesModule::destination_ = destination;
        // The window is built after the settings are written, because the fields are filled at
        // opening.
        MainWindow* window = freshWindow();

        QTEST(window->SourceTextField()->text(), "sourceShown");
        QTEST(window->SourceTextField()->toolTip(), "sourceTip");
        QTEST(window->DestinationTextField()->text(), "destinationShown");
        QTEST(window->DestinationTextField()->toolTip(), "destinationTip");
        // Opening only shows: the stored paths stay as they were.
        QCOMPARE(PreferencesModule::source_, source);
        QCOMPARE(PreferencesModule::destination_, destination);
    }

    // Opening an item sets the source to its folder and the destination to an image named after it
    // in that folder's parent. Photos inside root_ gives root_/Photos.dmg, and /usr gives
    // /usr.dmg.
    void openedWithTheProgram_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QString>("shown");

        QTest::newRow("folder") << at("Photos") << at("Photos") << at("Photos.dmg")
                                << oddName + "/Photos.dmg";
        QTest::newRow("file: its folder") << at("Photos/readme.txt") << at("Photos")
                                          << at("Photos.dmg") << oddName + "/Photos.dmg";
        QTest::newRow("through a link")
            << at("link-to-Photos") << at("Photos") << at("Photos.dmg") << oddName + "/Photos.dmg";
        // A missing item, the root folder, or a file whose folder is the root folder is refused,
        // and both settings stay.
        QTest::newRow("missing") << at("nowhere") << unchanged << unchanged
                                 << oddName + "/previous.dmg";
        QTest::newRow("the root folder")
            << "/" << unchanged << unchanged << oddName + "/previous.dmg";
        QTest::newRow("folder in the root folder") << "/usr"
                                                   << "/usr"
                                                   << "/usr.dmg"
                                                   << "/usr.dmg";
        // The row exists only where fileInTheRoot finds a plain file.
        if (const std::optional<QString> file = fileInTheRoot())
            QTest::newRow("file in the root folder")
                << *file << unchanged << unchanged << oddName + "/previous.dmg";
    }
    void openedWithTheProgram() {
        QFETCH(QString, item);
        QFETCH(QString, source);
        QFETCH(QString, destination);
        // The item goes through the application object, not the window, as an item opened with the
        // program would.
        App::instance()->OpenDocument(FolderItem::fromNativePath(item));

        QCOMPARE(PreferencesModule::source_, source == unchanged ? at("Target") : source);
        QCOMPARE(PreferencesModule::destination_,
                 destination == unchanged ? at("previous.dmg") : destination);
        QTEST(window_->DestinationTextField()->text(), "shown");
    }

    // OpenDocument must create a main window when none exists and then fill it. cleanup later
    // deletes that new window through existing().
    void openedBeforeTheWindowExists() {
        delete MainWindow::existing();
        App::instance()->OpenDocument(FolderItem::fromNativePath(at("Photos")));
        QVERIFY(MainWindow::existing());
        QCOMPARE(MainWindow::existing()->SourceTextField()->text(), QStringLiteral("Photos"));
        QCOMPARE(PreferencesModule::destination_, at("Photos.dmg"));
    }

    // A path with a line break can be chosen and backed up, but the preferences file cannot keep
    // it; the user is told so when choosing it, whichever way. A path without one says nothing.
    void aPathTheSettingsCannotKeepIsSaidToBe_data() {
        // "way" selects how the choice is made, and "lineBreak" selects a path under root_, which
        // contains a line break. "sides" lists the messages expected, so plain rows expect none.
        // Each way gets one row of each kind.
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("lineBreak");
        QTest::addColumn<QStringList>("sides"); // what the messages name, in order
        for (const bool lineBreak : {true, false}) {
            const char* kind = lineBreak ? "line break" : "plain";
            const QStringList source{QStringLiteral("source")};
            const QStringList destination{QStringLiteral("destination")};
            const QStringList both = source + destination;
            auto row = [&](const char* way, const QStringList& sides) {
                QTest::addRow("%s, %s", way, kind)
                    << way << lineBreak << (lineBreak ? sides : QStringList());
            };
            row("chooser", source);
            row("save dialog", destination);
            row("drop on source", source);
            row("drop on destination", destination);
            // Opening a folder chooses both sides, so two messages are expected, source first.
            row("opened with the program", both);
        }
    }
    void aPathTheSettingsCannotKeepIsSaidToBe() {
        QFETCH(QString, way);
        QFETCH(bool, lineBreak);
        QFETCH(QStringList, sides);
        // The plain folder lies in a second temporary folder, outside the odd name; it is removed
        // when this row ends.
        QTemporaryDir plain;
        const QString folder =
            lineBreak ? at("Photos") : makeFolder(plain.filePath(QStringLiteral("Photos")));
        // Folder plus ".dmg" is the destination that opening the folder produces. The save dialog
        // keeps it as is, since it already ends in dmg.
        const QString image = folder + QStringLiteral(".dmg");
        if (way == QLatin1String("chooser")) {
            ui_.folderAnswers.push_back(folder);
            QTest::mouseClick(window_->SourceBevelButton(), Qt::LeftButton);
        } else if (way == QLatin1String("save dialog")) {
            ui_.saveAnswers.push_back(image);
            QTest::mouseClick(window_->DestinationBevelButton(), Qt::LeftButton);
        } else if (way == QLatin1String("drop on source"))
            window_->SourceBevelButton_DropObject(FolderItem::fromNativePath(folder));
        else if (way == QLatin1String("drop on destination"))
            window_->DestinationBevelButton_DropObject(FolderItem::fromNativePath(image));
        else
            App::instance()->OpenDocument(FolderItem::fromNativePath(folder));

        // Each message quotes the full path, line break included, in the order of "sides".
        QStringList expected;
        for (const QString& side : sides)
            expected.append(side == QLatin1String("source")
                                ? QStringLiteral("The source \"%1\" can be backed up, but it "
                                                 "will not be remembered after quitting: the "
                                                 "preferences file cannot keep a path with a "
                                                 "line break.")
                                      .arg(folder)
                                : QStringLiteral("The destination \"%1\" can be backed up to, "
                                                 "but it will not be remembered after quitting: "
                                                 "the preferences file cannot keep a path with "
                                                 "a line break.")
                                      .arg(image));
        // The exact list comparison also fails on any extra alert.
        QCOMPARE(ui_.alerts, expected);
        // The choice is taken all the same.
        const bool choosesSource = way == QLatin1String("chooser") ||
                                   way == QLatin1String("drop on source") ||
                                   way == QLatin1String("opened with the program");
        // Dialog and drop ways choose one side only. Opening chooses both, which is why its
        // destination is checked as well.
        const bool choosesDestination = !choosesSource || way.startsWith(QLatin1String("opened"));
        if (choosesSource)
            QCOMPARE(PreferencesModule::source_, folder);
        if (choosesDestination)
            QCOMPARE(PreferencesModule::destination_, image);
    }

    // The last-backup stamp tells when the program last backed up successfully: no choice of
    // source or destination changes it, on screen or in the settings, however it is made, so
    // switching to another pair and back still shows the date.
    void choosingKeepsTheStamp_data() {
        // "way" selects chooser, save dialog, drop on the source, or opening with the program.
        // "item" is what that way receives, including one refused answer.
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("item");
        QTest::newRow("a new source chosen") << "chooser" << at("Photos");
        QTest::newRow("the same source chosen again") << "chooser" << at("Target");
        QTest::newRow("a source refused") << "chooser" << at("nowhere");
        QTest::newRow("a new image saved") << "save" << at("other.dmg");
        QTest::newRow("a folder dropped on the source") << "drop" << at("Photos");
        QTest::newRow("a folder opened with the program") << "open" << at("Photos");
    }
    void choosingKeepsTheStamp() {
        QFETCH(QString, way);
        QFETCH(QString, item);
        const QString stamp = QStringLiteral("5/3/2024 9:7:3");
        // The stamp is set before the window is rebuilt, so the label shows it from opening on.
        PreferencesModule::lastBackup_ = stamp;
        window_ = freshWindow();
        window_->show();
        // The pair from init() is saved here so the row can switch back to it at the end.
        const QString source = PreferencesModule::source_;
        const QString destination = PreferencesModule::destination_;
        if (way == QLatin1String("chooser")) {
            ui_.folderAnswers.push_back(item);
            QTest::mouseClick(window_->SourceBevelButton(), Qt::LeftButton);
        } else if (way == QLatin1String("save")) {
            ui_.saveAnswers.push_back(item);
            QTest::mouseClick(window_->DestinationBevelButton(), Qt::LeftButton);
        } else if (way == QLatin1String("drop"))
            window_->SourceBevelButton_DropObject(FolderItem::fromNativePath(item));
        else
            App::instance()->OpenDocument(FolderItem::fromNativePath(item));
        // Neither the setting nor the label may change, whether the choice was taken or refused.
        QCOMPARE(PreferencesModule::lastBackup_, stamp);
        QCOMPARE(window_->LastBackupLabel()->text(), QStringLiteral("Last backup: ") + stamp);

        // Back to the pair of before.
        window_->assignSource(FolderItem::fromNativePath(source));
        window_->assignDestination(FolderItem::fromNativePath(destination));
        QCOMPARE(PreferencesModule::lastBackup_, stamp);
        QCOMPARE(window_->LastBackupLabel()->text(), QStringLiteral("Last backup: ") + stamp);
    }

private:
    // Joins with a single '/' and nothing else, so "Gone/Backup.dmg" and similar paths pass
    // through untouched.
    QString at(const char* relative) const { return root_ + QLatin1Char('/') + relative; }
    QString at(const QString& relative) const { return root_ + QLatin1Char('/') + relative; }

    // As on a first launch: nothing chosen, nothing shown.
    void resetFields() {
        resetSettings();
        window_ = freshWindow();
        window_->show();
    }

    // Created in initTestCase and destroyed with the test object, after every test function has
    // run.
    std::unique_ptr<App> app_;
    // Feeds the queued folder and save answers to the dialogs, and records the alerts and save
    // dialogs they raise.
    RecordingUi ui_;
    // Owns the whole fixture tree and removes it when the test object is destroyed.
    QTemporaryDir temp_;
    QString root_;
    // Becomes null when the window is deleted, whether by cleanup or by
    // openedBeforeTheWindowExists.
    QPointer<MainWindow> window_;
};

// Creates the application object and runs the slots, with init and cleanup around each data row.
QTEST_MAIN(ChoosingTest)
#include "tst_choosing.moc"
