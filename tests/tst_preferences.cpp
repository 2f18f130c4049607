// The preferences file: the reader's line rules and getters, the settings with their defaults,
// the nine written lines, the reset and the three messages about the file.
#include "app/App.h"
#include "platform/HomeFolder.h"
#include "platform/RuntimeException.h"
#include "platform/SpecialFolder.h"
#include "settings/CommonPreferencesModule.h"
#include "settings/PreferencesModule.h"
#include "support/PreferencesFolder.h"
#include "support/RecordingUi.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The exact alert texts that RecordingUi must record.
const QString folderMissing = QStringLiteral("The \"Preferences\" folder does not exist.");
const QString notCreated = QStringLiteral("The preferences file could not be created.");

// The settings as one comparable value.
struct Settings {
    // The fields follow the order used by current, assign and toString.
    qint64 left, top;
    QString source, destination;
    qint64 afterAction;
    QString lastBackup;
    bool checkForUpdate;
    // The defaulted comparison lets QCOMPARE compare whole sets of settings.
    bool operator==(const Settings&) const = default;
};

// Gathers the current PreferencesModule globals into one value.
Settings current() {
    using namespace PreferencesModule;
    return {mainWindowLeft_, mainWindowTop_, source_,        destination_,
            afterAction_,    lastBackup_,    checkForUpdate_};
}

// Writes a Settings value back into the PreferencesModule globals, field by field.
void assign(const Settings& settings) {
    using namespace PreferencesModule;
    mainWindowLeft_ = settings.left;
    mainWindowTop_ = settings.top;
    source_ = settings.source;
    destination_ = settings.destination;
    afterAction_ = settings.afterAction;
    lastBackup_ = settings.lastBackup;
    checkForUpdate_ = settings.checkForUpdate;
}

// What loading gives when nothing is set: window positions -1, empty strings, after action 0 and
// no update check.
const Settings defaults{-1, -1, {}, {}, 0, {}, false};

// Runs an action under a lowered limit of a resource and tells whether it threw IOException.
bool throwsUnderLimit(int resource, rlim_t limit, const std::function<void()>& action) {
    rlimit saved{};
    // If the limit cannot be read or set, the action is not run and false is returned, so the
    // calling test fails instead of running without the limit.
    if (::getrlimit(resource, &saved) != 0)
        return false;
    rlimit lowered = saved;
    // Only the soft limit is lowered, so the saved value can be put back afterwards.
    lowered.rlim_cur = limit;
    if (::setrlimit(resource, &lowered) != 0)
        return false;
    bool threw = false;
    try {
        action();
    } catch (const IOException&) {
        threw = true;
    }
    ::setrlimit(resource, &saved);
    return threw;
}

// Makes a folder, a FIFO or a character device node (with /dev/null's numbers, which needs
// root) at a path.
bool makeItem(const QString& kind, const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (kind == QLatin1String("folder"))
        return ::mkdir(native.constData(), 0700) == 0;
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(native.constData(), 0600) == 0;
    // Any kind other than folder and fifo makes a character device.
    return ::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Whether the item at a path (a link not followed) is still of that kind.
bool isItemOf(const QString& kind, const QString& path) {
    // lstat does not follow a link, so a link is judged as a link, not by what it points at.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    if (kind == QLatin1String("folder"))
        return S_ISDIR(status.st_mode);
    if (kind == QLatin1String("fifo"))
        return S_ISFIFO(status.st_mode);
    // Any kind other than folder and fifo is checked as a character device.
    return S_ISCHR(status.st_mode);
}

} // namespace

namespace QTest {
// Lets QCOMPARE print both Settings values when they differ; qstrdup gives the heap copy that
// QTest frees.
template <> char* toString(const Settings& s) {
    return qstrdup(QStringLiteral("(%1, %2, \"%3\", \"%4\", %5, \"%6\", %7)")
                       .arg(s.left)
                       .arg(s.top)
                       .arg(s.source, s.destination)
                       .arg(s.afterAction)
                       .arg(s.lastBackup)
                       .arg(s.checkForUpdate)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class PreferencesTest : public QObject {
    Q_OBJECT

    App app_;
    // Recreated in init, so each test gets an empty preferences folder of its own.
    std::unique_ptr<PreferencesFolder> config_;
    std::unique_ptr<RecordingUi> ui_;

    QString preferencesPath() const { return config_->preferencesPath(); }

    void writePreferences(const QByteArray& content) const {
        writeFile(preferencesPath(), content);
    }

    // "<no file>" makes a missing file compare differently from an empty one.
    QByteArray readPreferences() const {
        return QFile::exists(preferencesPath()) ? contentOf(preferencesPath())
                                                : QByteArray("<no file>");
    }

    // Feeds content to the shared reader. Loads add to what earlier loads left, so tests reset the
    // reader when they need a clean one.
    void loadReader(const QByteArray& content) const {
        writePreferences(content);
        CommonPreferencesModule::loadFile(FolderItem::fromNativePath(preferencesPath()));
    }

    // What savePreferences writes for the given settings.
    static QByteArray nineLines(const Settings& s) {
        return "APPLICATIONNAME = Test Bundle\n"
               "APPLICATIONVERSION = 8.0\n"
               "MAINWINDOWLEFT = " +
               QByteArray::number(s.left) + "\nMAINWINDOWTOP = " + QByteArray::number(s.top) +
               "\nSOURCE = " + s.source.toUtf8() + "\nDESTINATION = " + s.destination.toUtf8() +
               "\nAFTERACTION = " + QByteArray::number(s.afterAction) +
               "\nLASTBACKUP = " + s.lastBackup.toUtf8() +
               "\nCHECKFORUPDATE = " + (s.checkForUpdate ? "True" : "False") + "\n";
    }

private slots:
    // Each test gets a fresh folder, a cleared reader and a new recording UI.
    void init() {
        config_ = std::make_unique<PreferencesFolder>();
        QVERIFY(config_->isValid());
        ui_ = std::make_unique<RecordingUi>();
        CommonPreferencesModule::resetForTesting();
        // Zeros rather than the defaults, so a load that sets left and top to -1 is visible.
        assign({0, 0, {}, {}, 0, {}, false});
        PreferencesModule::resetPreferences_ = false;
    }

    void cleanup() {
        ui_.reset();
        config_.reset();
    }

    // The rows show how a line is read. Key and value are trimmed. The value is everything after
    // the first " = ". "A=1" and "A =1" are dropped. An empty value leaves the key undefined. Only
    // a '#' in the first column makes a comment. Keys are case-sensitive.
    void readerLineRules_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("defined");
        QTest::addColumn<QString>("value");

        QTest::newRow("plain") << QByteArray("A = 1\n") << "A" << true << "1";
        QTest::newRow("later duplicate wins") << QByteArray("A = 1\nA = 2\n") << "A" << true << "2";
        QTest::newRow("separator inside value")
            << QByteArray("A = x = y\n") << "A" << true << "x = y";
        QTest::newRow("extra blanks around separator and value")
            << QByteArray("  A   =   v  w  \n") << "A" << true << "v  w";
        QTest::newRow("tabs trimmed") << QByteArray("\tA = v\t\n") << "A" << true << "v";
        QTest::newRow("empty value is not defined")
            << QByteArray("SOURCE = \n") << "SOURCE" << false << "";
        QTest::newRow("comment line") << QByteArray("#A = 1\n") << "#A" << false << "";
        QTest::newRow("indented hash is a key") << QByteArray("  #A = 1\n") << "#A" << true << "1";
        QTest::newRow("no separator dropped") << QByteArray("A=1\nA\nA =1\n") << "A" << false << "";
        QTest::newRow("blank line and blanks-only line")
            << QByteArray("\n   \nA = 1\n") << "A" << true << "1";
        QTest::newRow("no final line end") << QByteArray("A = 1") << "A" << true << "1";
        QTest::newRow("CRLF line ends") << QByteArray("A = 1\r\nB = 2\r\n") << "A" << true << "1";
        QTest::newRow("empty file") << QByteArray() << "A" << false << "";
        QTest::newRow("other letter case is another key")
            << QByteArray("a = 1\n") << "A" << false << "";
        // A value never continues onto the next line, so the second line does not set
        // CHECKFORUPDATE.
        QTest::newRow("value does not span lines")
            << QByteArray("A = x\n = CHECKFORUPDATE = True\n") << "CHECKFORUPDATE" << false << "";
        // Whatever bytes surround an entry, the reader must still find A on its own line.
        QTest::newRow("binary garbage around an entry")
            << (QByteArray("\x00\x01\xff\xfe\x80 = \x00\n", 10) + "A = 1\n" +
                QByteArray("\xc3\x28\x00\x00\xff", 5))
            << "A" << true << "1";
        QTest::newRow("invalid UTF-8 becomes a replacement character")
            << QByteArray("A = caf\xe9!\n") << "A" << true << QStringLiteral("caf\uFFFD!");
        // The explicit length keeps the NUL byte inside the content.
        QTest::newRow("NUL byte in a value counts as not set")
            << QByteArray("A = x\0y\n", 8) << "A" << false << "";
        QTest::newRow("UTF-8 value") << QByteArray("A = Dokumente/Übung\n") << "A" << true
                                     << QStringLiteral("Dokumente/Übung");
    }

    // Both queries are checked: an undefined key also reads as an empty string.
    void readerLineRules() {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(bool, defined);
        QFETCH(QString, value);
        loadReader(content);
        QCOMPARE(CommonPreferencesModule::isValueOfVariableDefined(key), defined);
        QCOMPARE(CommonPreferencesModule::getStringOfVariable(key), value);
    }

    // Loading without a file and loading a path where no file exists both leave every getter at
    // its fallback: empty, false and zero.
    void readerWithoutFile() {
        using namespace CommonPreferencesModule;
        loadFile(std::nullopt);
        loadFile(FolderItem::fromNativePath(preferencesPath()));
        QVERIFY(!isValueOfVariableDefined(QStringLiteral("A")));
        QCOMPARE(getStringOfVariable(QStringLiteral("A")), QString());
        QCOMPARE(getBooleanOfVariable(QStringLiteral("A")), false);
        QCOMPARE(getDoubleOfVariable(QStringLiteral("A")), 0.0);
        QCOMPARE(getIntegerOfVariable(QStringLiteral("A")), 0);
    }

    // The integer is the number truncated toward zero: 2.9 gives 2, -2.9 gives -2 and -0.5 gives
    // 0. Leading digits are read and the rest ignored. A value outside qint64 gives 0 rather than
    // being clamped.
    void readerNumbers_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<double>("number");
        QTest::addColumn<qint64>("integer");
        const double infinity = std::numeric_limits<double>::infinity();

        QTest::newRow("5") << QByteArray("5") << 5.0 << qint64(5);
        QTest::newRow("-1") << QByteArray("-1") << -1.0 << qint64(-1);
        QTest::newRow("+7") << QByteArray("+7") << 7.0 << qint64(7);
        QTest::newRow("2.9") << QByteArray("2.9") << 2.9 << qint64(2);
        QTest::newRow("3.7") << QByteArray("3.7") << 3.7 << qint64(3);
        QTest::newRow("-2.9") << QByteArray("-2.9") << -2.9 << qint64(-2);
        QTest::newRow("-0.5") << QByteArray("-0.5") << -0.5 << qint64(0);
        QTest::newRow(".5") << QByteArray(".5") << 0.5 << qint64(0);
        QTest::newRow("5.") << QByteArray("5.") << 5.0 << qint64(5);
        QTest::newRow("1e3") << QByteArray("1e3") << 1000.0 << qint64(1000);
        QTest::newRow("2.5E-1") << QByteArray("2.5E-1") << 0.25 << qint64(0);
        QTest::newRow("number then text") << QByteArray("12abc") << 12.0 << qint64(12);
        QTest::newRow("exponent without digits") << QByteArray("4e") << 4.0 << qint64(4);
        QTest::newRow("abc") << QByteArray("abc") << 0.0 << qint64(0);
        // 1e20 is above qint64's maximum of about 9.22e18, so the integer is 0 while the double
        // keeps 1e20.
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999") << 1e20 << qint64(0);
        QTest::newRow("below 64 bits") << QByteArray("-99999999999999999999") << -1e20 << qint64(0);
        QTest::newRow("beyond double") << QByteArray("1e999") << infinity << qint64(0);
        QTest::newRow("below double") << QByteArray("-1e999") << -infinity << qint64(0);
        QTest::newRow("underflow") << QByteArray("1e-999") << 0.0 << qint64(0);
    }

    void readerNumbers() {
        QFETCH(QByteArray, value);
        QFETCH(double, number);
        QFETCH(qint64, integer);
        loadReader("N = " + value + "\n");
        QCOMPARE(CommonPreferencesModule::getDoubleOfVariable(QStringLiteral("N")), number);
        QCOMPARE(CommonPreferencesModule::getIntegerOfVariable(QStringLiteral("N")), integer);
    }

    // Only the exact text "True", after trimming, is true: "true", "1" and "yes" are false.
    void readerBooleans_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("expected");
        QTest::newRow("True") << QByteArray("True") << true;
        QTest::newRow("True with blanks") << QByteArray("  True  ") << true;
        QTest::newRow("False") << QByteArray("False") << false;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("1") << QByteArray("1") << false;
        QTest::newRow("yes") << QByteArray("yes") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void readerBooleans() {
        QFETCH(QByteArray, value);
        QFETCH(bool, expected);
        loadReader("B = " + value + "\n");
        QCOMPARE(CommonPreferencesModule::getBooleanOfVariable(QStringLiteral("B")), expected);
    }

    void booleanText() {
        QCOMPARE(CommonPreferencesModule::getStringFromBoolean(true), QStringLiteral("True"));
        QCOMPARE(CommonPreferencesModule::getStringFromBoolean(false), QStringLiteral("False"));
    }

    // The second load replaces B and keeps A from the first.
    void readerAddsToEarlierEntries() {
        loadReader("A = 1\nB = 2\n");
        loadReader("B = 3\n");
        QCOMPARE(CommonPreferencesModule::getStringOfVariable(QStringLiteral("A")), "1");
        QCOMPARE(CommonPreferencesModule::getStringOfVariable(QStringLiteral("B")), "3");
    }

    // A file of 50 MB, mostly a hole: read quickly up to the limit, the rest ignored.
    void readerHugeFile() {
        writePreferences("A = 1\n");
        QFile file(preferencesPath());
        // Extends the file with zero bytes to 52,428,800 bytes; the entry in the first line must
        // still be found.
        QVERIFY(file.resize(50 * 1024 * 1024));
        CommonPreferencesModule::loadFile(FolderItem::fromNativePath(preferencesPath()));
        QCOMPARE(CommonPreferencesModule::getStringOfVariable(QStringLiteral("A")), "1");
    }

    // Past the first MiB nothing counts, and the line cut by the limit is dropped, not shortened.
    void readerStopsAtLimit() {
        // Each filler line is 1024 bytes, so 2048 of them fill 2 MiB and push "A = 2" well beyond
        // the first MiB.
        const QByteArray filler = QByteArray(1023, 'x') + '\n';
        // The B line is about 2 MiB long and crosses the limit, so B stays undefined instead of
        // getting a shortened value.
        loadReader("A = 1\nB = " + QByteArray(2 * 1024 * 1024, 'y') + "\n");
        QCOMPARE(CommonPreferencesModule::getStringOfVariable(QStringLiteral("A")), "1");
        QVERIFY(!CommonPreferencesModule::isValueOfVariableDefined(QStringLiteral("B")));

        // Loads add to earlier ones, so the second case starts with an empty reader.
        CommonPreferencesModule::resetForTesting();
        loadReader("A = 1\n" + filler.repeated(2048) + "A = 2\n");
        QCOMPARE(CommonPreferencesModule::getStringOfVariable(QStringLiteral("A")), "1");
    }

    void readerRefusesWhatIsNoFile_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("folder") << false;
        QTest::newRow("fifo") << true; // opening it would wait for a writer forever
    }

    void readerRefusesWhatIsNoFile() {
        QFETCH(bool, fifo);
        const QByteArray path = QFile::encodeName(preferencesPath());
        // A folder or a FIFO stands where the file should be, and loading it must throw
        // IOException.
        QVERIFY(fifo ? ::mkfifo(path.constData(), 0600) == 0 : QDir().mkdir(preferencesPath()));
        QVERIFY_THROWS_EXCEPTION(IOException, CommonPreferencesModule::loadFile(
                                                  FolderItem::fromNativePath(preferencesPath())));
    }

    void loadWithoutFileGivesDefaults() {
        // Settings that differ from the defaults, so the load without a file has to reset every
        // one of them.
        assign({5, 6, "s", "d", 2, "l", true});
        PreferencesModule::loadPreferences();
        QCOMPARE(current(), defaults);
        QVERIFY(ui_->alerts.isEmpty());
    }

    // After action is truncated (3.7 gives 3, -2.9 gives -2). "abc" for top gives 0, not -1,
    // because the key is present with a value. In the NUL row, SOURCE counts as not set while
    // DESTINATION is still read.
    void loadSettings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Settings>("expected");

        QTest::newRow("every setting")
            << QByteArray("MAINWINDOWLEFT = 10\nMAINWINDOWTOP = 20\nSOURCE = /a b\n"
                          "DESTINATION = /c.dmg\nAFTERACTION = 5\nLASTBACKUP = stamp\n"
                          "CHECKFORUPDATE = True\n")
            << Settings{10, 20, "/a b", "/c.dmg", 5, "stamp", true};
        QTest::newRow("empty values take the defaults")
            << QByteArray("MAINWINDOWLEFT = \nMAINWINDOWTOP = \nSOURCE = \nDESTINATION = \n"
                          "AFTERACTION = \nLASTBACKUP = \nCHECKFORUPDATE = \n")
            << defaults;
        QTest::newRow("after action 3.7")
            << QByteArray("AFTERACTION = 3.7\n") << Settings{-1, -1, {}, {}, 3, {}, false};
        QTest::newRow("after action -1")
            << QByteArray("AFTERACTION = -1\n") << Settings{-1, -1, {}, {}, -1, {}, false};
        QTest::newRow("after action -2.9")
            << QByteArray("AFTERACTION = -2.9\n") << Settings{-1, -1, {}, {}, -2, {}, false};
        QTest::newRow("left 1e3, top abc")
            << QByteArray("MAINWINDOWLEFT = 1e3\nMAINWINDOWTOP = abc\n")
            << Settings{1000, 0, {}, {}, 0, {}, false};
        QTest::newRow("check for update other than True")
            << QByteArray("CHECKFORUPDATE = yes\n") << defaults;
        QTest::newRow("keys in lower case are not ours")
            << QByteArray("afteraction = 4\nsource = /x\n") << defaults;
        QTest::newRow("NUL byte in a path")
            << QByteArray("SOURCE = /a\0;id\nDESTINATION = /c.dmg\n", 37)
            << Settings{-1, -1, {}, "/c.dmg", 0, {}, false};
        QTest::newRow("blanks around a path are lost")
            << QByteArray("SOURCE =    /a b   \n") << Settings{-1, -1, "/a b", {}, 0, {}, false};
    }

    void loadSettings() {
        QFETCH(QByteArray, content);
        QFETCH(Settings, expected);
        writePreferences(content);
        PreferencesModule::resetPreferences_ = true;
        PreferencesModule::loadPreferences();
        QCOMPARE(current(), expected);
        QVERIFY(PreferencesModule::resetPreferences_); // never read from the file
        QVERIFY(ui_->alerts.isEmpty());
    }

    // The second row puts " = " and a blank inside a path, which must be written unchanged after
    // the first separator.
    void saveWritesNineLines_data() {
        QTest::addColumn<Settings>("settings");
        QTest::newRow("defaults") << defaults;
        QTest::newRow("everything set") << Settings{
            12,  -40, "/home/u/My Files", "/media/u/Backup = Disk/a.dmg", 5, "2024-03-01 09:05",
            true};
    }

    void saveWritesNineLines() {
        QFETCH(Settings, settings);
        // An unknown key and an old version must not survive: the save replaces the whole file
        // with exactly the nine lines.
        writePreferences("UNKNOWN = 1\nAPPLICATIONVERSION = 1.0\nSOURCE = /old\n");
        assign(settings);
        PreferencesModule::savePreferences();
        QCOMPARE(readPreferences(), nineLines(settings));
        QVERIFY(ui_->alerts.isEmpty());
    }

    // The values include non-ASCII letters, " = " inside a path, a '#' and a comma, and all must
    // come back unchanged.
    void saveAndLoadRoundTrip() {
        const Settings saved{3,
                             4,
                             QStringLiteral("/home/u/Ünïcode folder/ with = sign"),
                             QStringLiteral("/tmp/#x.dmg"),
                             2,
                             QStringLiteral("Monday, 10:00"),
                             true};
        assign(saved);
        PreferencesModule::savePreferences();
        // Zeroed settings and a cleared reader, so every value below can only come from the saved
        // file.
        assign({});
        CommonPreferencesModule::resetForTesting();
        PreferencesModule::loadPreferences();
        QCOMPARE(current(), saved);
    }

    // A line break in a value must not turn the rest of it into lines of their own.
    void lineBreakInValueIsNotWritten_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("LF") << QStringLiteral("/tmp/x\nCHECKFORUPDATE = True");
        QTest::newRow("LF and separator") << QStringLiteral("/tmp/x\n = CHECKFORUPDATE = True");
        QTest::newRow("CRLF") << QStringLiteral("/tmp/x\r\nCHECKFORUPDATE = True");
        QTest::newRow("CR") << QStringLiteral("/tmp/x\rCHECKFORUPDATE = True");
    }

    void lineBreakInValueIsNotWritten() {
        QFETCH(QString, source);
        assign({-1, -1, source, "/d.dmg", 0, {}, false});
        PreferencesModule::savePreferences();
        // Still nine line ends: the break inside SOURCE did not add a line.
        QCOMPARE(readPreferences().count('\n'), 9);
        CommonPreferencesModule::resetForTesting();
        PreferencesModule::loadPreferences();
        // SOURCE loads as empty rather than partly, DESTINATION is intact and CHECKFORUPDATE stays
        // false.
        QCOMPARE(current(), (Settings{-1, -1, {}, "/d.dmg", 0, {}, false}));
    }

    // With the reset on, the save removes the file, or leaves no file if there was none. With it
    // off, the nine default lines are written.
    void reset_data() {
        QTest::addColumn<bool>("fileBefore");
        QTest::addColumn<bool>("resetAtQuit");
        QTest::addColumn<QByteArray>("fileAfter");
        QTest::newRow("reset removes the file") << true << true << QByteArray("<no file>");
        QTest::newRow("reset without a file") << false << true << QByteArray("<no file>");
        QTest::newRow("reset switched off again") << true << false << nineLines(defaults);
    }

    void reset() {
        QFETCH(bool, fileBefore);
        QFETCH(bool, resetAtQuit);
        QFETCH(QByteArray, fileAfter);
        if (fileBefore)
            writePreferences("SOURCE = /old\n");
        assign(defaults);
        PreferencesModule::resetPreferences_ = true;
        PreferencesModule::resetPreferences_ = resetAtQuit;
        PreferencesModule::savePreferences();
        QCOMPARE(readPreferences(), fileAfter);
        QVERIFY(ui_->alerts.isEmpty());
        QCOMPARE(current(), defaults); // a reset leaves the settings in memory alone
    }

    // XDG_CONFIG_HOME under a regular file: the folder can never be made.
    void preferencesFolderCannotBeCreated_data() {
        QTest::addColumn<bool>("resetAtQuit");
        QTest::newRow("save") << false;
        QTest::newRow("reset") << true;
    }

    void preferencesFolderCannotBeCreated() {
        QFETCH(bool, resetAtQuit);
        // XDG_CONFIG_HOME points below a regular file, so no folder can be created there.
        const QString blocker = config_->filePath(QStringLiteral("file"));
        writeFile(blocker, QByteArray());
        qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/config")).toLocal8Bit());

        assign({7, 7, "s", "d", 1, "l", true});
        // The load falls back to the defaults and shows one folderMissing alert.
        PreferencesModule::loadPreferences();
        QCOMPARE(current(), defaults);
        QCOMPARE(ui_->alerts, QStringList{folderMissing});

        PreferencesModule::resetPreferences_ = resetAtQuit;
        PreferencesModule::savePreferences();
        // The save, or the reset, shows the same alert a second time.
        QCOMPARE(ui_->alerts, (QStringList{folderMissing, folderMissing}));
        // The blocking file stays empty, so nothing was written into it.
        QCOMPARE(QFileInfo(blocker).size(), 0);
    }

    void missingPreferencesFolderIsCreated() {
        const QString nested = config_->filePath(QStringLiteral("a/b"));
        // A config folder two levels down that does not exist yet; the save must create it and
        // write "Test Bundle" inside.
        qputenv("XDG_CONFIG_HOME", nested.toLocal8Bit());
        assign(defaults);
        PreferencesModule::savePreferences();
        QCOMPARE(contentOf(nested + QStringLiteral("/Test Bundle")), nineLines(defaults));
    }

    // Without a usable HOME the Preferences folder lies in the home folder the password
    // database gives for this user, not in the root folder.
    void homeFolderWithoutHome_data() {
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<bool>("unset");
        QTest::newRow("unset") << QByteArray() << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("relative") << QByteArray("somewhere") << false;
    }

    void homeFolderWithoutHome() {
        QFETCH(QByteArray, home);
        QFETCH(bool, unset);
        // The expected home folder is the one the password database gives for the current user.
        const passwd* user = ::getpwuid(::getuid());
        QVERIFY(user && user->pw_dir);
        const QString expected = QFile::decodeName(user->pw_dir);
        const QByteArray savedHome = qgetenv("HOME");
        // HOME is restored on every exit, including a failed check that returns early.
        const auto restoreHome = qScopeGuard([&] { qputenv("HOME", savedHome); });
        if (unset)
            qunsetenv("HOME");
        else
            qputenv("HOME", home);
        // Without XDG_CONFIG_HOME, the preferences folder must follow from the home folder:
        // ".config" inside it.
        qunsetenv("XDG_CONFIG_HOME");

        const std::optional<FolderItem> folder = SpecialFolder::preferences();
        QVERIFY(folder);
        QCOMPARE(folder->nativePath(), QDir(expected).filePath(QStringLiteral(".config")));
        // Qt's dialogs take the home folder from HOME.
        HomeFolder::settleEnvironment();
        // After settling, Qt's home path is the password database's folder, not the unset, empty
        // or relative HOME.
        QCOMPARE(QDir::homePath(), expected);
    }

    // A file that is there but cannot be read is reported at launch and left as it is at quit:
    // the settings it holds are not replaced by the defaults.
    void unreadableFileIsLeftAlone_data() {
        // "file" is a regular file that becomes unreadable only because no descriptor is left;
        // "folder" and "fifo" are unreadable by their kind.
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("no file descriptor left") << "file";
    }

    void unreadableFileIsLeftAlone() {
        QFETCH(QString, kind);
        const QByteArray kept("SOURCE = /kept\n");
        const bool file = kind == QLatin1String("file");
        if (file)
            writePreferences(kept);
        else
            QVERIFY(makeItem(kind, preferencesPath()));

        // With every descriptor number from the lowest free one on refused, opening fails as a
        // full descriptor table or an I/O error would, even for root.
        rlimit current{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &current), 0);
        // dup returns the lowest free descriptor number, which is closed again at once. A soft
        // limit equal to it makes the next open fail.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        // For a folder or FIFO the limit stays where it is, so only the item's kind makes the load
        // throw.
        QVERIFY(throwsUnderLimit(RLIMIT_NOFILE, file ? rlim_t(lowestFree) : current.rlim_cur,
                                 [] { PreferencesModule::loadPreferences(); }));

        // Settings that differ from the file's, so overwriting the file would be visible.
        assign({1, 2, "/new", "/new.dmg", 3, "stamp", true});
        PreferencesModule::savePreferences();
        // The save after the failed load neither alerts nor touches the file or item.
        QCOMPARE(ui_->alerts, QStringList());
        if (file)
            QCOMPARE(readPreferences(), kept);
        else
            QVERIFY(isItemOf(kind, preferencesPath()));
    }

    // Saving replaces only a regular file, or puts one where nothing is. A folder, a FIFO or a
    // device (directly or behind a link) is reported and left as it is: the save must never
    // replace a device such as /dev/null with a file of settings.
    void saveOnlyOverARegularFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("throughLink");
        // Six rows: each kind directly at the preferences path and behind a link to it.
        for (const char* kind : {"folder", "fifo", "device"}) {
            QTest::addRow("%s", kind) << kind << false;
            QTest::addRow("link to %s", kind) << kind << true;
        }
    }

    void saveOnlyOverARegularFile() {
        QFETCH(QString, kind);
        QFETCH(bool, throughLink);
        const QString target =
            throughLink ? config_->filePath(QStringLiteral("target")) : preferencesPath();
        // Only the device may fail to be made, and only without root; that row is then skipped.
        if (!makeItem(kind, target)) {
            QVERIFY(kind == QLatin1String("device"));
            QSKIP("making a device node needs root");
        }
        if (throughLink)
            QVERIFY(QFile::link(target, preferencesPath()));

        assign(defaults);
        PreferencesModule::savePreferences();
        // One notCreated alert, the item keeps its kind, and the path stays a link exactly when it
        // was one.
        QCOMPARE(ui_->alerts, QStringList{notCreated});
        QVERIFY(isItemOf(kind, target));
        QCOMPARE(QFileInfo(preferencesPath()).isSymLink(), throughLink);
        // The folder holds only the item, plus the link in the link rows, so the save left no
        // temporary file behind.
        QCOMPARE(
            QDir(config_->path())
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                .size(),
            throughLink ? 2 : 1);
    }

    // The user's file may be a link into a folder of dotfiles; it stays a link.
    void symbolicLinkIsWrittenThrough() {
        const QString target = config_->filePath(QStringLiteral("real"));
        // An empty regular file as the link's target.
        writeFile(target, QByteArray());
        QVERIFY(QFile::link(target, preferencesPath()));
        assign(defaults);
        PreferencesModule::savePreferences();
        // The save writes through the link: it is still a link, and the nine lines are read
        // through it.
        QVERIFY(QFileInfo(preferencesPath()).isSymLink());
        QCOMPARE(readPreferences(), nineLines(defaults));
    }

    // A disk that fills up during the save (here: a file-size limit) leaves the old file whole.
    void failedSaveKeepsOldFile() {
        // 14 bytes of SOURCE line plus 401 of filler make 415 bytes, and the new 300-letter source
        // also lies far beyond the 64-byte limit.
        const QByteArray old = "SOURCE = /old\n" + QByteArray(400, '#') + "\n";
        writePreferences(old);
        assign({-1, -1, QString(300, QLatin1Char('s')), {}, 0, {}, false});

        // By default SIGXFSZ ends the process when a write crosses the file-size limit; ignoring
        // it makes the write fail with an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const bool threw =
            throwsUnderLimit(RLIMIT_FSIZE, 64, [] { PreferencesModule::savePreferences(); });
        std::signal(SIGXFSZ, previousHandler);

        // The failed save must throw IOException, the old content must be intact, and no other
        // file may be left in the folder.
        QVERIFY(threw);
        QCOMPARE(readPreferences(), old);
        QCOMPARE(QDir(config_->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"Test Bundle"});
    }
};

// QTEST_MAIN creates the application object the tests need.
QTEST_MAIN(PreferencesTest)
#include "tst_preferences.moc"
