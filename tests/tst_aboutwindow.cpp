// The About window: its design and place, the fade-in, hold and fade-out driven tick by tick,
// a click in each phase, the link, and the picture behind it.
#include "app/App.h"
#include "app/Website.h"
#include "platform/PictureLoader.h"
#include "support/RecordingUi.h"
#include "support/UrlRecorder.h"
#include "support/WindowFixture.h"
#include "windows/AboutWindow.h"
#include "windows/LinkLabel.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

enum class Phase { FadingIn, Holding, FadingOut };

// Percent, as the window's opacity reads back (kept in 255 steps).
int opacityPercent(const QWidget* window) {
    return int(std::lround(window->windowOpacity() * 100.0));
}

} // namespace

Q_DECLARE_METATYPE(Phase)

class AboutWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingUi> ui_;
    std::unique_ptr<App> app_;

    // The About window, shown, with its timers running but their firings held back, so that the
    // test alone gives the ticks: each opacity change flushes the window system's queue, which
    // also lets through a timer that has come due meanwhile (under load, a 50 ms tick may).
    static AboutWindow* shownWindowTickedByTest() {
        AboutWindow* window = AboutWindow::instance();
        for (QTimer* timer : {window->FadeInTimer(), window->AboutTimer(), window->FadeOutTimer()})
            timer->blockSignals(true);
        window->show();
        return window;
    }

    // Drives the window from its start into the given phase, three ticks into a fade.
    static void driveInto(AboutWindow* window, Phase phase) {
        const int fadeInTicks = phase == Phase::FadingIn ? 3 : 12;
        for (int tick = 0; tick < fadeInTicks; ++tick)
            window->FadeInTimer_Action();
        if (phase == Phase::FadingOut) {
            window->AboutTimer()->stop(); // as after it has fired once
            window->AboutTimer_Action();
            for (int tick = 0; tick < 3; ++tick)
                window->FadeOutTimer_Action();
        }
    }

    // Which of the three timers run, "in hold out" in that order, e.g. "-- hold --".
    static QString runningTimers(const AboutWindow* window) {
        return QStringList{window->FadeInTimer()->isActive() ? "in" : "--",
                           window->AboutTimer()->isActive() ? "hold" : "--",
                           window->FadeOutTimer()->isActive() ? "out" : "--"}
            .join(QLatin1Char(' '));
    }

private slots:
    void initTestCase() {
        ui_ = std::make_unique<RecordingUi>();
        app_ = std::make_unique<App>();
    }
    void cleanupTestCase() {
        app_.reset();
        ui_.reset();
    }
    void cleanup() {
        delete AboutWindow::existing();
        QCOMPARE(ui_->alerts, QStringList());
    }

    void placement_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("topLeft");
        QTest::newRow("1440 x 900") << QRect(0, 0, 1440, 900) << QPoint(570, 400);
        QTest::newRow("1365 x 767, halves truncated") << QRect(0, 0, 1365, 767) << QPoint(532, 333);
        QTest::newRow("screen smaller than the window") << QRect(0, 0, 201, 99) << QPoint(-49, 0);
        QTest::newRow("primary screen right of another")
            << QRect(1920, 0, 1280, 1024) << QPoint(2410, 462);
    }

    void placement() {
        QFETCH(QRect, screen);
        QFETCH(QPoint, topLeft);
        QCOMPARE(AboutWindow::centredOn(screen, QSize(300, 100)), topLeft);
    }

    void design() {
        AboutWindow* window = AboutWindow::instance();
        QVERIFY(!window->isVisible());
        QCOMPARE(window->size(), QSize(300, 100));
        QCOMPARE(window->minimumSize(), QSize(300, 100));
        QCOMPARE(window->maximumSize(), QSize(300, 100));
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window->windowTitle(), QString());
        QCOMPARE(window->pos(), AboutWindow::centredOn(QGuiApplication::primaryScreen()->geometry(),
                                                       QSize(300, 100)));

        QCOMPARE(window->NameLabel()->text(), QStringLiteral("Test Bundle 8.0"));
        QCOMPARE(window->NameLabel()->geometry(), QRect(10, 10, 280, 20));
        QVERIFY(window->NameLabel()->font().bold());
        QCOMPARE(window->NameLabel()->font().pixelSize(), 12);
        QCOMPARE(window->DevelopedLabel()->text(),
                 QStringLiteral("Developed by \"Talvenor Software\""));
        QCOMPARE(window->DevelopedLabel()->geometry(), QRect(10, 40, 280, 20));
        QVERIFY(!window->DevelopedLabel()->font().bold());
        QLabel* link = window->URLLabel();
        QCOMPARE(link->text(), Website::host());
        QCOMPARE(link->geometry(), QRect(10, 70, 280, 20));
        QCOMPARE(link->font().pixelSize(), 10);
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            QCOMPARE(label->alignment(), Qt::AlignCenter);
            QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        }

        // The backdrop is the picture from the bundle, shared by every About window.
        const QBrush backdrop = window->palette().brush(QPalette::Window);
        QVERIFY(window->autoFillBackground());
        QCOMPARE(backdrop.texture().size(), QSize(300, 100));
        QCOMPARE(backdrop.texture().cacheKey(), AboutWindowMetalPicture().cacheKey());
    }

    // Precise timers: Qt's coarse kind may fire up to 5 % of its interval early or late, half a
    // second either way on the ten-second hold.
    void timersWhenBuilt_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("singleShot");
        QTest::addColumn<bool>("running");
        QTest::newRow("FadeInTimer") << 50 << false << true;
        QTest::newRow("AboutTimer") << 10000 << true << false;
        QTest::newRow("FadeOutTimer") << 50 << false << false;
    }

    void timersWhenBuilt() {
        QFETCH(int, interval);
        QFETCH(bool, singleShot);
        QFETCH(bool, running);
        const AboutWindow* window = AboutWindow::instance();
        const auto* timer = window->findChild<QTimer*>(QLatin1String(QTest::currentDataTag()));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), interval);
        QCOMPARE(timer->isSingleShot(), singleShot);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        QCOMPARE(timer->isActive(), running);
        QCOMPARE(window->windowOpacity(), 0.0);
    }

    // Eleven steps up, a hold of ten seconds, eleven steps down, then the window goes.
    void fadeInHoldFadeOut() {
        QPointer<AboutWindow> window = shownWindowTickedByTest();
        QList<int> fadeIn;
        for (int tick = 0; tick < 11; ++tick) {
            window->FadeInTimer_Action();
            fadeIn.append(opacityPercent(window));
        }
        QCOMPARE(fadeIn, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
        QCOMPARE(runningTimers(window), QStringLiteral("in -- --"));
        window->FadeInTimer_Action();
        QCOMPARE(opacityPercent(window), 100);
        QCOMPARE(runningTimers(window), QStringLiteral("-- hold --"));
        QVERIFY(window->AboutTimer()->isSingleShot());

        window->AboutTimer()->stop(); // as after it has fired once
        window->AboutTimer_Action();
        QCOMPARE(runningTimers(window), QStringLiteral("-- -- out"));
        QVERIFY(!window->FadeOutTimer()->isSingleShot());
        QList<int> fadeOut;
        for (int tick = 0; tick < 11; ++tick) {
            window->FadeOutTimer_Action();
            fadeOut.append(opacityPercent(window));
        }
        QCOMPARE(fadeOut, (QList<int>{100, 90, 80, 70, 60, 50, 40, 30, 20, 10, 0}));
        QVERIFY(window->isVisible());
        window->FadeOutTimer_Action();
        QCOMPARE(runningTimers(window), QStringLiteral("-- -- --"));
        QVERIFY(!window->isVisible());
        releaseClosedWindows();
        QVERIFY(!window);
        QVERIFY(!AboutWindow::existing());
    }

    // A click during the hold starts the fade-out; during a fade it changes nothing. A click
    // on a label is a click on the window; one on the link is the link's.
    void click_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("timersAfter");
        QTest::newRow("fading in") << Phase::FadingIn << "window"
                                   << "in -- --";
        QTest::newRow("holding") << Phase::Holding << "window"
                                 << "-- -- out";
        QTest::newRow("holding, on the name") << Phase::Holding << "NameLabel"
                                              << "-- -- out";
        QTest::newRow("holding, on the link") << Phase::Holding << "URLLabel"
                                              << "-- hold --";
        QTest::newRow("fading out") << Phase::FadingOut << "window"
                                    << "-- -- out";
    }

    void click() {
        QFETCH(Phase, phase);
        QFETCH(QString, clicked);
        QFETCH(QString, timersAfter);
        UrlRecorder browser;
        AboutWindow* window = shownWindowTickedByTest();
        driveInto(window, phase);
        const int opacityBefore = opacityPercent(window);
        QWidget* target = clicked == QLatin1String("window") ? static_cast<QWidget*>(window)
                                                             : window->findChild<QLabel*>(clicked);
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(runningTimers(window), timersAfter);
        QCOMPARE(opacityPercent(window), opacityBefore);
        QCOMPARE(browser.urls.size(), clicked == QLatin1String("URLLabel") ? 1 : 0);
    }

    void link() {
        UrlRecorder browser;
        AboutWindow* window = AboutWindow::instance();
        window->show();
        LinkLabel* link = window->URLLabel();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(link, &enter);
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(link, &leave);
        QCOMPARE(link->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(browser.urls, QList<QUrl>{QUrl("https://" + Website::host())});
    }

    // About while the window is open shows that window as it is; once it has gone, About
    // builds a new one that fades in from nothing.
    void aboutAgain() {
        QPointer<AboutWindow> first = shownWindowTickedByTest();
        driveInto(first, Phase::FadingOut);
        const int opacity = opacityPercent(first);
        app_->_AppleAbout_Action();
        QCOMPARE(AboutWindow::existing(), first.data());
        QCOMPARE(opacityPercent(first), opacity);
        QCOMPARE(runningTimers(first), QStringLiteral("-- -- out"));

        first->close();
        releaseClosedWindows();
        QVERIFY(!first);
        app_->_AppleAbout_Action();
        AboutWindow* second = AboutWindow::existing();
        QVERIFY(second && second->isVisible());
        QCOMPARE(second->windowOpacity(), 0.0);
        QCOMPARE(runningTimers(second), QStringLiteral("in -- --"));
    }

    // The loader keeps trying while it has no picture and keeps the first one it gets.
    void pictureLoader() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("picture.png"));
        PictureLoader loader(path);
        QVERIFY(loader.picture().isNull());
        QImage image(4, 2, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QVERIFY(image.save(path));
        QCOMPARE(loader.picture().size(), QSize(4, 2));
        QVERIFY(QFile::remove(path));
        QCOMPARE(loader.picture().size(), QSize(4, 2));
    }
};

QTEST_MAIN(AboutWindowTest)
#include "tst_aboutwindow.moc"
