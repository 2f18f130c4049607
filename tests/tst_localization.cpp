// Texts looked up by key in the table of the user's language, with the English default; the
// tables hold every key the program looks up.
#include "app/Menu.h"
#include "platform/Bundle.h"
#include "platform/Localization.h"
#include "windows/AboutWindow.h"
#include "windows/CheckForUpdateContainerControl.h"
#include "windows/PreferencesWindow.h"
#include "windows/ResetPreferencesContainerControl.h"

#include <QAction>
#include <QCheckBox>
#include <QDirIterator>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The keys of localised texts named in the program's sources: an owner, a dot and a constant
// ending in Text, Caption or Message, or one of the after-backup popup's rows.
QSet<QString> keysInSources() {
    // Matches a quoted key with an upper-case owner, a dot, then a name ending in Text, Caption,
    // Message or InitialValue plus one digit, such as "MainWindow.AfterPopupMenuInitialValue5".
    // The name after the dot may start in lower case, as in
    // "ProgressWindow.cancelPushButtonCaption". Being static, it is compiled once.
    static const QRegularExpression key(
        QStringLiteral(R"re("([A-Z]\w*\.\w*(?:Text|Caption|Message|InitialValue\d))")re"));
    QSet<QString> keys;
    // The scan reads the source tree named at build time, not the installed bundle.
    const QDir source(QStringLiteral(FB_SOURCE_DIR));
    // Only these six folders are scanned, so a key used anywhere else is never checked against the
    // tables.
    for (const char* folder : {"app", "backup", "platform", "settings", "update", "windows"}) {
        QDirIterator files(source.filePath(QLatin1String(folder)), {"*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            // An unreadable file stops the whole test binary, so a gap in the scan cannot let the
            // check pass.
            if (!file.open(QIODevice::ReadOnly))
                qFatal("cannot read %s", qPrintable(file.fileName()));
            // Every occurrence in the file is captured, and the set collapses keys that are named
            // more than once.
            for (const QRegularExpressionMatch& match :
                 key.globalMatch(QString::fromUtf8(file.readAll())))
                keys.insert(match.captured(1));
        }
    }
    return keys;
}

// The keys of a translation table that carry a translation.
QSet<QString> translatedKeys(const QString& tablePath) {
    QFile file(tablePath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(tablePath));
    QSet<QString> keys;
    // A table holds message elements, each with an id attribute followed by its translation
    // element. The id of the last message seen is kept, and the translation that follows is
    // credited to it.
    QXmlStreamReader xml(&file);
    QString id;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("message"))
            id = xml.attributes().value(QLatin1String("id")).toString();
        else if (xml.name() == QLatin1String("translation") && !xml.readElementText().isEmpty())
            keys.insert(id);
    }
    // A malformed table stops the run rather than yielding a partial key set.
    if (xml.hasError())
        qFatal("%s: %s", qPrintable(tablePath), qPrintable(xml.errorString()));
    return keys;
}

} // namespace

class LocalizationTest : public QObject {
    Q_OBJECT

    static QString translations() {
        // The built tables that loadTranslations reads. everyKeyIsInEveryTable instead reads the
        // .ts sources under FB_SOURCE_DIR.
        return Bundle::resourcesFolder().child(QStringLiteral("translations")).nativePath();
    }

private slots:
    // Runs after each test function, so a language loaded by one test does not carry over into the
    // next.
    void cleanup() { Localization::loadTranslations(translations(), QLocale(QLocale::English)); }

    void lookup_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("tableFound");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("englishDefault");
        QTest::addColumn<QString>("expected");
        const QLocale esperanto(QLocale::Esperanto);
        // German with Austria as the country still finds the German table, as the "program's
        // German table" row expects.
        const QLocale german(QLocale::German, QLocale::Austria);

        QTest::newRow("translated")
            << esperanto << true << QByteArray("MainWindow.SourceLabelText") << "Source:"
            << "Fonto:";
        QTest::newRow("placeholder kept for the caller")
            << esperanto << true << QByteArray("MainWindow.SourceNotExistMessage")
            << "The source \"%SOURCE%\" does not exist."
            << "La fonto \"%SOURCE%\" ne ekzistas.";
        // The key is absent from the Esperanto table, so the English default passed in is
        // returned.
        QTest::newRow("missing key falls back")
            << esperanto << true << QByteArray("MainWindow.AfterLabelText")
            << "After the backup is completed:"
            << "After the backup is completed:";
        QTest::newRow("empty translation falls back")
            << esperanto << true << QByteArray("MainWindow.BackUpPushButtonCaption") << "Back up"
            << "Back up";
        // English has no table: loading reports false, and every lookup gives the default.
        QTest::newRow("no table for English")
            << QLocale(QLocale::English) << false << QByteArray("MainWindow.SourceLabelText")
            << "Source:"
            << "Source:";
        QTest::newRow("program's German table")
            << german << true << QByteArray("MainWindow.SourceLabelText") << "Source:"
            << "Quelle:";
        // The carriage returns stored in the table reach the caller unchanged.
        QTest::newRow("German keeps carriage returns")
            << german << true << QByteArray("CheckForUpdateThread.NewVersionAvailableMessage")
            << "Update notification"
            << QStringLiteral("Aktualisierungshinweis\r\rEine neue Version von %APPLICATIONNAME% "
                              "ist online verfügbar.\rSie können sie gleich jetzt von unserer "
                              "Website laden.");
    }

    void lookup() {
        QFETCH(QLocale, locale);
        QFETCH(bool, tableFound);
        QFETCH(QByteArray, key);
        QFETCH(QString, englishDefault);
        QFETCH(QString, expected);
        // loadTranslations returns whether a table was found for the locale.
        QCOMPARE(Localization::loadTranslations(translations(), locale), tableFound);
        QCOMPARE(Localization::text(key.constData(), englishDefault), expected);
    }

    // A key the program looks up that a table lacks would show English in that language.
    void everyKeyIsInEveryTable() {
        const QSet<QString> keys = keysInSources();
        // The scan sees keys from each kind of owner.
        for (const char* known :
             {"CommonMenuModule.AppleQuitText", "MainWindow.AfterPopupMenuInitialValue5",
              "ProgressWindow.cancelPushButtonCaption", "AboutWindow.DevelopedLabelText",
              "MainWindow.SourceNotExistMessage"})
            QVERIFY2(keys.contains(QLatin1String(known)), known);
        const QDir tables(QStringLiteral(FB_SOURCE_DIR "/resources/translations"));
        const QStringList names = tables.entryList({"*.ts"}, QDir::Files);
        // With no tables, the loop would check nothing at all.
        QVERIFY(!names.isEmpty());
        for (const QString& name : names) {
            // The keys the sources use, minus those this table translates, sorted so the failure
            // message is stable.
            QStringList missing = (keys - translatedKeys(tables.filePath(name))).values();
            missing.sort();
            QVERIFY2(missing.isEmpty(), qPrintable(name + ": " + missing.join(", ")));
        }
    }

    // The menus and the two small windows in German, through the program's own table.
    void germanWindowTexts() {
        QVERIFY(Localization::loadTranslations(translations(), QLocale(QLocale::German)));
        // Removes any menu built earlier, so the one instance() builds here takes its texts from
        // the German table just loaded.
        delete Menu::existing();
        const Menu* menu = Menu::instance();
        const QMenu* edit = menu->Child(QStringLiteral("Edit"));
        const QMenu* help = menu->Child(QStringLiteral("Help"));
        QCOMPARE(edit->title(), QStringLiteral("&Bearbeiten"));
        QCOMPARE(help->title(), QStringLiteral("&Hilfe"));
        QStringList texts;
        for (const QMenu* each : {edit, help})
            for (const QAction* action : each->actions())
                texts.append(action->text());
        // The empty strings are the menus' separators.
        QCOMPARE(texts,
                 (QStringList{"Ausschneiden", "Kopieren", "Einsetzen", "Löschen", "",
                              "Alles auswählen", "Zur Website...", "Kontakt...",
                              "Dokumentation lesen...", "In eine andere Sprache übersetzen...", "",
                              "Über...", "Einstellungen...", "Beenden"}));
        // Deleted again so no German menu outlives this test.
        delete Menu::existing();

        const AboutWindow* about = AboutWindow::instance();
        QCOMPARE(about->DevelopedLabel()->text(),
                 QStringLiteral("Entwickelt von „Talvenor Software“"));
        delete AboutWindow::existing();

        const PreferencesWindow* sheet = PreferencesWindow::instance();
        QCOMPARE(sheet->MainCheckForUpdateContainerControl()->CheckCheckBox()->text(),
                 QStringLiteral("Beim Start automatisch nach Aktualisierungen suchen."));
        QCOMPARE(sheet->MainResetPreferencesContainerControl()->ResetCheckBox()->text(),
                 QStringLiteral("Einstellungen beim nächsten Start zurücksetzen."));
        QCOMPARE(sheet->OKPushButton()->text(), QStringLiteral("OK"));
        delete PreferencesWindow::existing();
    }

    // Loading a language without a table after one with a table leaves no stale texts.
    void switchingToALanguageWithoutTable() {
        QVERIFY(Localization::loadTranslations(translations(), QLocale(QLocale::Esperanto)));
        // Japanese has no table, yet the lookup below returns the English default, not Esperanto.
        // A failed load therefore leaves no earlier table in effect.
        QVERIFY(!Localization::loadTranslations(translations(), QLocale(QLocale::Japanese)));
        QCOMPARE(Localization::text("MainWindow.SourceLabelText", QStringLiteral("Source:")),
                 QStringLiteral("Source:"));
    }
};

// A full application object is set up here, unlike the other tests, because this test builds menus
// and windows.
QTEST_MAIN(LocalizationTest)
#include "tst_localization.moc"
