// The main window as the user meets it: its controls, where it opens, the after-backup popup,
// the last-backup line, the keyboard, and the close that becomes a quit.
#include "app/App.h"
#include "backup/FileDropButton.h"
#include "backup/MainWindow.h"
#include "platform/Clock.h"
#include "settings/FileTypes.h"
#include "settings/PreferencesModule.h"
#include "support/RecordingUi.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

QDateTime local(int year, int month, int day, int hour, int minute, int second) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

} // namespace

// Each slot builds its window afresh, so every check sees a window made from the settings the slot
// set just before, and the window is gone again when the slot ends.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before any slot; the App made here lives in app_ for the whole run, and only the
    // closing test swaps it for a new one.
    void initTestCase() {
        FileTypes::_Initialize();
        app_ = std::make_unique<App>();
    }
    void init() { resetSettings(); }
    // Runs after every row; deleting what existing() answers leaves the next freshWindow() no
    // window to reuse, and the clock source is cleared because the stamp tests install lambdas
    // that capture their locals by reference, which would dangle once the slot returns.
    void cleanup() {
        delete MainWindow::existing();
        Clock::setSource({});
    }

    // One row per control: its object name, its exact class, its geometry inside the central
    // widget, its text, and whether Tab reaches it.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tabFocus");

        // Named for the focus policies they stand for, but only the TabFocus bit is checked:
        // ClickFocus would pass as none, StrongFocus or TabFocus as strong.
        const bool none = false;
        const bool strong = true;
        QTest::newRow("source label") << "SourceLabel"
                                      << "QLabel" << QRect(10, 10, 80, 20) << "Source:" << none;
        QTest::newRow("source field") << "SourceTextField"
                                      << "QLineEdit" << QRect(100, 10, 190, 20) << "" << strong;
        QTest::newRow("source button")
            << "SourceBevelButton"
            << "FileDropButton" << QRect(300, 10, 90, 20) << "Select..." << none;
        QTest::newRow("destination label")
            << "DestinationLabel"
            << "QLabel" << QRect(10, 40, 80, 20) << "Destination:" << none;
        QTest::newRow("destination field")
            << "DestinationTextField"
            << "QLineEdit" << QRect(100, 40, 190, 20) << "" << strong;
        QTest::newRow("destination button")
            << "DestinationBevelButton"
            << "FileDropButton" << QRect(300, 40, 90, 20) << "Select..." << none;
        QTest::newRow("after label")
            << "AfterLabel"
            << "QLabel" << QRect(10, 70, 200, 20) << "After the backup is completed:" << none;
        QTest::newRow("after popup")
            << "AfterPopupMenu"
            << "QComboBox" << QRect(220, 70, 170, 20) << "Do nothing" << strong;
        // The trailing space stays even when nothing follows it, as the "never" row of
        // lastBackupLineAtOpening expects.
        QTest::newRow("last backup")
            << "LastBackupLabel"
            << "QLabel" << QRect(10, 100, 280, 20) << "Last backup: " << none;
        QTest::newRow("back up") << "BackUpPushButton"
                                 << "QPushButton" << QRect(300, 100, 90, 20) << "Back up" << strong;
    }
    // The text column is compared only for controls that cast to one of the four Qt classes
    // checked below; any other control is held to the common checks alone.
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(bool, tabFocus);

        MainWindow* window = freshWindow();
        auto* control = window->findChild<QWidget*>(name);
        QVERIFY(control);
        // className() names the most derived class, so a subclass of QLabel would fail this row
        // even though the cast below would succeed.
        QCOMPARE(control->metaObject()->className(), className);
        QCOMPARE(control->parentWidget(), window->centralWidget());
        QCOMPARE(control->geometry(), geometry);
        QVERIFY(control->isEnabled());
        QVERIFY(control->toolTip().isEmpty());
        QCOMPARE(control->font().pixelSize(), 12);
        QVERIFY(!control->font().bold() && !control->font().italic());
        QCOMPARE(bool(control->focusPolicy() & Qt::TabFocus), tabFocus);
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(!label->wordWrap());
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(field->text(), text);
            QVERIFY(field->isReadOnly());
            QVERIFY(field->hasFrame());
            QVERIFY(field->placeholderText().isEmpty());
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            // Exactly one push button, Back up, is the default.
            QCOMPARE(button->isDefault(), name == QLatin1String("BackUpPushButton"));
        } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
            QCOMPARE(popup->currentText(), text);
        }
    }

    // Each accessor must hand back the widget whose object name matches its own name, including
    // the timer, which is no widget.
    void accessorsAnswerTheNamedControls() {
        MainWindow* window = freshWindow();
        QCOMPARE(window->SourceTextField()->objectName(), QStringLiteral("SourceTextField"));
        QCOMPARE(window->DestinationBevelButton()->objectName(),
                 QStringLiteral("DestinationBevelButton"));
        QCOMPARE(window->AfterPopupMenu()->objectName(), QStringLiteral("AfterPopupMenu"));
        QCOMPARE(window->LastBackupLabel()->objectName(), QStringLiteral("LastBackupLabel"));
        QCOMPARE(window->AfterActionTimer()->objectName(), QStringLiteral("AfterActionTimer"));
    }

    // The window is not shown until a test asks, and WA_DeleteOnClose is what lets the closing
    // test see the QPointer go null after deferred deletion.
    void windowDesign() {
        MainWindow* window = freshWindow();
        QVERIFY(!window->isVisible());
        QCOMPARE(window->windowTitle(), App::getName());
        QCOMPARE(window->centralWidget()->size(), QSize(400, 130));
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);

        // Minimum and maximum sizes are compared only after show(), and the 800×600 resize must
        // leave both the window and its 400×130 central widget unchanged.
        window->show();
        QCOMPARE(window->minimumSize(), window->maximumSize());
        window->resize(800, 600);
        QCOMPARE(window->centralWidget()->size(), QSize(400, 130));
        QCOMPARE(window->size(), window->minimumSize());
    }

    // A 10-second single-shot timer that is not running when the window opens.
    void afterActionTimerWaitsUntilArmed() {
        QTimer* timer = freshWindow()->AfterActionTimer();
        QCOMPARE(timer->interval(), 10000);
        QVERIFY(timer->isSingleShot());
        QVERIFY(!timer->isActive());
    }

    // instance() makes the window on demand and answers the same one after that; existing() never
    // makes one, so after the delete it answers null until instance() is called again.
    void oneWindowAtATime() {
        MainWindow* window = MainWindow::instance();
        QCOMPARE(MainWindow::instance(), window);
        QCOMPARE(MainWindow::existing(), window);
        delete window;
        QCOMPARE(MainWindow::existing(), nullptr);
        QVERIFY(MainWindow::instance());
    }

    // After activation the window itself holds the focus, not any of its controls.
    void noControlHasTheFocusWhenShown() {
        MainWindow* window = freshWindow();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(QApplication::focusWidget(), window);
    }

    // Tab goes from the source field to the destination field, the popup, Back up and round to the
    // source field again, skipping the labels and both Select buttons, as the tabFocus column
    // says.
    void keyboardVisitsTheFieldsThePopupAndBackUp() {
        MainWindow* window = freshWindow();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        const QList<QWidget*> order{window->SourceTextField(), window->DestinationTextField(),
                                    window->AfterPopupMenu(), window->BackUpPushButton(),
                                    window->SourceTextField()};
        // Focus is set by hand first, since no control has it when the window is shown.
        order.first()->setFocus();
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order[i]);
        }
    }

    void returnPressesBackUp_data() {
        QTest::addColumn<QString>("focused");
        QTest::newRow("source field") << "SourceTextField";
        QTest::newRow("window itself") << "";
        QTest::newRow("back up button") << "BackUpPushButton";
    }
    // From a field, from the window itself or from the button, one Return must give exactly one
    // click, and the window is never shown here.
    void returnPressesBackUp() {
        QFETCH(QString, focused);
        MainWindow* window = freshWindow();
        QSignalSpy pressed(window->BackUpPushButton(), &QPushButton::clicked);
        QWidget* target = focused.isEmpty() ? window : window->findChild<QWidget*>(focused);
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(pressed.count(), 1);
    }

    // -1 means nothing stored and 0 is a real position; -300 lies left of the screen, so its left
    // is not applied while its top is.
    void storedPosition_data() {
        QTest::addColumn<qint64>("left");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<bool>("leftApplied");
        QTest::addColumn<bool>("topApplied");

        QTest::newRow("nothing stored") << qint64(-1) << qint64(-1) << false << false;
        QTest::newRow("both stored") << qint64(40) << qint64(60) << true << true;
        QTest::newRow("left 250, top not stored") << qint64(250) << qint64(-1) << true << false;
        QTest::newRow("off to the left of the screen")
            << qint64(-300) << qint64(60) << false << true;
        QTest::newRow("zero is a position") << qint64(0) << qint64(0) << true << true;
    }
    // Where only one coordinate is applied, the other must be centred on the primary screen's
    // available area by sizeHint: a 1920×1080 area at the origin and a 400×150 hint give x 760 and
    // y 465.
    void storedPosition() {
        QFETCH(qint64, left);
        QFETCH(qint64, top);
        QFETCH(bool, leftApplied);
        QFETCH(bool, topApplied);

        PreferencesModule::mainWindowLeft_ = left;
        PreferencesModule::mainWindowTop_ = top;
        MainWindow* window = freshWindow();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QSize size = window->sizeHint();
        const QPoint centred(screen.x() + (screen.width() - size.width()) / 2,
                             screen.y() + (screen.height() - size.height()) / 2);
        // With nothing applied the window must not count as moved, which leaves its placement to
        // the platform.
        if (!leftApplied && !topApplied) {
            QVERIFY(!window->testAttribute(Qt::WA_Moved));
            return;
        }
        QCOMPARE(window->geometry().x(), leftApplied ? int(left) : centred.x());
        QCOMPARE(window->geometry().y(), topApplied ? int(top) : centred.y());
        // The stored values are not touched by applying them.
        QCOMPARE(PreferencesModule::mainWindowLeft_, left);
        QCOMPARE(PreferencesModule::mainWindowTop_, top);
    }

    // A stored point of 100000,100000 lies off every screen; the window's whole rectangle, its
    // position plus sizeHint, must end up inside the primary screen's available area.
    void positionOffEveryScreenIsPulledBack() {
        PreferencesModule::mainWindowLeft_ = 100000;
        PreferencesModule::mainWindowTop_ = 100000;
        MainWindow* window = freshWindow();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(screen.contains(QRect(window->pos(), window->sizeHint())));
    }

    // The platform draws a frame around the window here too: what is stored must bring the
    // window back exactly where it was. Where the platform first puts the window is no move of
    // it, and a launch that does not move the window stores nothing new.
    void movingStoresThePositionForTheNextLaunch() {
        // Showing alone must store nothing: the stored values stay -1.
        MainWindow* window = freshWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(PreferencesModule::mainWindowLeft_, -1);
        QCOMPARE(PreferencesModule::mainWindowTop_, -1);

        window->move(40, 60);
        // geometry() leaves the platform's frame out, so what is stored is the inner top-left
        // corner, not the frame's.
        const QPoint moved = window->geometry().topLeft();
        QCOMPARE(
            QPoint(int(PreferencesModule::mainWindowLeft_), int(PreferencesModule::mainWindowTop_)),
            moved);

        // Three more launches must each open at that same point and store it unchanged; storing
        // the frame corner instead would shift the window by the frame's size each launch.
        for (int launch = 0; launch < 3; ++launch) {
            window = freshWindow();
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->geometry().topLeft(), moved);
            QCOMPARE(QPoint(int(PreferencesModule::mainWindowLeft_),
                            int(PreferencesModule::mainWindowTop_)),
                     moved);
        }
    }

    // Each row's index is the code stored for it, 0 for Do nothing to 5 for Shut down, as
    // popupShowsTheStoredCode relies on.
    void popupRows() {
        QComboBox* popup = freshWindow()->AfterPopupMenu();
        const QStringList rows{"Do nothing", "Quit", "Sleep", "Log out", "Restart", "Shut down"};
        QCOMPARE(popup->count(), rows.size());
        for (int row = 0; row < rows.size(); ++row)
            QCOMPARE(popup->itemText(row), rows[row]);
    }

    // Codes outside 0 to 5 select no row. For 1 << 40 the low 32 bits are all zero, so cutting it
    // to an int would wrongly give row 0, Do nothing.
    void popupShowsTheStoredCode_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("row");
        QTest::newRow("do nothing") << qint64(0) << 0;
        QTest::newRow("sleep") << qint64(2) << 2;
        QTest::newRow("shut down") << qint64(5) << 5;
        QTest::newRow("above the rows") << qint64(6) << -1;
        QTest::newRow("below the rows") << qint64(-1) << -1;
        QTest::newRow("huge") << (qint64(1) << 40) << -1;
    }
    void popupShowsTheStoredCode() {
        QFETCH(qint64, stored);
        QFETCH(int, row);
        PreferencesModule::afterAction_ = stored;
        QComboBox* popup = freshWindow()->AfterPopupMenu();
        QCOMPARE(popup->currentIndex(), row);
        // Showing the code never changes it, not even one without a row.
        QCOMPARE(PreferencesModule::afterAction_, stored);
    }

    // Two Down presses from Do nothing reach Sleep, and its code 2 must be stored at once, with no
    // other step to confirm it.
    void choosingARowStoresItsCodeAtOnce() {
        PreferencesModule::afterAction_ = 0;
        QComboBox* popup = freshWindow()->AfterPopupMenu();
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QCOMPARE(popup->currentText(), QStringLiteral("Sleep"));
        QCOMPARE(PreferencesModule::afterAction_, 2);

        // The next launch shows the same row.
        QCOMPARE(freshWindow()->AfterPopupMenu()->currentText(), QStringLiteral("Sleep"));
    }

    // An out-of-range 9 survives the opening, and even a programmatic setCurrentIndex(3) stores 3,
    // so storing follows the index change, not only a user's click.
    void aCodeWithoutARowStaysUntilTheUserPicks() {
        PreferencesModule::afterAction_ = 9;
        QComboBox* popup = freshWindow()->AfterPopupMenu();
        QCOMPARE(PreferencesModule::afterAction_, 9);
        popup->setCurrentIndex(3);
        QCOMPARE(PreferencesModule::afterAction_, 3);
    }

    // Day first, then month and year, with no leading zeros in any field: 9:07:03 on 5 March 2024
    // reads 5/3/2024 9:7:3.
    void stamp_data() {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("no leading zeros") << local(2024, 3, 5, 9, 7, 3) << "5/3/2024 9:7:3";
        QTest::newRow("two digits everywhere")
            << local(2023, 12, 25, 23, 59, 58) << "25/12/2023 23:59:58";
        QTest::newRow("midnight") << local(2024, 1, 1, 0, 0, 0) << "1/1/2024 0:0:0";
        QTest::newRow("zero minute") << local(2024, 10, 31, 12, 0, 9) << "31/10/2024 12:0:9";
    }
    // One update must read the clock exactly once and show the same stamp in the stored value and
    // in the label, after the prefix.
    void stamp() {
        QFETCH(QDateTime, moment);
        QFETCH(QString, stamp);
        int readings = 0;
        Clock::setSource([&] {
            ++readings;
            return moment;
        });
        MainWindow* window = freshWindow();
        window->updateLastBackup();
        QCOMPARE(readings, 1);
        QCOMPARE(PreferencesModule::lastBackup_, stamp);
        QCOMPARE(window->LastBackupLabel()->text(), QStringLiteral("Last backup: ") + stamp);
    }

    // The clock moves on a second at each reading; fields taken from separate readings that began
    // at 23:59:59 on 31/12/2023 could mix in 1/1/2024 0:0:0.
    void stampComesFromOneReading() {
        // A clock that moves on between readings, across midnight: the fields must agree.
        QDateTime moment = local(2023, 12, 31, 23, 59, 59);
        Clock::setSource([&] {
            const QDateTime reading = moment;
            moment = moment.addSecs(1);
            return reading;
        });
        freshWindow()->updateLastBackup();
        QCOMPARE(PreferencesModule::lastBackup_, QStringLiteral("31/12/2023 23:59:59"));
    }

    void lastBackupLineAtOpening_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("line");
        QTest::newRow("never") << ""
                               << "Last backup: ";
        QTest::newRow("loaded") << "5/3/2024 9:7:3"
                                << "Last backup: 5/3/2024 9:7:3";
    }
    // At opening the label shows the stored string as it is, after the prefix, and an empty one
    // leaves just the prefix.
    void lastBackupLineAtOpening() {
        QFETCH(QString, stored);
        QFETCH(QString, line);
        PreferencesModule::lastBackup_ = stored;
        QCOMPARE(freshWindow()->LastBackupLabel()->text(), line);
    }

    // The first close is refused and only marks the app as quitting, leaving the window visible;
    // the second is accepted and hides it.
    void closingByHandQuitsAndTheQuitClosesTheWindow() {
        // A fresh application object: the quit mark is set once and never cleared.
        app_.reset();
        app_ = std::make_unique<App>();
        QPointer<MainWindow> window = freshWindow();
        window->show();

        QVERIFY(!window->close());
        QVERIFY(App::instance()->isQuitting());
        QVERIFY(window->isVisible());

        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        // Runs the deferred deletion that WA_DeleteOnClose posted, so the QPointer and existing()
        // can then be checked for null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
        QCOMPARE(MainWindow::existing(), nullptr);

        // A later use makes a new window, invisible again.
        QVERIFY(!MainWindow::instance()->isVisible());

        // Replaced once more so that no later test inherits the quitting mark.
        app_.reset();
        app_ = std::make_unique<App>();
    }

private:
    // Made in initTestCase and replaced only by the closing test.
    std::unique_ptr<App> app_;
    RecordingUi ui_;
};

// A full application object, since these tests show windows and send key events.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
