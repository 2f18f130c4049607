// Folders of many long names, and links whose targets fill their Rock Ridge entries: the
// disk-image stand-in images each, xorriso reads the same tree back, and the source-size walk
// foresees the image. Rock Ridge keeps what does not fit into a directory record (the rest of a
// long name, a long link target) in the folder's continuation area; these trees make its entries
// move to the area's next block again and again.

#include "backup/SourceSizeWalk.h"

#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes the image of a folder with the bundle's stand-in: its output when it failed, nothing
// when it went well.
QString makeImage(const QString& source, const QString& image) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QCoreApplication::applicationDirPath() + "/../Resources/hdiutil",
               {"create", "-srcfolder", source, image});
    tool.waitForFinished(-1);
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
               ? QString()
               : QString::fromLocal8Bit(tool.readAll());
}

// Extracts the image's Rock Ridge tree with xorriso: its complaint, or nothing.
QString extractImage(const QString& image, const QString& into) {
    QProcess xorriso;
    xorriso.setProcessChannelMode(QProcess::MergedChannels);
    xorriso.start("xorriso", {"-osirrox", "on", "-indev", "stdio:" + image, "-extract", "/", into});
    xorriso.waitForFinished(-1);
    return xorriso.exitStatus() == QProcess::NormalExit && xorriso.exitCode() == 0
               ? QString()
               : "xorriso: " + QString::fromLocal8Bit(xorriso.readAll());
}

// A title of exactly the given number of bytes, numbered so that every one differs from the
// start, as a music or paper library names its files.
QString longName(int number, int bytes) {
    static const QString words = QStringLiteral(
        " - Symphony No. 9 in D minor, Op. 125, Ode to Joy (live at the Royal Albert Hall, "
        "remastered edition with the original liner notes and the rehearsal take)");
    QString name = QString::number(number).rightJustified(5, u'0');
    while (name.size() < bytes)
        name += words;
    name.truncate(bytes);
    return name;
}

} // namespace

class LongNamesTest : public QObject {
    Q_OBJECT
private slots:
    // One folder of files whose long names all go on into its continuation area, at counts
    // around those where the area once came out a block larger in the count than in the writing
    // and the whole image was refused: 250-byte names from 32 files, 221 from 93, 160 from 122,
    // 120 from 247.
    void aFolderOfLongNamesComesBackWhole_data() {
        QTest::addColumn<int>("nameBytes");
        QTest::addColumn<int>("files");
        const QList<std::pair<int, int>> folders = {{250, 31},  {250, 32},  {250, 40},  {221, 92},
                                                    {221, 93},  {160, 121}, {160, 122}, {120, 246},
                                                    {120, 247}, {120, 300}, {255, 400}};
        for (const auto& [nameBytes, files] : folders)
            QTest::addRow("%d files of %d-byte names", files, nameBytes) << nameBytes << files;
    }

    void aFolderOfLongNamesComesBackWhole() {
        QFETCH(int, nameBytes);
        QFETCH(int, files);
        QTemporaryDir work;
        const QString source = work.filePath("source");
        for (int i = 0; i < files; ++i)
            writeFile(source + "/Library/" + longName(i, nameBytes), QByteArray::number(i));
        const QString image = work.filePath("image.dmg");

        QString failure = makeImage(source, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString extracted = work.filePath("extracted");
        failure = extractImage(image, extracted);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString difference = firstDifference(source, extracted);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        // The progress bar is full when the image is as large as the walk foresaw.
        const qint64 made = QFileInfo(image).size();
        const qint64 foreseen = SourceSizeWalk::sizeOf(FolderItem::fromNativePath(source));
        QVERIFY2(qAbs(foreseen - made) <= made / 100,
                 qPrintable(QStringLiteral("walk %1, image %2").arg(foreseen).arg(made)));
    }

    // Link targets whose components fill an entry of the continuation area: a component of 251
    // to 255 bytes is split between two entries, and what follows it stays as it was.
    void linkTargetsComeBackWhole() {
        QTemporaryDir work;
        const QString source = work.filePath("source");
        QVERIFY(QDir().mkpath(source));
        int number = 0;
        for (int before : {1, 50, 238, 240, 246}) {
            for (int component : {250, 251, 253, 255}) {
                const QString target =
                    QString(before, u'b') + "/" + QString(component, u'c') + "/after/last";
                const QString link = source + "/" + longName(number++, 200);
                QVERIFY(QFile::link(target, link));
            }
        }
        const QString target = QStringList(8, QString(120, u'p')).join(u'/');
        QVERIFY(QFile::link(target, source + "/" + longName(number, 200)));
        const QString image = work.filePath("image.dmg");

        QString failure = makeImage(source, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString extracted = work.filePath("extracted");
        failure = extractImage(image, extracted);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString difference = firstDifference(source, extracted);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_GUILESS_MAIN(LongNamesTest)
#include "tst_longnames.moc"
