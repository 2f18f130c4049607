// Texts looked up by key in the table of the user's language, with the English default.
#include "platform/Bundle.h"
#include "platform/Localization.h"

#include <QtTest>

class LocalizationTest : public QObject {
    Q_OBJECT

    static QString translations() {
        return Bundle::resourcesFolder().child(QStringLiteral("translations")).nativePath();
    }

private slots:
    void cleanup() { Localization::loadTranslations(translations(), QLocale(QLocale::English)); }

    void lookup_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("tableFound");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("englishDefault");
        QTest::addColumn<QString>("expected");
        const QLocale esperanto(QLocale::Esperanto);
        const QLocale german(QLocale::German, QLocale::Austria);

        QTest::newRow("translated")
            << esperanto << true << QByteArray("MainWindow.SourceLabelText") << "Source:"
            << "Fonto:";
        QTest::newRow("placeholder kept for the caller")
            << esperanto << true << QByteArray("MainWindow.SourceNotExistMessage")
            << "The source \"%SOURCE%\" does not exist."
            << "La fonto \"%SOURCE%\" ne ekzistas.";
        QTest::newRow("missing key falls back")
            << esperanto << true << QByteArray("MainWindow.AfterLabelText")
            << "After the backup is completed:"
            << "After the backup is completed:";
        QTest::newRow("empty translation falls back")
            << esperanto << true << QByteArray("MainWindow.BackUpPushButtonCaption") << "Back up"
            << "Back up";
        QTest::newRow("no table for English")
            << QLocale(QLocale::English) << false << QByteArray("MainWindow.SourceLabelText")
            << "Source:"
            << "Source:";
        QTest::newRow("program's German table")
            << german << true << QByteArray("MainWindow.SourceLabelText") << "Source:"
            << "Quelle:";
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
        QCOMPARE(Localization::loadTranslations(translations(), locale), tableFound);
        QCOMPARE(Localization::text(key.constData(), englishDefault), expected);
    }

    // Loading a language without a table after one with a table leaves no stale texts.
    void switchingToALanguageWithoutTable() {
        QVERIFY(Localization::loadTranslations(translations(), QLocale(QLocale::Esperanto)));
        QVERIFY(!Localization::loadTranslations(translations(), QLocale(QLocale::Japanese)));
        QCOMPARE(Localization::text("MainWindow.SourceLabelText", QStringLiteral("Source:")),
                 QStringLiteral("Source:"));
    }
};

QTEST_MAIN(LocalizationTest)
#include "tst_localization.moc"
