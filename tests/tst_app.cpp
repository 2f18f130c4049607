// The application object: version, name, quitting, the quit event, displayMessage, the
// unhandled-exception report and its road from any handler, and the launch.
#include "app/App.h"
#include "app/DocumentArguments.h"
#include "app/ExceptionReport.h"
#include "backup/MainWindow.h"
#include "platform/Guard.h"
#include "platform/PathText.h"
#include "platform/RuntimeException.h"
#include "settings/CommonPreferencesModule.h"
#include "settings/PreferencesModule.h"
#include "support/EventLoop.h"
#include "support/PreferencesFolder.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QPushButton>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records the order of what displayMessage does, and the thread each alert is shown on.
class OrderRecordingUi : public RecordingUi {
public:
    // The step and the thread are recorded first, then the call is passed to RecordingUi, so its
    // alerts list fills as well.
    void showAlert(const QString& text) override {
        steps.append(QStringLiteral("alert:") + text);
        alertThreads.append(QThread::currentThread());
        RecordingUi::showAlert(text);
    }
    void beep() override {
        steps.append(QStringLiteral("beep"));
        RecordingUi::beep();
    }
    void bringToFront() override {
        steps.append(QStringLiteral("front"));
        RecordingUi::bringToFront();
    }

    // Entries are "front", "beep" and "alert:" plus the text, in the order displayMessage made the
    // calls.
    QStringList steps;
    QList<QThread*> alertThreads;
};

// Collects what this process writes to standard error while it lives.
class StandardErrorCapture {
public:
    // The real standard error is duplicated first so that it can be put back. The flush before
    // dup2 sends text still buffered to the old target rather than into the file.
    StandardErrorCapture()
        : saved_(::dup(STDERR_FILENO)) {
        QVERIFY(file_.open());
        std::fflush(stderr);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StandardErrorCapture() { restore(); }

    // Restoring first flushes anything still buffered into the file and sends later writes back to
    // the terminal. The file is then read from its start. A second call skips the restore.
    QByteArray text() {
        restore();
        file_.seek(0);
        return file_.readAll();
    }

private:
    // A saved_ of -1 marks the capture as ended. Because of this, the destructor does nothing
    // after text() has run, and the saved descriptor is closed only once.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_;
};

enum class Thrown { IOException, StdException, Int };

// Each kind matches a type line expected in the report: "IOException", "std::runtime_error", or
// "unknown exception" for the int. The abort after the switch is reached only by a value outside
// the enum, and it keeps the noreturn promise.
[[noreturn]] void throwOne(Thrown kind) {
    switch (kind) {
    case Thrown::IOException:
        throw IOException(QStringLiteral("boom"), 7);
    case Thrown::StdException:
        throw std::runtime_error("boom");
    case Thrown::Int:
        throw 42;
    }
    std::abort();
}

} // namespace

// This registration lets Thrown serve as a QTest data column.
Q_DECLARE_METATYPE(Thrown)

class AppTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PreferencesFolder> config_;
    std::unique_ptr<OrderRecordingUi> ui_;
    std::unique_ptr<App> app_;

private slots:
    // Every test starts with its own preferences folder, recording UI and App. The two resets
    // clear state that the preferences modules keep between tests.
    void init() {
        config_ = std::make_unique<PreferencesFolder>();
        QVERIFY(config_->isValid());
        ui_ = std::make_unique<OrderRecordingUi>();
        app_ = std::make_unique<App>();
        CommonPreferencesModule::resetForTesting();
        PreferencesModule::resetPreferences_ = false;
    }

    // Objects are released in the reverse of the order init made them.
    void cleanup() {
        // Deleting (not closing) the window keeps its close handling out of the next test.
        delete MainWindow::existing();
        app_.reset();
        ui_.reset();
        config_.reset();
    }

    void version() {
        QCOMPARE(App::MajorVersion, 8);
        QCOMPARE(App::MinorVersion, 0);
        QCOMPARE(App::version(), QStringLiteral("8.0"));
    }

    // The rows show how a name is derived. "My.apps.app" gives "Mys.app", so the first ".app"
    // found is removed, wherever it stands. "Example.APP" is kept whole because the match is
    // case-sensitive.
    void name_data() {
        QTest::addColumn<QString>("bundleFolder");
        QTest::addColumn<QString>("name");
        QTest::newRow("Example.app") << "Example.app"
                                     << "Example";
        QTest::newRow("Example.app.app") << "Example.app.app"
                                         << "Example.app";
        QTest::newRow("Example") << "Example"
                                 << "Example";
        QTest::newRow(".app in the middle") << "My.apps.app"
                                            << "Mys.app";
        QTest::newRow("letter case counts") << "Example.APP"
                                            << "Example.APP";
    }

    void name() {
        QFETCH(QString, bundleFolder);
        QFETCH(QString, name);
        QCOMPARE(App::nameOfBundle(bundleFolder), name);
    }

    void nameOfTheRunningBundle() { QCOMPARE(App::getName(), QStringLiteral("Test Bundle")); }

    // Only the class "aevt" together with the id "quit" counts as a quit, and letter case must
    // match.
    void appleEvent_data() {
        QTest::addColumn<QString>("eventClass");
        QTest::addColumn<QString>("eventId");
        QTest::addColumn<bool>("quits");
        QTest::newRow("aevt quit") << "aevt"
                                   << "quit" << true;
        QTest::newRow("aevt other") << "aevt"
                                    << "oapp" << false;
        QTest::newRow("other quit") << "misc"
                                    << "quit" << false;
        QTest::newRow("letter case counts") << "AEVT"
                                            << "QUIT" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
    }

    void appleEvent() {
        QFETCH(QString, eventClass);
        QFETCH(QString, eventId);
        QFETCH(bool, quits);
        QVERIFY(!app_->isQuitting());
        bool answer = !quits;
        // When the event is not a quit, nothing ends the loop, so the lambda exits with 7. That
        // keeps the test from hanging and tells this case apart from a quit's status of 0.
        const int status = runEventLoop([&] {
            answer = app_->HandleAppleEvent(eventClass, eventId);
            if (!answer)
                QCoreApplication::exit(7); // the loop would have run on
        });
        QCOMPARE(answer, quits);
        QCOMPARE(app_->isQuitting(), quits);
        QCOMPARE(status, quits ? 0 : 7);
    }

    // A second quit request while already quitting still ends the loop with status 0.
    void quitApplicationTwice() {
        const int status = runEventLoop([&] {
            app_->quitApplication();
            app_->quitApplication();
        });
        QCOMPARE(status, 0);
        QVERIFY(app_->isQuitting());
    }

    void displayMessage_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QStringLiteral("Line 1\nLine 2 %SOURCE%");
        QTest::newRow("empty text is shown too") << QString();
    }

    // The order checked is front, then beep, then alert, and the alert is shown even for an empty
    // text.
    void displayMessage() {
        QFETCH(QString, text);
        app_->displayMessage(text);
        QCOMPARE(ui_->steps, (QStringList{"front", "beep", "alert:" + text}));
    }

    // Worked rows: an empty message drops the Message line. The stack prints its first entry after
    // "Stack: " and later entries as "- " lines, up to four entries in all, so six entries show f0
    // to f3.
    void exceptionReport_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("stack");
        QTest::addColumn<QString>("report");
        const QString head = QStringLiteral("Unhandled exception\nType: IOException\nNumber: 5");

        QTest::newRow("message, empty stack")
            << "disk gone" << QStringList() << head + "\nMessage: disk gone";
        QTest::newRow("no message, empty stack") << "" << QStringList() << head;
        QTest::newRow("one stack entry") << "" << QStringList{"f0"} << head + "\nStack: f0";
        QTest::newRow("message and four entries")
            << "m" << QStringList{"f0", "f1", "f2", "f3"}
            << head + "\nMessage: m\nStack: f0\n- f1\n- f2\n- f3";
        QTest::newRow("six entries, four shown")
            << "" << QStringList{"f0", "f1", "f2", "f3", "f4", "f5"}
            << head + "\nStack: f0\n- f1\n- f2\n- f3";
    }

    void exceptionReport() {
        QFETCH(QString, message);
        QFETCH(QStringList, stack);
        QFETCH(QString, report);
        QCOMPARE(buildExceptionReport(QStringLiteral("IOException"), 5, message, stack), report);
    }

    // With no exception to describe, the report is just its heading line, and the call still
    // returns true.
    void reportOfNothing() {
        QVERIFY(app_->UnhandledException(nullptr));
        QCOMPARE(ui_->alerts, QStringList{"Unhandled exception"});
    }

    // Four heading lines, one Stack line and at most three "- " lines make 5 to 8 lines.
    void reportOfARealException() {
        Guard::guarded([] { throw IOException(QStringLiteral("disk gone"), 5); });
        QCOMPARE(ui_->alerts.size(), 1);
        const QStringList lines = ui_->alerts.first().split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(0, 4), (QStringList{"Unhandled exception", "Type: IOException",
                                               "Number: 5", "Message: disk gone"}));
        QVERIFY(lines.size() >= 5 && lines.size() <= 8);
        QVERIFY(lines[4].startsWith(QLatin1String("Stack: ")) && lines[4].size() > 7);
        // The stack starts where the exception was made, not in its constructors, and names
        // the functions. The tests are built with debug information, so file and line follow
        // (libbacktrace cannot place every frame of an unoptimised build: one is enough).
        QVERIFY2(!lines[4].contains(QLatin1String("Exception::")), qPrintable(lines[4]));
        QVERIFY2(lines[4].contains(QLatin1String("reportOfARealException")), qPrintable(lines[4]));
        // This pattern matches a frame line that ends in " at " followed by an absolute path, a
        // colon and a line number.
        static const QRegularExpression fileAndLine(QStringLiteral(".* at /.+:\\d+"));
        QVERIFY2(lines.mid(4).indexOf(fileAndLine) >= 0, qPrintable(ui_->alerts.first()));
        for (qsizetype i = 5; i < lines.size(); ++i)
            QVERIFY(lines[i].startsWith(QLatin1String("- ")));
        // The report's text does not end in a newline.
        QVERIFY(!ui_->alerts.first().endsWith(QLatin1Char('\n')));
    }

    // Whatever a handler throws, from wherever Qt calls it, ends in one report on the main
    // thread, and the program runs on.
    void thrownInHandler_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<Thrown>("thrown");
        QTest::addColumn<QString>("typeLine");
        QTest::newRow("timer, IOException")
            << "timer" << Thrown::IOException << "Type: IOException";
        QTest::newRow("timer, int") << "timer" << Thrown::Int << "Type: unknown exception";
        QTest::newRow("button, std::runtime_error")
            << "button" << Thrown::StdException << "Type: std::runtime_error";
        QTest::newRow("thread, IOException")
            << "thread" << Thrown::IOException << "Type: IOException";
        QTest::newRow("thread, int") << "thread" << Thrown::Int << "Type: unknown exception";
    }

    // A timer's handler runs only from the event loop, so its check waits with QTRY. A button's
    // click calls the handler before click() returns. A thread's report reaches the main thread
    // only through events, which is why alerts are still empty right after wait().
    void thrownInHandler() {
        QFETCH(QString, where);
        QFETCH(Thrown, thrown);
        QFETCH(QString, typeLine);
        int handlerRuns = 0;
        auto handler = [&] {
            ++handlerRuns;
            throwOne(thrown);
        };
        if (where == QLatin1String("timer")) {
            QTimer timer;
            timer.setSingleShot(true);
            Guard::connect(&timer, &QTimer::timeout, this, handler);
            timer.start(0);
            QTRY_COMPARE(handlerRuns, 1);
        } else if (where == QLatin1String("button")) {
            QPushButton button;
            Guard::connect(&button, &QPushButton::clicked, this, handler);
            button.click();
            QCOMPARE(handlerRuns, 1);
        } else {
            std::unique_ptr<QThread> thread(QThread::create([&] { Guard::guarded(handler); }));
            thread->start();
            QVERIFY(thread->wait());
            QCOMPARE(handlerRuns, 1);
            QVERIFY(ui_->alerts.isEmpty()); // not shown from the worker thread
        }
        QTRY_COMPARE(ui_->alerts.size(), 1);
        // The extra pass over the event queue would let a second, late report show up, and the
        // count must still be one after it.
        QCoreApplication::processEvents();
        QCOMPARE(ui_->alerts.size(), 1);
        QCOMPARE(ui_->alerts.first().section(QLatin1Char('\n'), 1, 1), typeLine);
        // Exactly one alert is shown, and it is shown on the test's main thread.
        QCOMPARE(ui_->alertThreads, QList<QThread*>{QThread::currentThread()});
        QCOMPARE(ui_->steps.mid(0, 2), (QStringList{"front", "beep"}));
    }

    // The report's own alert failing has nobody left to tell; it must not take the program down.
    void reportThatThrowsIsSwallowed() {
        // Here the alert itself throws. The test passes if Guard::guarded returns normally, and
        // the beep count shows that the report went as far as ThrowingUi.
        class ThrowingUi : public RecordingUi {
            void showAlert(const QString&) override { throw std::runtime_error("no alert"); }
        };
        // The recording UI is released before ThrowingUi is made, so only the throwing one is in
        // place during the call.
        ui_.reset();
        ThrowingUi throwing;
        Guard::guarded([] { throw IOException(QStringLiteral("first")); });
        QCOMPARE(throwing.beeps, 1);
    }

    // Paths on the command line are made absolute here; an empty argument names nothing (it
    // would otherwise become the working directory and be chosen as the source). A name that is
    // not valid UTF-8 keeps every byte on the way to the item.
    void commandLinePaths_data() {
        // Arguments are the raw bytes from the command line, paths are what documentPaths returns,
        // and items are the native bytes of each documentItem path.
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QList<QByteArray>>("items");
        const QString here = QDir::currentPath();
        const QByteArray hereBytes = QFile::encodeName(here);
        // A relative argument such as "b c" is joined to the current directory with one slash,
        // while an absolute one is kept as it is.
        QTest::newRow("absolute and relative")
            << QList<QByteArray>{"/tmp/a", "b c"} << QStringList{"/tmp/a", here + "/b c"}
            << QList<QByteArray>{"/tmp/a", hereBytes + "/b c"};
        QTest::newRow("empty arguments are skipped")
            << QList<QByteArray>{"", "/tmp/a", ""} << QStringList{"/tmp/a"}
            << QList<QByteArray>{"/tmp/a"};
        QTest::newRow("a blank is a name") << QList<QByteArray>{" "} << QStringList{here + "/ "}
                                           << QList<QByteArray>{hereBytes + "/ "};
        QTest::newRow("UTF-8") << QList<QByteArray>{"/tmp/\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7"}
                               << QStringList{QString::fromUtf8("/tmp/\xc3\xa9t\xc3\xa9 "
                                                                "\xf0\x9f\x93\xb7")}
                               << QList<QByteArray>{"/tmp/\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\xb7"};
        // Each byte that is not valid UTF-8 becomes one character of the form U+DCxx, so 0xFF
        // becomes U+DCFF. In "\xc3(", the lead byte stands alone because "(" cannot continue it.
        // The items column shows that every original byte comes back unchanged.
        QTest::newRow("not UTF-8")
            << QList<QByteArray>{"bad\xffname", "/tmp/\xc3(\xed\xa0\x80\xc0\xaf"}
            << QStringList{here + "/bad" + QChar(0xDCFF) + "name",
                           QStringLiteral("/tmp/") + QChar(0xDCC3) + "(" + QChar(0xDCED) +
                               QChar(0xDCA0) + QChar(0xDC80) + QChar(0xDCC0) + QChar(0xDCAF)}
            << QList<QByteArray>{hereBytes + "/bad\xffname", "/tmp/\xc3(\xed\xa0\x80\xc0\xaf"};
    }

    void commandLinePaths() {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QStringList, paths);
        QFETCH(QList<QByteArray>, items);
        QCOMPARE(documentPaths(arguments), paths);
        QList<QByteArray> found;
        for (const QString& path : paths)
            found.append(QByteArray::fromStdString(documentItem(path).path().native()));
        QCOMPARE(found, items);
    }

    // The names of items as the user reads them: bytes that are not UTF-8 written as \xFF.
    void readablePaths_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("readable");
        QTest::newRow("plain") << QByteArray("/tmp/a b") << true << "/tmp/a b";
        QTest::newRow("beyond U+FFFF")
            << QByteArray("/\xf0\x90\x82\x80") << true << QString::fromUtf8("/\xf0\x90\x82\x80");
        QTest::newRow("a stray byte") << QByteArray("bad\xffname") << false << "bad\\xFFname";
        QTest::newRow("cut short at the end") << QByteArray("a\xc3") << false << "a\\xC3";
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << "\\xC0\\xAF";
        QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xa0\x80") << false << "\\xED\\xA0\\x80";
        QTest::newRow("beyond U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << false << "\\xF4\\x90\\x80\\x80";
    }

    void readablePaths() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, readable);
        QCOMPARE(PathText::isUtf8(bytes), utf8);
        QCOMPARE(PathText::readable(bytes), readable);
        // For each row, escaping and then unescaping gives back the original bytes.
        QCOMPARE(PathText::unescaped(PathText::escaped(bytes)), bytes);
    }

    // An item whose folder's path is not valid UTF-8 cannot be the source: the settings and the
    // tool's command line hold paths as text. Opening one, at launch or later, says so and names
    // it readably; the choice stays as it was. A file's own name does not matter, and a missing
    // item changes nothing without a word, as always.
    void itemsThatCannotBeTaken_data() {
        QTest::addColumn<QByteArray>("opened");
        QTest::addColumn<QByteArray>("source"); // empty: not taken
        QTest::addColumn<QString>("named");     // in the message; empty: none
        QTest::newRow("a folder") << QByteArray("bad\xffname") << QByteArray() << "bad\\xFFname";
        QTest::newRow("a file in such a folder")
            << QByteArray("bad\xffname/image.dmg") << QByteArray() << "bad\\xFFname/image.dmg";
        QTest::newRow("a folder inside such a folder")
            << QByteArray("bad\xffname/inner") << QByteArray() << "bad\\xFFname/inner";
        QTest::newRow("a file of such a name in a good folder")
            << QByteArray("good/odd\xfe.dmg") << QByteArray("good") << "";
        QTest::newRow("missing") << QByteArray("gone\xff") << QByteArray() << "";
    }

    // The tree is made with mkdir and open on raw bytes because a QString cannot carry these
    // names. close() returns 0 only if open produced a valid descriptor.
    void itemsThatCannotBeTaken() {
        QFETCH(QByteArray, opened);
        QFETCH(QByteArray, source);
        QFETCH(QString, named);
        QTemporaryDir home;
        const QByteArray root = QFile::encodeName(home.path()) + '/';
        for (const char* folder : {"bad\xffname", "bad\xffname/inner", "good"})
            QVERIFY(::mkdir((root + folder).constData(), 0700) == 0);
        for (const char* file : {"bad\xffname/image.dmg", "good/odd\xfe.dmg"})
            QVERIFY(::close(::open((root + file).constData(), O_CREAT | O_WRONLY, 0600)) == 0);
        // Known starting values make it visible when the choice stays as it was.
        PreferencesModule::source_ = QStringLiteral("/before");
        PreferencesModule::destination_ = QStringLiteral("/before.dmg");

        // The item goes through documentPaths and documentItem just as a command-line argument
        // would.
        app_->OpenDocument(documentItem(documentPaths({root + opened}).constFirst()));
        if (named.isEmpty())
            QCOMPARE(ui_->alerts, QStringList());
        else
            QCOMPARE(ui_->alerts, QStringList{"The item \"" + home.path() + "/" + named +
                                              "\" cannot be opened: its path is not valid UTF-8."});
        // A file in a good folder makes that folder the source: "good/odd\xfe.dmg" gives root +
        // "good". In every other row the source is left at "/before".
        QCOMPARE(PreferencesModule::source_,
                 source.isEmpty() ? QStringLiteral("/before") : QFile::decodeName(root + source));
    }

    // The preferences file is written before launch, so the values 4 and 15 can only have come
    // from reading it.
    void launchLoadsSettingsAndShowsMainWindow() {
        writeFile(config_->preferencesPath(), "AFTERACTION = 4\nMAINWINDOWLEFT = 15\n");
        app_->launch();
        QCOMPARE(PreferencesModule::afterAction_, qint64(4));
        QVERIFY(MainWindow::existing() && MainWindow::existing()->isVisible());
        QCOMPARE(MainWindow::existing()->geometry().x(), 15);
        QCOMPARE(ui_->alerts, QStringList());
    }

    // A file that cannot be read is reported; the settings keep their start values and the
    // main window opens all the same. The quit leaves the unreadable item as it is.
    void launchAndQuitWithFolderInPlaceOfFile() {
        // A folder standing where the preferences file belongs makes the read fail with an
        // IOException. Setting 123 beforehand shows that the failed read overwrote nothing.
        QVERIFY(QDir().mkdir(config_->preferencesPath()));
        PreferencesModule::mainWindowLeft_ = 123;
        app_->launch();
        QCOMPARE(ui_->alerts.size(), 1);
        QVERIFY(ui_->alerts.first().startsWith(
            QLatin1String("Unhandled exception\nType: IOException\nNumber: ")));
        QCOMPARE(PreferencesModule::mainWindowLeft_, qint64(123));
        QVERIFY(MainWindow::existing() && MainWindow::existing()->isVisible());

        // The quit and Close add no second alert, and the folder is left in place.
        QCOMPARE(runEventLoop([&] { app_->quitApplication(); }), 0);
        app_->Close();
        QCOMPARE(ui_->alerts.size(), 1);
        QVERIFY(QFileInfo(config_->preferencesPath()).isDir());
    }

    // The saved file is expected to hold nine newline-ended lines, including the lastBackup_ value
    // set here.
    void quitClosesMainWindowAndSaves() {
        app_->launch();
        QPointer<MainWindow> window = MainWindow::existing();
        QVERIFY(window);
        PreferencesModule::lastBackup_ = QStringLiteral("stamp");
        QCOMPARE(runEventLoop([&] { app_->HandleAppleEvent("aevt", "quit"); }), 0);
        app_->Close();
        QVERIFY(!window || !window->isVisible());
        const QByteArray content = contentOf(config_->preferencesPath());
        QCOMPARE(content.count('\n'), 9);
        QVERIFY(content.contains("\nLASTBACKUP = stamp\n"));
        QCOMPARE(ui_->alerts, QStringList());
    }

    // A quit that the system asks for (log-out, shut-down: the quit event) may find nobody at
    // the screen to click an alert away: what is left to say then goes to standard error and
    // the program ends. A quit by the user still shows the alert.
    void quitWithPreferencesThatCannotBeSaved_data() {
        QTest::addColumn<QString>("quit");
        QTest::addColumn<bool>("shown");
        QTest::newRow("Quit menu item") << "menu" << true;
        QTest::newRow("main window closed") << "window" << true;
        QTest::newRow("the system's quit event") << "event" << false;
    }

    void quitWithPreferencesThatCannotBeSaved() {
        QFETCH(QString, quit);
        QFETCH(bool, shown);
        // The file's name leads under a regular file, where not even root can create it.
        writeFile(config_->filePath(QStringLiteral("file")), "x");
        // The preferences path becomes a symbolic link into "file", which is a regular file, so
        // any write through the link fails.
        QVERIFY(QFile::link(config_->filePath(QStringLiteral("file/preferences")),
                            config_->preferencesPath()));
        app_->launch();
        // Launch shows, beeps and brings nothing to the front, so every step recorded later
        // belongs to the quit.
        QCOMPARE(ui_->steps, QStringList());

        // The capture starts after launch, so only output written while quitting is examined.
        StandardErrorCapture errors;
        const int status = runEventLoop([&] {
            if (quit == QLatin1String("menu"))
                app_->_AppleQuit_Action();
            else if (quit == QLatin1String("window"))
                MainWindow::existing()->close();
            else
                app_->HandleAppleEvent("aevt", "quit");
        });
        // Close runs before text() so that anything Close writes to standard error is still
        // captured.
        app_->Close();
        const QByteArray written = errors.text();
        QCOMPARE(status, 0);
        const QString message = QStringLiteral("The preferences file could not be created.");
        if (shown) {
            QCOMPARE(ui_->steps, (QStringList{"front", "beep", "alert:" + message}));
            QVERIFY2(!written.contains(message.toUtf8()), written.constData());
        } else {
            QCOMPARE(ui_->steps, QStringList());
            // The message must appear on its own line ending in a newline, and it must not also be
            // shown as an alert.
            QVERIFY2(written.contains(message.toUtf8() + '\n'), written.constData());
        }
    }
};

QTEST_MAIN(AppTest)
#include "tst_app.moc"
