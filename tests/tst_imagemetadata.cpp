// What the disk-image stand-in records of each entry beside its contents: file and folder times in
// all three of the image's trees, and link targets as they were written. Each image is read back
// with xorriso, as a user restores it.

#include "support/ImageTool.h"
#include "support/StandInRuns.h"
#include "support/TestFiles.h"
#include "support/TestMounts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets the access and modification times of a file or folder to the second.
void setTimes(const QString& path, qint64 seconds) {
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    QVERIFY2(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0,
             qPrintable(path));
}

// What a link holds, as it is written.
QString linkTarget(const QString& link) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof target);
    return length < 0 ? QStringLiteral("<no link>") : QFile::decodeName(QByteArray(target, length));
}

// Runs the stand-in on a folder: its output when it failed or said anything, nothing when it
// made the image without a word.
QString imageOf(const QString& source, const QString& image) {
    const Run run = runTool({"create", "-srcfolder", source, image});
    if (run.exitStatus != QProcess::NormalExit || run.exitCode != 0 || !run.output.isEmpty())
        return QStringLiteral("exit %1: %2")
            .arg(run.exitCode)
            .arg(QString::fromLocal8Bit(run.output));
    return {};
}

} // namespace

class ImageMetadataTest : public QObject {
    Q_OBJECT
private slots:
    // A file's and a folder's times come back as they were from the Rock Ridge tree (Linux and
    // macOS), and the directory records of the Joliet tree (Windows) and of plain ISO 9660 carry
    // the same dates, not the time of the backup, as far as their 7-byte form reaches (1900 to
    // 2155). The epoch counts as a time like any other, though some readers take it for none.
    void fileTimesComeBackAsTheyWere_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("recorded");
        QTest::newRow("the epoch (0)") << qint64(0) << qint64(0);
        QTest::newRow("a second before the epoch (-1)") << qint64(-1) << qint64(-1);
        QTest::newRow("an ordinary day (2001)") << qint64(981173106) << qint64(981173106);
        QTest::newRow("past 2155 (2200-01-01)")
            << qint64(7258118400) << qint64(5869583999); // 2155-12-31 23:59:59
        QTest::newRow("before 1900 (1850-06-01)")
            << qint64(-3773736000) << qint64(-2208988800); // 1900-01-01 00:00:00
    }

    void fileTimesComeBackAsTheyWere() {
        QFETCH(qint64, time);
        QFETCH(qint64, recorded);
        QTemporaryDir work;
        // ext4 holds no time before 1901; a tmpfs, where one may be mounted, holds them all.
        const TestMount tmpfs({"-t", "tmpfs"}, "none", work.path());
        const QString source = work.filePath("source");
        // Upper-case names, which plain ISO 9660 keeps as they are.
        for (const char* file : {"/FILE", "/FOLDER/INNER"})
            writeFile(source + file, file);
        for (const char* entry : {"/FILE", "/FOLDER/INNER", "/FOLDER"})
            setTimes(source + entry, time);
        if (QFileInfo(source + "/FILE").lastModified().toSecsSinceEpoch() != time)
            QSKIP("The source's file system cannot hold this time");
        const QString image = work.filePath("image.iso");
        const QString failure = imageOf(source, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        QStringList wrong;
        const QList<std::tuple<const char*, Tree, qint64>> trees = {
            {"Rock Ridge", Tree::RockRidge, time},
            {"Joliet", Tree::Joliet, recorded},
            {"ISO 9660", Tree::Iso9660, recorded}};
        for (const auto& [name, tree, expected] : trees) {
            const QString extracted = work.filePath(name);
            const QString complaint = extract(image, extracted, tree);
            QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
            for (const char* entry : {"/FILE", "/FOLDER/INNER", "/FOLDER"}) {
                struct stat info {};
                QCOMPARE(::stat(QFile::encodeName(extracted + entry).constData(), &info), 0);
                if (info.st_mtime != expected || info.st_atime != expected)
                    wrong << QStringLiteral("%1 %2: modified %3, accessed %4, not %5")
                                 .arg(name, entry)
                                 .arg(info.st_mtime)
                                 .arg(info.st_atime)
                                 .arg(expected);
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }

    // A link's target comes back as it was written, a slash at its end, doubled slashes and
    // components of "." and ".." included, also where a long component is split between two of
    // the image's entries.
    void linkTargetsComeBackAsTheyWere_data() {
        QTest::addColumn<QString>("target");
        const QString split = QString(246, u'b') + "/" + QString(253, u'c');
        for (const QString& target :
             {QStringLiteral("a/b/"), QStringLiteral("a/"), QStringLiteral("/usr/share/"),
              QStringLiteral("../"), QStringLiteral("./"), QStringLiteral("../../up/"),
              QStringLiteral("a/./"), QStringLiteral("a/b//"), QStringLiteral("a//b/"),
              QStringLiteral("a//b"), QStringLiteral("a/."), QStringLiteral("/"),
              QStringLiteral("//"), QStringLiteral("a/b"), split + "/", split + "/after/last/"})
            QTest::newRow(
                qPrintable(target.size() > 40 ? target.left(8) + "…" + target.right(12) : target))
                << target;
    }

    void linkTargetsComeBackAsTheyWere() {
        QFETCH(QString, target);
        QTemporaryDir work;
        const QString source = makeFolder(work.filePath("source"));
        QVERIFY(QFile::link(target, source + "/link"));
        const QString image = work.filePath("image.iso");
        const QString failure = imageOf(source, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QString extracted = work.filePath("extracted");
        const QString complaint = extract(image, extracted);
        QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
        QCOMPARE(linkTarget(extracted + "/link"), target);
    }
};

QTEST_GUILESS_MAIN(ImageMetadataTest)
#include "tst_imagemetadata.moc"
