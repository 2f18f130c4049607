// The child-process class and the backup's command line, run through a real /bin/sh.
#include "backup/BackupShell.h"
#include "platform/Bundle.h"
#include "platform/Shell.h"
#include "support/TestFiles.h"
#include "support/TestProcesses.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    // Each path is wrapped in double quotes after the fixed options.
    void ordinaryPathsGiveTheExactCommandLine() {
        const QString line = BackupShell::commandLine(
            FolderItem::fromNativePath(QStringLiteral("/home/ann/Pictures")),
            FolderItem::fromNativePath(QStringLiteral("/backups/Pictures.dmg")));
        QCOMPARE(line, QStringLiteral("hdiutil create -ov -srcfolder \"/home/ann/Pictures\" "
                                      "\"/backups/Pictures.dmg\""));
    }

    // Each row holds characters the shell would otherwise expand, split or run as commands. Every
    // path must still arrive at the tool unchanged and whole.
    void eachPathReachesTheToolAsOneArgument_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("image");
        QTest::newRow("blanks and non-ASCII") << "/tmp/My Fotos ä ß 写真"
                                              << "/tmp/Été 2024.dmg";
        QTest::newRow("double quote") << "/tmp/say \"cheese\""
                                      << "/tmp/\".dmg";
        QTest::newRow("dollar") << "/tmp/$HOME and ${PATH}"
                                << "/tmp/$1.dmg";
        QTest::newRow("backquote") << "/tmp/`id`"
                                   << "/tmp/a`b.dmg";
        QTest::newRow("backslash") << "/tmp/back\\slash\\"
                                   << "/tmp/x\\\".dmg";
        QTest::newRow("line break") << "/tmp/two\nlines\n"
                                    << "/tmp/a\r\nb.dmg";
        QTest::newRow("command substitution") << "/tmp/$(touch pwned)"
                                              << "/tmp/`touch pwned`.dmg";
        QTest::newRow("shell words") << "/tmp/a; touch pwned & | > <"
                                     << "/tmp/* ? [a] ~ !.dmg";
    }

    void eachPathReachesTheToolAsOneArgument() {
        QFETCH(QString, source);
        QFETCH(QString, image);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // A stand-in for the tool that prints its arguments, each ended by a NUL byte.
        const QString fake = bin.filePath(QStringLiteral("hdiutil"));
        // A NUL byte ends each argument, so arguments that contain line breaks still split apart
        // exactly.
        writeFile(fake, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
        QVERIFY(
            QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess shell;
        shell.setWorkingDirectory(bin.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The temporary folder comes first, so the shell runs this script under the tool's name.
        environment.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":/usr/bin:/bin"));
        shell.setProcessEnvironment(environment);
        shell.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), BackupShell::commandLine(FolderItem::fromNativePath(source),
                                                            FolderItem::fromNativePath(image))});
        QVERIFY(shell.waitForFinished());
        QCOMPARE(shell.exitCode(), 0);

        const QList<QByteArray> arguments = shell.readAllStandardOutput().split('\0');
        QCOMPARE(arguments.size(), 6); // five arguments and what follows the last NUL
        QCOMPARE(arguments[0], QByteArray("create"));
        QCOMPARE(arguments[1], QByteArray("-ov"));
        QCOMPARE(arguments[2], QByteArray("-srcfolder"));
        QCOMPARE(QString::fromUtf8(arguments[3]), source);
        QCOMPARE(QString::fromUtf8(arguments[4]), image);
        // The file's absence shows that no part of either path was run as a command.
        QVERIFY(!QFile::exists(bin.filePath(QStringLiteral("pwned"))));
    }

    // execute() returns only after the child ends. Standard error is merged into the same result,
    // in the order written.
    void synchronousRunWaitsAndMergesOutput() {
        Shell shell;
        shell.execute(QStringLiteral("echo out; echo err >&2; exit 3"));
        QVERIFY(!shell.IsRunning());
        QCOMPARE(shell.ExitCode(), 3);
        QCOMPARE(shell.Result(), QStringLiteral("out\nerr\n"));
    }

    // Child shells get a PATH that starts with the bundle's resources folder, so its tools are
    // found before any others of the same name.
    void childShellsFindTheBundleResourcesFirst() {
        Shell shell;
        shell.execute(QStringLiteral("printf %s \"$PATH\""));
        QVERIFY(
            shell.Result().startsWith(Bundle::resourcesFolder().nativePath() + QLatin1Char(':')));
    }

    void asynchronousRunCompletesLater() {
        Shell shell;
        shell.setExecuteMode(Shell::ExecuteMode::Asynchronous);
        QSignalSpy completed(&shell, &Shell::Completed);
        // One command in asynchronous mode: here a shell of its own that prints and fails.
        shell.execute(QStringLiteral("/bin/sh -c 'printf done; exit 7'"));
        // Completed is not emitted while execute() is still running; it arrives later from the
        // event loop.
        QCOMPARE(completed.count(), 0);
        QVERIFY(completed.wait(30000));
        QCOMPARE(completed.count(), 1);
        QVERIFY(!shell.IsRunning());
        QCOMPARE(shell.ExitCode(), 7);
        QCOMPARE(shell.Result(), QStringLiteral("done"));
    }

    // kill <PID> must reach the tool itself: no shell may stand between them.
    void pidIsTheToolsOwnAndKillEndsTheRun() {
        Shell shell;
        shell.setExecuteMode(Shell::ExecuteMode::Asynchronous);
        QSignalSpy completed(&shell, &Shell::Completed);
        shell.execute(QStringLiteral("sleep 300"));
        // Waits until the reported PID names sleep itself, which shows the PID is the tool's own.
        QTRY_VERIFY(shell.PID() > 0 && programOf(shell.PID()) == QLatin1String("sleep"));
        QVERIFY(shell.IsRunning());
        const qint64 pid = shell.PID();

        Shell stop;
        stop.execute(QStringLiteral("kill ") + QString::number(pid));
        QVERIFY(completed.wait(30000));
        // A child killed by a signal reports 128 plus the signal's number: 128 + 15 = 143 for
        // SIGTERM.
        QCOMPARE(shell.ExitCode(), 128 + SIGTERM);
        QVERIFY(!processExists(pid));
    }

    // When the interpreter cannot start, Completed still arrives in asynchronous mode, with
    // CannotStartExitCode and a non-empty message. The synchronous mode gives the same exit code.
    void missingInterpreterStillCompletes() {
        Shell shell;
        shell.setInterpreter(QStringLiteral("/nonexistent/sh"));
        shell.setExecuteMode(Shell::ExecuteMode::Asynchronous);
        QSignalSpy completed(&shell, &Shell::Completed);
        shell.execute(QStringLiteral("true"));
        QCOMPARE(completed.count(), 0);
        QVERIFY(completed.wait(30000));
        QCOMPARE(shell.ExitCode(), Shell::CannotStartExitCode);
        QVERIFY(!shell.Result().isEmpty());

        Shell synchronous;
        synchronous.setInterpreter(QStringLiteral("/nonexistent/sh"));
        synchronous.execute(QStringLiteral("true"));
        QCOMPARE(synchronous.ExitCode(), Shell::CannotStartExitCode);
    }

    void releasingARunningShellStopsItsTool() {
        qint64 pid = 0;
        {
            Shell shell;
            shell.setExecuteMode(Shell::ExecuteMode::Asynchronous);
            shell.execute(QStringLiteral("sleep 300"));
            QTRY_VERIFY(programOf(shell.PID()) == QLatin1String("sleep"));
            // The PID is kept before the block ends, because the shell's destruction there must
            // end the sleep process.
            pid = shell.PID();
        }
        QVERIFY(!processExists(pid));
    }
};

QTEST_GUILESS_MAIN(ShellTest)
#include "tst_shell.moc"
