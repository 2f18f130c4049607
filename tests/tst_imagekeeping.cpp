// How the disk-image stand-in keeps the user's backups: the image is private, each image has its
// own hidden lock, record and kept-aside file, nothing of another user's is acted on, a file the
// run did not write is never taken for its own, the outcome survives a power cut, only an image
// is replaced and a link to one is followed. Where it matters whose a file is, a second local
// user plays "someone else" (see OtherUser.h).

#include "support/OtherUser.h"
#include "support/StandInRuns.h"
#include "support/TestFiles.h"
#include "support/TestMounts.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

struct stat statusOf(const QString& path) {
    struct stat info {};
    info.st_ino = 0;
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

int permissionsOf(const QString& path) {
    return int(statusOf(path).st_mode & 07777);
}

QString linkTargetOf(const QString& path) {
    std::error_code unreadable;
    return QFile::decodeName(
        std::filesystem::read_symlink(QFile::encodeName(path).toStdString(), unreadable).c_str());
}

// Whether the file holds an image this tool wrote (and not the old one, which tests make small).
bool holdsNewImage(const QString& path) {
    const QByteArray bytes = contentOf(path);
    return bytes.size() > 64 * 1024 && bytes.mid(32769, 5) == "CD001";
}

// The entries of a folder with what tells each apart (kind, inode, bytes of plain files), so that
// a test sees that nothing in it was moved, replaced or changed.
QStringList folderState(const QString& folder) {
    QStringList state;
    for (const QString& name : folderEntries(folder)) {
        const QString path = folder + "/" + name;
        const struct stat info = statusOf(path);
        QString entry =
            QStringLiteral("%1 %2 %3").arg(name).arg(info.st_mode, 0, 8).arg(info.st_ino);
        if (S_ISREG(info.st_mode))
            entry += " " + QString::fromLatin1(contentOf(path).toHex().left(64)) + " " +
                     QString::number(info.st_size);
        else if (S_ISLNK(info.st_mode))
            entry += " -> " + linkTargetOf(path);
        state.append(entry);
    }
    return state;
}

// The lines of a run's record, as earlier versions wrote them: files by their numbers alone.
QByteArray recordLine(const QByteArray& step, const QString& file, const QByteArray& rest = {}) {
    const struct stat info = statusOf(file);
    return step + ' ' + QByteArray::number(quint64(info.st_dev)) + ' ' +
           QByteArray::number(quint64(info.st_ino)) + rest + '\n';
}

// Gives the new image the record names another inode number, keeping the rest of its line.
void renumberNewImage(const QString& lockFile, ino_t inode) {
    QList<QByteArray> lines = contentOf(lockFile).split('\n');
    for (QByteArray& line : lines) {
        QList<QByteArray> words = line.split(' ');
        if (words.size() >= 3 && words[0] == "new") {
            words[2] = QByteArray::number(quint64(inode));
            line = words.join(' ');
        }
    }
    QFile file(lockFile);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
}

// Removes the file and writes the copy at its path with the inode number it had, as the file
// system does when it hands the freed number to the next new file. Gives whether that happened;
// the number may also go elsewhere, when other files are being made meanwhile.
bool copyOntoFreedNumber(const QString& path, const QByteArray& copy) {
    const ino_t freed = statusOf(path).st_ino;
    QFile::remove(path);
    QStringList spares;
    bool reused = false;
    for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
        writeFile(path, copy);
        reused = statusOf(path).st_ino == freed;
        if (!reused) {
            spares.append(path + ".spare" + QString::number(attempt));
            QFile::rename(path, spares.last());
        }
    }
    for (const QString& spare : spares)
        QFile::remove(spare);
    // The copy is at the path either way, with the freed number or another.
    if (!reused)
        writeFile(path, copy);
    return reused;
}

// Runs the tool as the other user.
Run runToolAs(const OtherUser& user, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    user.start(tool, toolPath(), arguments);
    tool.waitForFinished(-1);
    return {tool.exitCode(), tool.exitStatus(), tool.readAll()};
}

// Whether a lock is held on the file by anyone.
bool isLocked(const QString& path) {
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const bool locked = ::flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(file);
    return locked;
}

// Rewrites a run's record as earlier versions wrote it: each file by its numbers alone.
bool writeNumbersOnly(const QString& lockFile) {
    QList<QByteArray> lines = contentOf(lockFile).split('\n');
    for (QByteArray& line : lines) {
        QList<QByteArray> words = line.split(' ');
        const qsizetype kept = words.value(0) == "old" ? 4 : words.value(0) == "new" ? 3 : 1;
        line = words.mid(0, kept).join(' ');
    }
    QFile file(lockFile);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(lines.join('\n')) > 0;
}

} // namespace

class TestImageKeeping : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    const QByteArray oldImage_ = diskImageHolding("the old image");

    // A folder for one test, named after its row, by the path the tool resolves.
    QString testFolder() {
        const QString folder = makeFolder(
            work_.filePath(QString(QTest::currentTestFunction()) + " " + QTest::currentDataTag()));
        return QFileInfo(folder).canonicalFilePath();
    }

    // A source with one small file.
    static QString smallSource(const QString& base) {
        const QString source = makeFolder(base + "/source");
        writeFile(source + "/file", "new content");
        return source;
    }

    // The small source with a large file too, whose image a run limited in its file size
    // (limitFileSize()) cannot write.
    static QString sourceWithLargeFile(const QString& base) {
        const QString source = smallSource(base);
        writeLargeFile(source);
        return source;
    }

    // A source that takes long to write.
    static QString longSource(const QString& base) {
        const QString source = makeFolder(base + "/long source");
        writeLongFile(source);
        return source;
    }

    // Leaves what a run killed while it writes the new image leaves: the old image kept aside,
    // the cut-off new one at the path and the record that names both.
    static void leaveAKilledRun(const QString& base, const QString& image) {
        QProcess killed;
        startLongRun(killed, longSource(base), image);
        killRun(killed);
    }

    // A folder that every user may write and only an entry's owner may rename or remove in,
    // like /tmp or a group's shared backup folder.
    QString sharedFolder(const QString& base) {
        const QString shared = makeFolder(base + "/shared");
        [&] { QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0); }();
        return shared;
    }

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QVERIFY2(QFile::exists(toolPath()), qPrintable(toolPath()));
        // The second user works in folders in here too.
        QVERIFY(QFile::setPermissions(work_.path(), QFileDevice::Permissions(0x7755)));
    }

    // A new image can be read by its owner alone, whatever the umask: it holds the source's
    // files, private ones too. An image that replaces another keeps that one's permissions and
    // group, so a user's "chmod 600" or a group's shared image stays as it was made.
    void imagesArePrivateOrKeepTheOldAccess_data() {
        QTest::addColumn<int>("oldMode"); // -1: no old image
        QTest::addColumn<bool>("oldInAnotherGroup");
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("mode");
        QTest::newRow("new image, umask 022") << -1 << false << 022 << 0600;
        QTest::newRow("new image, umask 0") << -1 << false << 0 << 0600;
        QTest::newRow("replaces a private image") << 0600 << false << 022 << 0600;
        QTest::newRow("replaces an image for its group") << 0640 << true << 022 << 0640;
        QTest::newRow("replaces an image for everyone, umask 077") << 0644 << false << 077 << 0644;
    }

    void imagesArePrivateOrKeepTheOldAccess() {
        QFETCH(int, oldMode);
        QFETCH(bool, oldInAnotherGroup);
        QFETCH(int, umask);
        QFETCH(int, mode);
        const QString base = testFolder();
        const QString source = smallSource(base);
        const QString image = base + "/image.iso";
        constexpr gid_t anotherGroup = 65534;
        if (oldMode >= 0) {
            writeFile(image, oldImage_);
            QCOMPARE(::chmod(QFile::encodeName(image).constData(), mode_t(oldMode)), 0);
            if (oldInAnotherGroup &&
                ::chown(QFile::encodeName(image).constData(), uid_t(-1), anotherGroup) != 0)
                QSKIP("giving a file another group needs root");
        }

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image},
                                [umask] { ::umask(mode_t(umask)); });
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY(holdsNewImage(image));
        QCOMPARE(permissionsOf(image), mode);
        if (oldInAnotherGroup)
            QCOMPARE(statusOf(image).st_gid, anotherGroup);
    }

    // A user may not give a file a group of which they are not a member: the new image then
    // gets no rights for a group at all (its own group's members could not read the old one),
    // keeps those of its owner and of everyone else, and the backup goes on.
    void aGroupTheUserCannotGiveGetsNoRights_data() {
        QTest::addColumn<int>("oldMode");
        QTest::addColumn<int>("mode");
        QTest::newRow("group may read") << 0640 << 0600;
        QTest::newRow("group may read and write") << 0660 << 0600;
        QTest::newRow("group and everyone may read") << 0644 << 0604;
    }

    void aGroupTheUserCannotGiveGetsNoRights() {
        QFETCH(int, oldMode);
        QFETCH(int, mode);
        REQUIRE_OTHER_USER();
        const OtherUser& other = otherUser();
        const QString base = testFolder();
        const QString source = smallSource(base);
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        for (const QString& path : {images, image, source, source + "/file"})
            QVERIFY(other.takeOver(path));
        QCOMPARE(::chown(QFile::encodeName(image).constData(), other.uid, 0), 0);
        QCOMPARE(::chmod(QFile::encodeName(image).constData(), mode_t(oldMode)), 0);

        const Run run = runToolAs(other, {"create", "-ov", "-srcfolder", source, image});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY(holdsNewImage(image));
        QCOMPARE(permissionsOf(image), mode);
        QCOMPARE(statusOf(image).st_uid, other.uid);
    }

    // Images whose names share their first 200 bytes (beyond which a hidden name beside the
    // image cannot hold the whole name) each have a lock, record and kept-aside file of their
    // own: what a run to one left after a crash is not taken up by a run to the other, and runs
    // to both may go on at once.
    void imagesWithLongNamesKeepTheirOwnRecords_data() {
        QTest::addColumn<bool>("firstRunKilled");
        QTest::newRow("run to the first killed") << true;
        QTest::newRow("run to the first still going") << false;
    }

    void imagesWithLongNamesKeepTheirOwnRecords() {
        QFETCH(bool, firstRunKilled);
        const QString base = testFolder();
        const QString images = makeFolder(base + "/images");
        const QString first = images + "/" + QString(200, 'a') + "X.iso";
        const QString second = images + "/" + QString(200, 'a') + "Y.iso";
        const QByteArray firstOld = diskImageHolding("X's old image");
        const QByteArray secondOld = diskImageHolding("Y's old image");
        writeFile(first, firstOld);
        writeFile(second, secondOld);
        const QString source = smallSource(base);

        QProcess firstRun;
        startLongRun(firstRun, longSource(base), first);
        if (firstRunKilled)
            killRun(firstRun);

        const Run secondRun = runTool({"create", "-ov", "-srcfolder", source, second});
        QVERIFY2(secondRun.exitCode == 0, secondRun.output.constData());
        QVERIFY(holdsNewImage(second));

        if (firstRunKilled) {
            // The first image's old copy is still kept, and its next run puts it back.
            const Run next = runTool({"create", "-srcfolder", source, first});
            QVERIFY2(next.output.contains("already exists"), next.output.constData());
        } else {
            QVERIFY(firstRun.state() == QProcess::Running);
            stopRun(firstRun);
        }
        QVERIFY(contentOf(first) == firstOld);
        QCOMPARE(folderEntries(images),
                 QStringList({first.mid(images.size() + 1), second.mid(images.size() + 1)}));
    }

    // A lock file, a record in it or a file where an old image is kept aside, put beside the
    // user's image by someone else (here in a folder that everyone may write, with the sticky
    // bit), steers nothing: the run fails at once, names the file and says whose it is, and
    // moves or deletes nothing.
    void filesOfSomeoneElseAreLeftAlone_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QString>("named"); // the hidden file the message names
        QTest::addColumn<QString>("says");
        const QString owner = "belongs to someone else (user \"" + otherUser().name + "\")";
        QTest::newRow("someone else's record and old image") << "record"
                                                             << "lock" << owner;
        QTest::newRow("someone else's lock file, held") << "held lock"
                                                        << "lock" << owner;
        QTest::newRow("someone else's link as the lock file") << "link"
                                                              << "lock" << owner;
        QTest::newRow("a second name of a file of the user's as the lock file")
            << "hard link"
            << "lock"
            << "has other names";
        QTest::newRow("the user's lock file, writable by all") << "writable record"
                                                               << "lock"
                                                               << "may be changed by other users";
        QTest::newRow("someone else's file where the old image was kept") << "kept"
                                                                          << "kept" << owner;
    }

    void filesOfSomeoneElseAreLeftAlone() {
        QFETCH(QString, planted);
        QFETCH(QString, named);
        QFETCH(QString, says);
        REQUIRE_OTHER_USER();
        const OtherUser& other = otherUser();
        const QString base = testFolder();
        const QString shared = sharedFolder(base);
        const QString image = shared + "/v.dmg";
        writeFile(image, oldImage_);
        const QString lockFile = shared + "/.v.dmg.hdiutil-lock";
        QString keptOld = shared + "/.v.dmg.hdiutil-old-AAAAAA";
        const QString source = smallSource(base);

        QProcess holder;
        if (planted == "record" || planted == "writable record") {
            // A record that names a planted file as the old image kept aside and the user's
            // image as the new one the run had not finished.
            writeFile(keptOld, "planted");
            QVERIFY(other.takeOver(keptOld));
            writeFile(lockFile, recordLine("old", keptOld, " .hdiutil-old-AAAAAA") + "creating\n" +
                                    recordLine("new", image));
            if (planted == "record")
                QVERIFY(other.takeOver(lockFile));
            else
                QCOMPARE(::chmod(QFile::encodeName(lockFile).constData(), 0666), 0);
        } else if (planted == "held lock") {
            writeFile(lockFile, QByteArray());
            QCOMPARE(::chmod(QFile::encodeName(lockFile).constData(), 0666), 0);
            QVERIFY(other.takeOver(lockFile));
            other.start(holder, "sh",
                        {"-c", "exec 9<\"$1\" && flock 9 && exec sleep 600", "sh", lockFile});
            const QDeadlineTimer deadline(30000);
            while (!isLocked(lockFile) && !deadline.hasExpired())
                QTest::qSleep(10);
            QVERIFY(isLocked(lockFile));
        } else if (planted == "hard link") {
            // Where the system lets anyone link to a file they cannot read, as it may.
            const QString notes = shared + "/notes";
            writeFile(notes, "the user's notes");
            QCOMPARE(::link(QFile::encodeName(notes).constData(),
                            QFile::encodeName(lockFile).constData()),
                     0);
        } else if (planted == "link") {
            QVERIFY(QFile::link(image, lockFile));
            QVERIFY(other.takeOver(lockFile));
        } else {
            // The user's run was killed; the user removed the old image it kept aside, and
            // someone else put a file of theirs at that name.
            leaveAKilledRun(base, image);
            const QStringList kept = keptOldImages(shared);
            QCOMPARE(kept.size(), 1);
            keptOld = shared + "/" + kept[0];
            QVERIFY(QFile::remove(keptOld));
            writeFile(keptOld, "planted");
            QVERIFY(other.takeOver(keptOld));
        }
        const QStringList before = folderState(shared);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(run.exitCode, 1);
        const QString message = QString::fromUtf8(run.output);
        QVERIFY2(message.startsWith("hdiutil: create failed - "), qPrintable(message));
        QVERIFY2(message.contains("\"" + (named == "lock" ? lockFile : keptOld) + "\" " + says),
                 qPrintable(message));
        QCOMPARE(folderState(shared), before);
    }

    // The record names the files a run left by more than their device and inode numbers, which
    // the file system hands on: when the user removes the cut-off image of a killed run and
    // copies a good image to its path, and the copy gets the freed number, the next run leaves
    // the copy alone and says where the old image is kept. A mark of the run's on the file tells
    // it, even from a copy made within the same tick of the clock, and its birth time where the
    // file system keeps one.
    void aFileAtAFreedNumberIsNotTakenForTheRunsOwn_data() {
        QTest::addColumn<bool>("withoutBirthTimes");
        QTest::newRow("birth times") << false;
        QTest::newRow("no birth times") << true;
    }

    void aFileAtAFreedNumberIsNotTakenForTheRunsOwn() {
        QFETCH(bool, withoutBirthTimes);
        const QString base = testFolder();
        const QString images = makeFolder(base + "/images");
        std::optional<TestMount> mount;
        if (withoutBirthTimes) {
            // ext4 with small inodes keeps no birth times, but does keep extended attributes.
            const QString disk = base + "/disk.ext4";
            writeSparseFile(disk, 32 * 1024 * 1024);
            QVERIFY(runProgram("mkfs.ext4", {"-q", "-I", "128", disk}).isEmpty());
            mount.emplace(QStringList{"-o", "loop"}, disk, images);
            if (!mount->mounted())
                QSKIP("mounting is not allowed here");
        }
        const QString image = images + "/image.iso";
        writeFile(image, oldImage_);
        const QString source = smallSource(base);

        // Killed as it is about to note its new image complete: the new image is cut off.
        runKilledAtCall(lockFileIn(images), "write", 4,
                        {"create", "-ov", "-srcfolder", source, image});
        const QByteArray record = contentOf(lockFileIn(images));

        const QByteArray copy = diskImageHolding("the user's copy");
        if (!copyOntoFreedNumber(image, copy)) {
            qInfo("the freed number went elsewhere: the record is made to name the copy's");
            renumberNewImage(lockFileIn(images), statusOf(image).st_ino);
        }
        const Run next = runTool({"create", "-ov", "-srcfolder", source, image});
        QCOMPARE(next.exitCode, 1);
        QVERIFY(contentOf(image) == copy);
        const QStringList kept = keptOldImages(images);
        QCOMPARE(kept.size(), 1);
        QVERIFY(contentOf(images + "/" + kept[0]) == oldImage_);
        QVERIFY2(next.output.contains(kept[0].toUtf8()), next.output.constData());
        const QByteArray newImageLine = record.mid(record.indexOf("\nnew ") + 1).trimmed();
        QVERIFY2(newImageLine.startsWith("new ") && newImageLine.contains(" m") &&
                     newImageLine.contains(" b") == !withoutBirthTimes,
                 record.constData());
    }

    // A record of an earlier version names files by their numbers alone. It is still followed
    // where nothing can be lost by it (an old image moved back to a free path), and otherwise
    // the run fails, naming the old image, with both files left as they are.
    void anEarlierVersionsRecordIsFollowedSafely_data() {
        QTest::addColumn<QString>("left");
        QTest::newRow("cut-off image in place") << "cut off";
        QTest::newRow("cut-off image removed") << "removed";
        QTest::newRow("new image complete, old one aside") << "complete";
    }

    void anEarlierVersionsRecordIsFollowedSafely() {
        QFETCH(QString, left);
        const QString base = testFolder();
        const QString images = makeFolder(base + "/images");
        const QString image = images + "/image.iso";
        const QString keptOld = images + "/.image.iso.hdiutil-old-abcdef";
        writeFile(keptOld, oldImage_);
        const QByteArray cutOff = diskImageHolding("cut off");
        writeFile(image, cutOff);
        QByteArray record = recordLine("old", keptOld, " .hdiutil-old-abcdef") + "creating\n" +
                            recordLine("new", image);
        if (left == "complete")
            record += "complete\n";
        else if (left == "removed")
            QVERIFY(QFile::remove(image));
        writeFile(lockFileIn(images), record);
        QCOMPARE(::chmod(QFile::encodeName(lockFileIn(images)).constData(), 0600), 0);

        const Run next = runTool({"create", "-srcfolder", smallSource(base), image});
        QCOMPARE(next.exitCode, 1);
        if (left == "removed") {
            QVERIFY2(next.output.contains("already exists"), next.output.constData());
            QVERIFY(contentOf(image) == oldImage_);
            QCOMPARE(folderEntries(images), QStringList{"image.iso"});
        } else {
            QVERIFY2(next.output.contains(QFile::encodeName(keptOld)), next.output.constData());
            QVERIFY(contentOf(image) == cutOff);
            QVERIFY(contentOf(keptOld) == oldImage_);
        }
    }

    // With -ov only a disk image (or an empty file) is replaced: a document, a FIFO or a device
    // at the image path, say a mistyped destination, is refused and left as it is, and nothing
    // is made beside it. Through a link, the file the link leads to counts.
    void onlyAnImageIsReplaced_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("document") << "document" << false;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("device") << "device" << false;
        QTest::newRow("link to a device") << "link to a device" << false;
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("disk image") << "image" << true;
    }

    void onlyAnImageIsReplaced() {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        const QString base = testFolder();
        const QString source = smallSource(base);
        const QString folder = makeFolder(base + "/destination");
        const QString image = folder + "/thesis.txt";
        const QByteArray path = QFile::encodeName(image);
        if (kind == "document") {
            writeFile(image, "Chapter 1\n");
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(path.constData(), 0644), 0);
        } else if (kind.endsWith("device")) {
            const QByteArray device = QFile::encodeName(folder + "/null");
            if (::mknod(device.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
                QSKIP("making a device needs root");
            if (kind == "device")
                QCOMPARE(::rename(device.constData(), path.constData()), 0);
            else
                QVERIFY(QFile::link("null", image));
        } else {
            writeFile(image, kind == "image" ? oldImage_ : QByteArray());
        }
        const QStringList before = folderState(folder);

        const Run run = runTool({"create", "-ov", "-srcfolder", source, image});
        if (replaced) {
            QVERIFY2(run.exitCode == 0, run.output.constData());
            QVERIFY(holdsNewImage(image));
            QCOMPARE(folderEntries(folder), QStringList{"thesis.txt"});
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.output.contains("is not a disk image; it was left as it is"),
                     run.output.constData());
            QCOMPARE(folderState(folder), before);
        }
    }

    // When the image is a symbolic link (the backup linked to another disk, say), the image it
    // leads to is replaced, through chains of links and relative targets alike, and every link
    // stays as it was.
    void aLinkToAnImageIsFollowed_data() {
        QTest::addColumn<QString>("image");            // in the folder "links"
        QTest::addColumn<QList<QStringList>>("links"); // name in "links", target
        QTest::newRow("link beside the image")
            << "../images/link.iso" << QList<QStringList>{{"../images/link.iso", "real.iso"}};
        QTest::newRow("relative link from another folder")
            << "link.iso" << QList<QStringList>{{"link.iso", "../images/real.iso"}};
        QTest::newRow("absolute link")
            << "link.iso" << QList<QStringList>{{"link.iso", "<base>/images/real.iso"}};
        QTest::newRow("chain of links") << "first.iso"
                                        << QList<QStringList>{{"first.iso", "second.iso"},
                                                              {"second.iso", "../images/real.iso"}};
        QTest::newRow("link through a linked folder")
            << "link.iso"
            << QList<QStringList>{{"folder", "../images"}, {"link.iso", "folder/real.iso"}};
    }

    void aLinkToAnImageIsFollowed() {
        QFETCH(QString, image);
        QFETCH(QList<QStringList>, links);
        const QString base = testFolder();
        const QString images = makeFolder(base + "/images");
        const QString linkFolder = makeFolder(base + "/links");
        writeFile(images + "/real.iso", oldImage_);
        for (const QStringList& link : links)
            QVERIFY(
                QFile::link(QString(link[1]).replace("<base>", base), linkFolder + "/" + link[0]));
        const QStringList linksBefore = folderState(linkFolder);

        const Run run =
            runTool({"create", "-ov", "-srcfolder", smallSource(base), linkFolder + "/" + image});
        QVERIFY2(run.exitCode == 0, run.output.constData());
        QVERIFY(holdsNewImage(images + "/real.iso"));
        QCOMPARE(folderState(linkFolder), linksBefore);
        QStringList expected = {"real.iso"};
        if (image.startsWith("../images/"))
            expected = QStringList{"link.iso", "real.iso"};
        QCOMPARE(folderEntries(images), expected);
    }

    // A link that leads nowhere gets a plain message, and nothing is made where it leads.
    void aLinkLeadingNowhereIsRefused_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing image") << "missing.iso";
        QTest::newRow("missing folder") << "nowhere/missing.iso";
    }

    void aLinkLeadingNowhereIsRefused() {
        QFETCH(QString, target);
        const QString base = testFolder();
        const QString folder = makeFolder(base + "/images");
        QVERIFY(QFile::link(target, folder + "/link.iso"));
        const QStringList before = folderState(folder);

        const Run run =
            runTool({"create", "-ov", "-srcfolder", smallSource(base), folder + "/link.iso"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("is a link to \"" + QFile::encodeName(folder + "/" + target) +
                                     "\", which does not exist"),
                 run.output.constData());
        QCOMPARE(folderState(folder), before);
    }

    // The lock file and the kept-aside old image of a run through a link lie beside the image
    // the link leads to; a stop puts that image back.
    void aLinkedImagesHiddenFilesLieBesideIt() {
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QString linkFolder = makeFolder(base + "/links");
        QVERIFY(QFile::link("../images/image.iso", linkFolder + "/link.iso"));

        QProcess tool;
        startAndAwaitImage(
            tool, {"create", "-ov", "-srcfolder", longSource(base), linkFolder + "/link.iso"},
            image, 8 * 1024 * 1024);
        QCOMPARE(keptOldImages(images).size(), 1);
        QVERIFY(QFile::exists(lockFileIn(images)));
        QCOMPARE(folderEntries(linkFolder), QStringList{"link.iso"});
        stopRun(tool);
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
        QVERIFY(contentOf(image) == oldImage_);
        QCOMPARE(linkTargetOf(linkFolder + "/link.iso"), QString("../images/image.iso"));
    }

    // The mark by which a run tells its files apart stays on neither image once the run is over,
    // whether it completed, failed, or was killed and put right by the next run.
    void noMarkOfARunStaysOnTheImage_data() {
        QTest::addColumn<QString>("run");
        QTest::newRow("completed run") << "completes";
        QTest::newRow("failed run") << "fails";
        QTest::newRow("killed run, put right") << "after a kill";
    }

    void noMarkOfARunStaysOnTheImage() {
        QFETCH(QString, run);
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QString source = sourceWithLargeFile(base);
        const QStringList arguments = {"create", "-ov", "-srcfolder", source, image};
        if (run == "completes") {
            QCOMPARE(runTool(arguments).exitCode, 0);
        } else if (run == "fails") {
            QCOMPARE(runTool(arguments, limitFileSize).exitCode, 1);
        } else {
            runKilledAtCall(lockFileIn(images), "write", 3, arguments);
            QCOMPARE(runTool({"create", "-srcfolder", source, image}).exitCode, 1);
        }
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
        QCOMPARE(::lgetxattr(QFile::encodeName(image).constData(), "user.hdiutil.run", nullptr, 0),
                 ssize_t(-1));
        QCOMPARE(errno, ENODATA);
    }

    // Each rename or removal that makes or undoes a run is put on the disk (the folder synced)
    // before the record of the run is cleared, so that a power cut after the run keeps its
    // outcome rather than bring back the old image or leave neither. strace lists the calls.
    void theFolderIsSyncedAfterEachStep_data() {
        QTest::addColumn<QString>("run");
        QTest::newRow("completed run") << "completes";
        QTest::newRow("failed run") << "fails";
        QTest::newRow("run after a killed one") << "after a kill";
    }

    void theFolderIsSyncedAfterEachStep() {
        QFETCH(QString, run);
        const QString base = testFolder();
        // By the path the tool resolves (testFolder()), as strace names it.
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QString source = sourceWithLargeFile(base);
        if (run == "after a kill")
            runKilledAtCall(lockFileIn(images), "write", 3,
                            {"create", "-ov", "-srcfolder", source, image});

        const QString log = base + "/calls";
        QProcess strace;
        startStrace(strace,
                    {"-f", "-y", "-o", log, "-e",
                     "trace=rename,renameat,renameat2,unlink,unlinkat,fsync,ftruncate"},
                    {"create", "-ov", "-srcfolder", source, image}, {},
                    run == "fails" ? limitFileSize : nullptr);
        QVERIFY(strace.waitForFinished(60000));
        QVERIFY2(strace.exitCode() == (run == "fails" ? 1 : 0), strace.readAll().constData());

        const QString folderFd = "<" + images + ">";
        int changes = 0;
        bool unsynced = false;
        for (const QString& line : QString::fromUtf8(contentOf(log)).split('\n')) {
            const bool inFolder = line.contains("\"" + images + "/");
            const bool succeeded = line.endsWith("= 0");
            if (line.contains("fsync(") && line.contains(folderFd)) {
                unsynced = false;
            } else if ((line.contains("rename") || line.contains("unlink")) && inFolder &&
                       succeeded && !line.contains(".hdiutil-lock\"")) {
                ++changes;
                unsynced = true;
            } else if (line.contains("ftruncate(")) {
                QVERIFY2(!unsynced, qPrintable("the record was cleared before the folder was "
                                               "synced: " +
                                               line));
            }
        }
        QVERIFY2(changes > 0, qPrintable(QString::fromUtf8(contentOf(log))));
        QVERIFY2(!unsynced, qPrintable(QString::fromUtf8(contentOf(log))));
    }

    // A disk unplugged after a crash comes back under another device number (a USB disk as
    // another /dev/sdX): the next run still knows the files its record names and puts the old
    // image back in place of the cut-off one, so the old image never stays hidden and the
    // cut-off one never passes for it. A record of an earlier version, which names the files by
    // their numbers alone, cannot tell them then: the run fails and says where the old image is,
    // and keeps the record.
    void aDiskBackUnderAnotherNumberIsPutRight_data() {
        QTest::addColumn<QString>("nextRun");
        QTest::newRow("next run without -ov") << "without -ov";
        QTest::newRow("next run completes") << "completes";
        QTest::newRow("next run fails") << "fails";
        QTest::newRow("record of an earlier version") << "earlier record";
    }

    void aDiskBackUnderAnotherNumberIsPutRight() {
        QFETCH(QString, nextRun);
        const QString base = testFolder();
        LoopDisk disk(base + "/disk.ext4", makeFolder(base + "/disk"), 6LL << 30);
        if (!disk.problem().isEmpty())
            QSKIP(qPrintable("no loop-mounted disk here: " + disk.problem()));
        const auto [images, image] = folderWithOldImage(base + "/disk", oldImage_);
        const QString source = sourceWithLargeFile(base);

        leaveAKilledRun(base, image);
        const QStringList kept = keptOldImages(images);
        QCOMPARE(kept.size(), 1);
        const QString lockFile = lockFileIn(images);
        if (nextRun == "earlier record")
            QVERIFY(writeNumbersOnly(lockFile));
        const QByteArray record = contentOf(lockFile);
        const QByteArray cutOff = contentOf(image);

        const dev_t before = statusOf(images).st_dev;
        const QString replugged = disk.plugInElsewhere();
        QVERIFY2(replugged.isEmpty(), qPrintable(replugged));
        QVERIFY(statusOf(images).st_dev != before);

        const QStringList arguments = {"create", "-ov", "-srcfolder", source, image};
        if (nextRun == "without -ov") {
            nextRunPutsTheOldImageBack(source, image, oldImage_);
        } else if (nextRun == "completes") {
            const Run next = runTool(arguments);
            QVERIFY2(next.exitCode == 0, next.output.constData());
            QVERIFY(holdsNewImage(image));
        } else if (nextRun == "fails") {
            const Run next = runTool(arguments, limitFileSize);
            QCOMPARE(next.exitCode, 1);
            QVERIFY2(next.output.contains("File too large"), next.output.constData());
            QVERIFY(contentOf(image) == oldImage_);
        } else {
            const Run next = runTool(arguments);
            QCOMPARE(next.exitCode, 1);
            QVERIFY2(next.output.contains(QFile::encodeName(images + "/" + kept[0])),
                     next.output.constData());
            QVERIFY(contentOf(images + "/" + kept[0]) == oldImage_);
            QVERIFY(contentOf(image) == cutOff);
            QVERIFY(contentOf(lockFile) == record);
            return;
        }
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
    }

    // Root may back up over another user's image: a good run leaves the new image to that
    // user, with the old one's owner, group and permissions, and no copy of the old one beside
    // it; a failure, a stop or a crash puts the old image back as it was.
    void anotherUsersImageStaysTheirs_data() {
        QTest::addColumn<QString>("run");
        QTest::newRow("run completes") << "completes";
        QTest::newRow("run fails") << "fails";
        QTest::newRow("run stopped") << "stopped";
        QTest::newRow("run killed, next run") << "killed";
    }

    void anotherUsersImageStaysTheirs() {
        QFETCH(QString, run);
        REQUIRE_OTHER_USER();
        const OtherUser& other = otherUser();
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        QVERIFY(other.takeOver(image));
        QCOMPARE(::chmod(QFile::encodeName(image).constData(), 0644), 0);
        const QString source = sourceWithLargeFile(base);
        const QStringList arguments = {"create", "-ov", "-srcfolder", source, image};

        if (run == "completes") {
            const Run done = runTool(arguments);
            QVERIFY2(done.exitCode == 0, done.output.constData());
            QVERIFY(holdsNewImage(image));
        } else if (run == "fails") {
            QCOMPARE(runTool(arguments, limitFileSize).exitCode, 1);
        } else {
            QProcess tool;
            startLongRun(tool, longSource(base), image);
            if (run == "stopped") {
                stopRun(tool);
            } else {
                killRun(tool);
                nextRunPutsTheOldImageBack(source, image, oldImage_);
            }
        }
        if (run != "completes")
            QVERIFY(contentOf(image) == oldImage_);
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
        QCOMPARE(statusOf(image).st_uid, other.uid);
        QCOMPARE(statusOf(image).st_gid, other.gid);
        QCOMPARE(permissionsOf(image), 0644);
    }

    // Any other user cannot give a new image to the old one's owner, so the backup is refused
    // with the owner's name before anything is touched, whatever the folder lets them do.
    void anotherUsersImageIsRefusedToOthers_data() {
        QTest::addColumn<int>("folderMode");
        QTest::newRow("folder everyone may write") << 0777;
        QTest::newRow("shared folder with the sticky bit") << 01777;
    }

    void anotherUsersImageIsRefusedToOthers() {
        QFETCH(int, folderMode);
        REQUIRE_OTHER_USER();
        const OtherUser& other = otherUser();
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        QCOMPARE(::chmod(QFile::encodeName(images).constData(), mode_t(folderMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(image).constData(), 0644), 0);
        const QString source = smallSource(base);
        QVERIFY(other.takeOver(source) && other.takeOver(source + "/file"));
        const QStringList before = folderState(images);

        const Run run = runToolAs(other, {"create", "-ov", "-srcfolder", source, image});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("\"" + QFile::encodeName(image) +
                                     "\" belongs to someone else (user \"root\")"),
                 run.output.constData());
        QCOMPARE(folderState(images), before);
    }

    // In a folder that everyone may write and only an entry's owner may rename in (like /tmp),
    // a link is followed only when it is the user's own or the folder owner's, the rule the
    // system applies when it opens a path (fs.protected_symlinks), whatever that setting is:
    // someone else's link would make the user's backup overwrite a file of the user's that they
    // chose. Otherwise the run names the link and its owner and touches nothing.
    void aLinkOfSomeoneElseInASharedFolderIsNotFollowed_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("folderIsTheOthers");
        QTest::addColumn<bool>("linkIsTheOthers");
        QTest::addColumn<bool>("throughOwnLink");
        QTest::addColumn<bool>("followed");
        QTest::newRow("someone else's link in a shared folder")
            << 01777 << false << true << false << false;
        QTest::newRow("someone else's link reached through the user's own")
            << 01777 << false << true << true << false;
        QTest::newRow("the user's own link in a shared folder")
            << 01777 << false << false << false << true;
        QTest::newRow("the folder owner's link in a shared folder")
            << 01777 << true << true << false << true;
        QTest::newRow("someone else's link in their own folder")
            << 0755 << true << true << false << true;
    }

    void aLinkOfSomeoneElseInASharedFolderIsNotFollowed() {
        QFETCH(int, folderMode);
        QFETCH(bool, folderIsTheOthers);
        QFETCH(bool, linkIsTheOthers);
        QFETCH(bool, throughOwnLink);
        QFETCH(bool, followed);
        REQUIRE_OTHER_USER();
        const OtherUser& other = otherUser();
        const QString base = testFolder();
        const QString mine = makeFolder(base + "/mine");
        const QString target = mine + "/other.iso";
        writeFile(target, oldImage_);
        const QString shared = makeFolder(base + "/shared");
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), mode_t(folderMode)), 0);
        if (folderIsTheOthers)
            QVERIFY(other.takeOver(shared));
        const QString link = shared + "/NEW.dmg";
        QVERIFY(QFile::link(target, link));
        if (linkIsTheOthers)
            QVERIFY(other.takeOver(link));
        QString image = link;
        if (throughOwnLink) {
            image = mine + "/backup.dmg";
            QVERIFY(QFile::link(link, image));
        }
        const QStringList sharedBefore = folderState(shared);
        const QStringList mineBefore = folderState(mine);

        const Run run = runTool({"create", "-ov", "-srcfolder", smallSource(base), image});
        if (followed) {
            QVERIFY2(run.exitCode == 0, run.output.constData());
            QVERIFY(holdsNewImage(target));
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.output.contains("\"" + QFile::encodeName(link) + "\"") &&
                         run.output.contains("(user \"" + other.name.toUtf8() + "\")"),
                     run.output.constData());
            QCOMPARE(folderState(mine), mineBefore);
        }
        QCOMPARE(folderState(shared), sharedBefore);
    }

    // From the moment the old image leaves the image path until the run ends, the path is
    // never empty: nobody can put a FIFO or a link there meanwhile (the link would have the
    // user's next backup overwrite a file the link leads to), and a second run to the image
    // finds the first one at work. strace makes each rename at the image path wait, and the
    // test keeps trying to put something there meanwhile.
    void theImagePathIsNeverEmpty_data() {
        QTest::addColumn<QString>("tried");
        QTest::newRow("a FIFO put at the path") << "fifo";
        QTest::newRow("a link put at the path") << "link";
        QTest::newRow("a second run through a link") << "second run";
    }

    void theImagePathIsNeverEmpty() {
        QFETCH(QString, tried);
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QString otherImage = images + "/other.iso";
        const QByteArray otherBytes = diskImageHolding("another image of the user's");
        writeFile(otherImage, otherBytes);
        const QString link = makeFolder(base + "/links") + "/backup.dmg";
        QVERIFY(QFile::link(image, link));
        const QByteArray path = QFile::encodeName(image);

        QProcess strace;
        startTraced(strace,
                    {"-P", image, "-e", "trace=rename,renameat2", "-e",
                     "inject=renameat2:delay_exit=700000"},
                    {"create", "-ov", "-srcfolder", smallSource(base), image});
        QVERIFY(strace.waitForStarted());
        const QDeadlineTimer deadline(60000);
        while (keptOldImages(images).isEmpty() && !deadline.hasExpired() &&
               !strace.waitForFinished(1)) {
        }
        QVERIFY2(!keptOldImages(images).isEmpty(), strace.readAll().constData());
        bool planted = false;
        Run second;
        if (tried == "second run") {
            second = runTool({"create", "-ov", "-srcfolder", smallSource(base), link});
        } else {
            while (!planted && !strace.waitForFinished(1))
                planted = tried == "fifo" ? ::mkfifo(path.constData(), 0644) == 0
                                          : ::symlink(QFile::encodeName(otherImage).constData(),
                                                      path.constData()) == 0;
        }
        QVERIFY(strace.state() == QProcess::NotRunning || strace.waitForFinished(60000));
        const QByteArray output = strace.readAll();
        QVERIFY2(!planted, "something was put at the image path during the run");
        QVERIFY2(strace.exitCode() == 0, output.constData());
        QVERIFY(holdsNewImage(image));
        QVERIFY(contentOf(otherImage) == otherBytes);
        QCOMPARE(folderEntries(images), QStringList({"image.iso", "other.iso"}));
        if (tried == "second run") {
            QCOMPARE(second.exitCode, 1);
            QVERIFY2(second.output.contains("is in use by another backup"),
                     second.output.constData());
        }
    }

    // Where the file system cannot swap two entries (strace answers the swap as such a file
    // system does), the old image is moved aside first and the new one made at the path: the
    // run still completes, and a failure or a crash still brings the old image back.
    void aFileSystemThatCannotSwapStillKeepsTheOldImage_data() {
        QTest::addColumn<QString>("run");
        QTest::newRow("run completes") << "completes";
        QTest::newRow("run fails") << "fails";
        QTest::newRow("run killed before the new image is complete") << "killed";
    }

    void aFileSystemThatCannotSwapStillKeepsTheOldImage() {
        QFETCH(QString, run);
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QString source = sourceWithLargeFile(base);

        QStringList options = {"-o", "/dev/null",
                               "-P", image,
                               "-P", lockFileIn(images),
                               "-e", "trace=renameat2,write",
                               "-e", "inject=renameat2:error=EINVAL:when=1"};
        // Killed as it begins to write the new image, made again at the path once the old one
        // was moved aside: the sixth write to the lock file or the image.
        if (run == "killed")
            options << "-e"
                    << "inject=write:signal=KILL:when=6";
        QProcess strace;
        startStrace(strace, options, {"create", "-ov", "-srcfolder", source, image}, {},
                    run == "fails" ? limitFileSize : nullptr);
        QVERIFY(strace.waitForFinished(60000));
        const QByteArray output = strace.readAll();
        if (run == "completes") {
            QVERIFY2(strace.exitCode() == 0, output.constData());
            QVERIFY(holdsNewImage(image));
        } else if (run == "fails") {
            QCOMPARE(strace.exitCode(), 1);
            QVERIFY(contentOf(image) == oldImage_);
        } else {
            QVERIFY2(strace.exitStatus() == QProcess::CrashExit, output.constData());
            QCOMPARE(keptOldImages(images).size(), 1);
            nextRunPutsTheOldImageBack(source, image, oldImage_);
        }
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
    }

    // The shortened form of a long image name (its start, a dash and a digest) may be another
    // image's whole name; the two still get hidden files of their own, so that what a run to
    // the one left after a crash is never taken up by a run to the other.
    void aShortenedNameIsNoOtherImagesName_data() {
        QTest::addColumn<bool>("shortImageExists");
        QTest::newRow("image at the shortened name") << true;
        QTest::newRow("no image at the shortened name yet") << false;
    }

    void aShortenedNameIsNoOtherImagesName() {
        QFETCH(bool, shortImageExists);
        const QString base = testFolder();
        const QString images = makeFolder(base + "/images");
        const QByteArray longName = QByteArray(200, 'a') + "X.iso";
        const QByteArray shortName =
            longName.left(200 - 32 - 1) + '-' +
            QCryptographicHash::hash(longName, QCryptographicHash::Md5).toHex();
        const QString longImage = images + "/" + QString::fromUtf8(longName);
        const QString shortImage = images + "/" + QString::fromUtf8(shortName);
        const QByteArray longOld = diskImageHolding("the long name's old image");
        writeFile(longImage, longOld);
        if (shortImageExists)
            writeFile(shortImage, diskImageHolding("the shortened name's old image"));
        const QString source = smallSource(base);

        leaveAKilledRun(base, longImage);

        const Run shortRun = runTool({"create", "-ov", "-srcfolder", source, shortImage});
        QVERIFY2(shortRun.exitCode == 0, shortRun.output.constData());
        QVERIFY(holdsNewImage(shortImage));
        nextRunPutsTheOldImageBack(source, longImage, longOld);
        QStringList expected = {QString::fromUtf8(longName), QString::fromUtf8(shortName)};
        expected.sort();
        QCOMPARE(folderEntries(images), expected);
    }

    // The lock file's entry in the folder is on the disk before the record in it steers
    // anything: strace lists the calls, and the folder is synced after the lock file is made
    // and before the first step is written to it.
    void theFolderIsSyncedOnceTheLockFileIsMade() {
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QString log = base + "/calls";
        QProcess strace;
        startStrace(strace, {"-y", "-o", log, "-e", "trace=openat,fsync,write"},
                    {"create", "-ov", "-srcfolder", smallSource(base), image});
        QVERIFY(strace.waitForFinished(60000));
        QVERIFY2(strace.exitCode() == 0, strace.readAll().constData());

        const QString lockFile = lockFileIn(images);
        bool made = false;
        bool synced = false;
        for (const QString& line : QString::fromUtf8(contentOf(log)).split('\n')) {
            if (line.startsWith("openat(") && line.contains("\"" + lockFile + "\"") &&
                line.contains("O_CREAT"))
                made = true;
            else if (made && line.startsWith("fsync(") && line.contains("<" + images + ">"))
                synced = true;
            else if (line.startsWith("write(") && line.contains("<" + lockFile + ">"))
                QVERIFY2(synced,
                         qPrintable("a step was written before the folder was synced: " + line));
        }
        QVERIFY2(made && synced, qPrintable(QString::fromUtf8(contentOf(log))));
    }

    // A record that cannot be read (a disk error) fails the run and stays as it is: read as
    // empty, it would be cleared, and the old image it names would stay hidden for good.
    void aRecordThatCannotBeReadFailsTheRun() {
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        leaveAKilledRun(base, image);
        const QString lockFile = lockFileIn(images);
        const QStringList before = folderState(images);

        QProcess strace;
        startStrace(strace,
                    {"-o", "/dev/null", "-P", lockFile, "-e", "trace=pread64", "-e",
                     "inject=pread64:error=EIO"},
                    {"create", "-ov", "-srcfolder", smallSource(base), image});
        QVERIFY(strace.waitForFinished(60000));
        const QByteArray output = strace.readAll();
        QCOMPARE(strace.exitCode(), 1);
        QVERIFY2(output.contains("Input/output error"), output.constData());
        QCOMPARE(folderState(images), before);
    }

    // The run holds a second descriptor of its new image, so that its inode number cannot pass
    // to another file while the run works; when none can be had (too many open files), the run
    // fails and puts the old image back rather than go on without it.
    void aSecondDescriptorThatCannotBeHadFailsTheRun() {
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);

        QProcess strace;
        startStrace(
            strace,
            {"-o", "/dev/null", "-e", "trace=fcntl", "-e", "inject=fcntl:error=EMFILE:when=1"},
            {"create", "-ov", "-srcfolder", smallSource(base), image});
        QVERIFY(strace.waitForFinished(60000));
        const QByteArray output = strace.readAll();
        QCOMPARE(strace.exitCode(), 1);
        QVERIFY2(output.contains("Too many open files"), output.constData());
        QVERIFY(contentOf(image) == oldImage_);
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
    }

    // When the old image cannot be read or moved aside, the message names its owner, as every
    // message about a file in the image's folder does.
    void anImageThatCannotBeReplacedIsNamedWithItsOwner_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QString>("says");
        QTest::newRow("unreadable image") << "unreadable"
                                          << "Permission denied";
        QTest::newRow("immutable image") << "immutable"
                                         << "Operation not permitted";
    }

    void anImageThatCannotBeReplacedIsNamedWithItsOwner() {
        QFETCH(QString, obstacle);
        QFETCH(QString, says);
        REQUIRE_OTHER_USER();
        const OtherUser& other = otherUser();
        const QString base = testFolder();
        const auto [images, image] = folderWithOldImage(base, oldImage_);
        const QByteArray path = QFile::encodeName(image);
        const QString source = smallSource(base);
        Run run;
        if (obstacle == "unreadable") {
            for (const QString& entry : {images, image, source, source + "/file"})
                QVERIFY(other.takeOver(entry));
            QCOMPARE(::chmod(path.constData(), 0), 0);
            run = runToolAs(other, {"create", "-ov", "-srcfolder", source, image});
        } else {
            QVERIFY(other.takeOver(image));
            if (!runProgram("chattr", {"+i", image}).isEmpty())
                QSKIP("the file system here has no immutable files");
            run = runTool({"create", "-ov", "-srcfolder", source, image});
            QVERIFY(runProgram("chattr", {"-i", image}).isEmpty());
        }
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(
            run.output.contains("\"" + path + "\" (owner: user \"" + other.name.toUtf8() + "\")") &&
                run.output.contains(says.toUtf8()),
            run.output.constData());
        QVERIFY(contentOf(image) == oldImage_ || obstacle == "unreadable");
        QCOMPARE(folderEntries(images), QStringList{"image.iso"});
    }

    // An image path that ends in a slash names a folder; when there is none there, the run
    // says so rather than call the image a folder, and makes nothing.
    void aTrailingSlashIsNotTakenForAFolder_data() {
        QTest::addColumn<QString>("atPath");
        QTest::addColumn<QString>("says");
        QTest::newRow("nothing at the path") << "nothing"
                                             << "ends in a slash";
        QTest::newRow("a file at the path") << "file"
                                            << "ends in a slash";
        QTest::newRow("a folder at the path") << "folder"
                                              << "is a folder";
    }

    void aTrailingSlashIsNotTakenForAFolder() {
        QFETCH(QString, atPath);
        QFETCH(QString, says);
        const QString base = testFolder();
        const QString images = makeFolder(base + "/images");
        const QString image = images + "/image.iso";
        if (atPath == "file")
            writeFile(image, oldImage_);
        else if (atPath == "folder")
            makeFolder(image);
        const QStringList before = folderState(images);

        const Run run = runTool({"create", "-ov", "-srcfolder", smallSource(base), image + "/"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.contains("\"" + QFile::encodeName(image) + "/\" " + says.toUtf8()),
                 run.output.constData());
        QCOMPARE(folderState(images), before);
    }
};

QTEST_GUILESS_MAIN(TestImageKeeping)
#include "tst_imagekeeping.moc"
