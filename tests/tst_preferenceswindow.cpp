// The Preferences sheet: its design, the two boxes on their settings, what closes it, and
// the reset that leaves no preferences file and the defaults at the next launch.
#include "app/App.h"
#include "backup/MainWindow.h"
#include "backup/ProgressWindow.h"
#include "settings/CommonPreferencesModule.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "support/PreferencesFolder.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"
#include "support/WindowFixture.h"
#include "windows/CheckForUpdateContainerControl.h"
#include "windows/PreferencesWindow.h"
#include "windows/ResetPreferencesContainerControl.h"

#include <QCheckBox>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {

// The sheet as the Preferences command opens it.
PreferencesWindow* openSheet() {
    PreferencesWindow* sheet = PreferencesWindow::instance();
    sheet->ShowModalWithin(MainWindow::instance());
    return sheet;
}

QCheckBox* updateBox(const PreferencesWindow* sheet) {
    return sheet->MainCheckForUpdateContainerControl()->CheckCheckBox();
}
QCheckBox* resetBox(const PreferencesWindow* sheet) {
    return sheet->MainResetPreferencesContainerControl()->ResetCheckBox();
}

} // namespace

class PreferencesWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PreferencesFolder> config_;
    std::unique_ptr<RecordingUi> ui_;
    std::unique_ptr<App> app_;

private slots:
    void initTestCase() { FileTypes::_Initialize(); }

    void init() {
        config_ = std::make_unique<PreferencesFolder>();
        QVERIFY(config_->isValid());
        ui_ = std::make_unique<RecordingUi>();
        app_ = std::make_unique<App>();
        resetSettings();
        PreferencesModule::checkForUpdate_ = false;
        PreferencesModule::resetPreferences_ = false;
    }

    void cleanup() {
        delete MainWindow::existing();
        releaseClosedWindows();
        QVERIFY(!PreferencesWindow::existing());
        QCOMPARE(ui_->alerts, QStringList());
        app_.reset();
        ui_.reset();
    }

    void design() {
        PreferencesWindow* sheet = openSheet();
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->size(), QSize(400, 120));
        QCOMPARE(sheet->minimumSize(), QSize(400, 120));
        QCOMPARE(sheet->maximumSize(), QSize(400, 120));
        QCOMPARE(sheet->windowTitle(), QString());
        QCOMPARE(sheet->windowType(), Qt::Sheet);
        QCOMPARE(sheet->parentWidget(), MainWindow::existing());
        QVERIFY(!(sheet->windowFlags() & Qt::WindowCloseButtonHint));

        QCOMPARE(sheet->MainCheckForUpdateContainerControl()->geometry(), QRect(10, 10, 380, 30));
        QCOMPARE(sheet->MainResetPreferencesContainerControl()->geometry(), QRect(10, 50, 380, 30));
        // Each box covers the whole of its panel.
        QCOMPARE(updateBox(sheet)->geometry(), QRect(0, 0, 380, 30));
        QCOMPARE(resetBox(sheet)->geometry(), QRect(0, 0, 380, 30));
        QCOMPARE(updateBox(sheet)->text(),
                 QStringLiteral("Automatically check for update at launch."));
        QCOMPARE(resetBox(sheet)->text(), QStringLiteral("Reset the preferences at next launch."));

        QPushButton* ok = sheet->OKPushButton();
        QCOMPARE(ok->geometry(), QRect(340, 90, 50, 20));
        QCOMPARE(ok->text(), QStringLiteral("OK"));
        QVERIFY(ok->isDefault());
        // Tab goes from box to box to OK.
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        updateBox(sheet)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(updateBox(sheet), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), resetBox(sheet));
        QTest::keyClick(resetBox(sheet), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ok);
    }

    // Opening shows each setting as it is and changes none.
    void boxesShowSettings_data() {
        QTest::addColumn<bool>("checkForUpdate");
        QTest::addColumn<bool>("resetPreferences");
        QTest::newRow("defaults") << false << false;
        QTest::newRow("update check") << true << false;
        QTest::newRow("reset") << false << true;
        QTest::newRow("both") << true << true;
    }

    void boxesShowSettings() {
        QFETCH(bool, checkForUpdate);
        QFETCH(bool, resetPreferences);
        PreferencesModule::checkForUpdate_ = checkForUpdate;
        PreferencesModule::resetPreferences_ = resetPreferences;
        const PreferencesWindow* sheet = openSheet();
        QCOMPARE(updateBox(sheet)->isChecked(), checkForUpdate);
        QCOMPARE(resetBox(sheet)->isChecked(), resetPreferences);
        QCOMPARE(PreferencesModule::checkForUpdate_, checkForUpdate);
        QCOMPARE(PreferencesModule::resetPreferences_, resetPreferences);
    }

    // Every click writes its box's value to its setting at once. Only OK closes the sheet (Return
    // presses it): there is nothing to cancel, so Escape and a close request leave the sheet up,
    // its boxes as they are, for the user to see what is ticked. The settings keep what the
    // clicks wrote, and the next sheet shows it.
    void clicksAndClosing_data() {
        QTest::addColumn<int>("updateClicks");
        QTest::addColumn<int>("resetClicks");
        QTest::addColumn<QString>("closing");
        QTest::addColumn<bool>("closes");
        QTest::newRow("update on, OK") << 1 << 0 << "OK" << true;
        QTest::newRow("reset on, Return") << 0 << 1 << "Return" << true;
        QTest::newRow("on and off again, OK") << 2 << 2 << "OK" << true;
        QTest::newRow("reset on, Escape") << 0 << 1 << "Escape" << false;
        QTest::newRow("both on, close request") << 1 << 1 << "close request" << false;
    }

    void clicksAndClosing() {
        QFETCH(int, updateClicks);
        QFETCH(int, resetClicks);
        QFETCH(QString, closing);
        QFETCH(bool, closes);
        QPointer<PreferencesWindow> sheet = openSheet();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        for (int click = 0; click < updateClicks; ++click)
            QTest::mouseClick(updateBox(sheet), Qt::LeftButton);
        QCOMPARE(PreferencesModule::checkForUpdate_, updateClicks % 2 == 1);
        for (int click = 0; click < resetClicks; ++click)
            QTest::mouseClick(resetBox(sheet), Qt::LeftButton);
        QCOMPARE(PreferencesModule::resetPreferences_, resetClicks % 2 == 1);

        if (closing == QLatin1String("OK"))
            QTest::mouseClick(sheet->OKPushButton(), Qt::LeftButton);
        else if (closing == QLatin1String("Return"))
            QTest::keyClick(sheet, Qt::Key_Return);
        else if (closing == QLatin1String("Escape"))
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QVERIFY(!sheet->close());
        releaseClosedWindows();
        QCOMPARE(sheet.isNull(), closes);
        if (!closes) {
            QVERIFY(sheet->isVisible());
            QCOMPARE(updateBox(sheet)->isChecked(), updateClicks % 2 == 1);
            QCOMPARE(resetBox(sheet)->isChecked(), resetClicks % 2 == 1);
            QTest::mouseClick(sheet->OKPushButton(), Qt::LeftButton);
            releaseClosedWindows();
            QVERIFY(!sheet);
        }
        QCOMPARE(PreferencesModule::checkForUpdate_, updateClicks % 2 == 1);
        QCOMPARE(PreferencesModule::resetPreferences_, resetClicks % 2 == 1);

        const PreferencesWindow* next = openSheet();
        QCOMPARE(updateBox(next)->isChecked(), updateClicks % 2 == 1);
        QCOMPARE(resetBox(next)->isChecked(), resetClicks % 2 == 1);
    }

    // A sheet keeps the main window's content from input while it is up, but not the menu bar
    // (Quit, About, Preferences stay in use), and sits below the menu bar. With the Preferences
    // sheet up on the progress sheet, the content takes input again only once both are gone.
    void sheetsBlockTheContentOnly() {
        MainWindow* window = MainWindow::instance();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget* content = window->centralWidget();
        QPointer<ProgressWindow> progress = ProgressWindow::instance();
        progress->showWithin(window);
        QVERIFY(!content->isEnabled());
        QVERIFY(window->menuBar()->isEnabled());
        QCOMPARE(progress->frameGeometry().top(), content->mapToGlobal(QPoint(0, 0)).y());

        PreferencesWindow* preferences = openSheet();
        QVERIFY(!content->isEnabled());
        QCOMPARE(preferences->frameGeometry().top(), content->mapToGlobal(QPoint(0, 0)).y());
        // Return in the window does not press "Back up" meanwhile.
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(ui_->alerts, QStringList());

        QTest::mouseClick(preferences->OKPushButton(), Qt::LeftButton);
        QVERIFY(!content->isEnabled());
        progress->closeSheet();
        releaseClosedWindows();
        QVERIFY(!progress);
        QVERIFY(content->isEnabled());
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(ui_->alerts, QStringList{QStringLiteral("The source \"\" does not exist.")});
        ui_->alerts.clear();
    }

    // From launch to the next launch: the reset box ticked at quit leaves no preferences file,
    // so everything, the update check included, starts from its default; unticked again, the
    // file is written as usual.
    void resetRoad_data() {
        QTest::addColumn<int>("resetClicks");
        QTest::addColumn<bool>("fileAfterQuit");
        QTest::newRow("reset") << 1 << false;
        QTest::newRow("reset taken back") << 2 << true;
    }

    void resetRoad() {
        QFETCH(int, resetClicks);
        QFETCH(bool, fileAfterQuit);
        writeFile(config_->preferencesPath(), "AFTERACTION = 3\nCHECKFORUPDATE = False\n");
        app_->launch();
        QCOMPARE(PreferencesModule::afterAction_, qint64(3));

        app_->_ApplePreferences_Action();
        PreferencesWindow* sheet = PreferencesWindow::existing();
        QTest::mouseClick(updateBox(sheet), Qt::LeftButton);
        for (int click = 0; click < resetClicks; ++click)
            QTest::mouseClick(resetBox(sheet), Qt::LeftButton);
        QTest::mouseClick(sheet->OKPushButton(), Qt::LeftButton);

        app_->quitApplication();
        app_->Close();
        QCOMPARE(QFileInfo::exists(config_->preferencesPath()), fileAfterQuit);

        // The next launch.
        PreferencesModule::resetPreferences_ = false;
        CommonPreferencesModule::resetForTesting();
        PreferencesModule::loadPreferences();
        QCOMPARE(PreferencesModule::afterAction_, fileAfterQuit ? qint64(3) : qint64(0));
        QCOMPARE(PreferencesModule::checkForUpdate_, fileAfterQuit);
    }
};

QTEST_MAIN(PreferencesWindowTest)
#include "tst_preferenceswindow.moc"
