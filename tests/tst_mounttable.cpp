// Folders where the file-system table expects a disk, against tables written for each case.
#include "platform/MountTable.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A line of /proc/self/mountinfo for a file system mounted on the folder.
QByteArray mountInfoLine(const QByteArray& folder) {
    // Only the fifth field, the mount point, varies. The rest is a fixed ext4 entry in mountinfo's
    // layout, where " - " ends the optional fields before the type and source.
    return "36 25 8:17 / " + folder + " rw,relatime shared:1 - ext4 /dev/sdb1 rw\n";
}

} // namespace

class MountTableTest : public QObject {
    Q_OBJECT
private slots:
    // Builds the folders the rows refer to: disk with backups and inner below it, a name with a
    // blank, and an unrelated folder.
    void initTestCase() {
        QVERIFY(root_.isValid());
        for (const char* folder : {"disk/backups", "disk/inner", "my disk", "elsewhere"})
            QVERIFY(QDir(root_.path()).mkpath(QString::fromLatin1(folder)));
        // link points at disk, so a folder reached through it must be judged by where it leads.
        QVERIFY(QFile::link(root_.filePath("disk"), root_.filePath("link")));
    }

    // After every test, resets the table paths with empty strings.
    void cleanup() { MountTable::setTables(QString(), QString()); }

    // In the tables, ROOT stands for a temporary folder; the root folder "/" is always mounted.
    void awaitsUnmountedDisk_data() {
        // Rows trace the rules. "disk mounted" lists ROOT/disk, so its subfolder no longer waits.
        // "another disk mounted below it" is false because disk/inner is itself mounted, even
        // though disk is not. The noauto row uses tabs as separators.
        QTest::addColumn<QByteArray>("fstab");
        QTest::addColumn<QByteArray>("mounted"); // folders, one per line
        QTest::addColumn<QString>("folder");     // below ROOT
        QTest::addColumn<bool>("awaits");

        const QByteArray disk = "UUID=1234 ROOT/disk ext4 defaults,nofail 0 2\n";
        QTest::newRow("mount point, nothing mounted") << disk << QByteArray() << "disk" << true;
        QTest::newRow("a folder below it") << disk << QByteArray() << "disk/backups" << true;
        QTest::newRow("reached through a link") << disk << QByteArray() << "link" << true;
        QTest::newRow("disk mounted") << disk << QByteArray("ROOT/disk") << "disk/backups" << false;
        QTest::newRow("another disk mounted below it")
            << disk << QByteArray("ROOT/disk/inner") << "disk/inner" << false;
        QTest::newRow("another folder") << disk << QByteArray() << "elsewhere" << false;
        QTest::newRow("noauto, as external disks are")
            << QByteArray("/dev/sdc1\tROOT/disk\tvfat\tnoauto,user\t0\t0\n") << QByteArray()
            << "disk" << true;
        QTest::newRow("trailing slash") << QByteArray("LABEL=b ROOT/disk/ ext4 defaults 0 2\n")
                                        << QByteArray() << "disk" << true;
        // Both tables write a blank in a folder name as \040, so "my disk" must match an fstab
        // entry and a mounted folder written that way.
        QTest::newRow("blank written as \\040")
            << QByteArray("LABEL=b ROOT/my\\040disk ext4 defaults 0 2\n") << QByteArray()
            << "my disk" << true;
        QTest::newRow("blank written as \\040, mounted")
            << QByteArray("LABEL=b ROOT/my\\040disk ext4 defaults 0 2\n")
            << QByteArray("ROOT/my\\040disk") << "my disk" << false;
        QTest::newRow("commented out") << QByteArray("# UUID=1234 ROOT/disk ext4 defaults 0 2\n")
                                       << QByteArray() << "disk" << false;
        QTest::newRow("swap") << QByteArray("/dev/sda2 ROOT/disk swap sw 0 0\n") << QByteArray()
                              << "disk" << false;
        QTest::newRow("swap without a folder")
            << QByteArray("/dev/sda2 none swap sw 0 0\n") << QByteArray() << "disk" << false;
        QTest::newRow("root folder listed")
            << QByteArray("/dev/sda1 / ext4 defaults 0 1\n") << QByteArray() << "disk" << false;
        QTest::newRow("no fstab entries") << QByteArray() << QByteArray() << "disk" << false;
    }

    void awaitsUnmountedDisk() {
        QFETCH(QByteArray, fstab);
        QFETCH(QByteArray, mounted);
        QFETCH(QString, folder);
        QFETCH(bool, awaits);
        const QByteArray rootPath = QFile::encodeName(root_.path());
        // The root folder's line always comes first, as the comment on the data says.
        QByteArray mountInfo = mountInfoLine("/");
        for (const QByteArray& line : mounted.split('\n'))
            if (!line.isEmpty())
                mountInfo += mountInfoLine(QByteArray(line).replace("ROOT", rootPath));
        QTemporaryDir tables;
        // ROOT is replaced in the fetched copy of fstab, which is then written out.
        writeFile(tables.filePath("fstab"), fstab.replace("ROOT", rootPath));
        writeFile(tables.filePath("mountinfo"), mountInfo);
        MountTable::setTables(tables.filePath("fstab"), tables.filePath("mountinfo"));

        QCOMPARE(
            MountTable::awaitsUnmountedDisk(FolderItem::fromNativePath(root_.filePath(folder))),
            awaits);
    }

    // Without the table of what is mounted nothing is known, and nothing is refused.
    void unreadableTablesTellNothing() {
        // This fstab alone would make disk wait, as the first row shows; with the mountinfo path
        // pointing at a missing file, the answer must be false.
        QTemporaryDir tables;
        writeFile(tables.filePath("fstab"), "UUID=1234 " +
                                                QFile::encodeName(root_.filePath("disk")) +
                                                " ext4 defaults 0 2\n");
        MountTable::setTables(tables.filePath("fstab"), tables.filePath("missing"));
        QVERIFY(
            !MountTable::awaitsUnmountedDisk(FolderItem::fromNativePath(root_.filePath("disk"))));
    }

private:
    QTemporaryDir root_;
};

// Only a core application is made; nothing here needs widgets.
QTEST_GUILESS_MAIN(MountTableTest)
#include "tst_mounttable.moc"
