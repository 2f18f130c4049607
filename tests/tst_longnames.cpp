// Folders of many long names, and links whose targets fill their Rock Ridge entries: the
// disk-image stand-in images each, xorriso reads the same tree back, and the source-size walk
// foresees the image. Rock Ridge keeps what does not fit into a directory record (the rest of a
// long name, a long link target) in the folder's continuation area; these trees make its entries
// move to the area's next block again and again. The images are made by the stand-in as built, on
// whichever libisofs it links, so a library that lacks a fix fails here whatever its version. Where
// the build makes its own libisofs, the images of what the system's libisofs images too are laid
// out as that one lays them out.

#include "backup/SourceSizeWalk.h"

#include "support/ImageTool.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/xattr.h>

namespace {

// Makes the image of a folder with a disk-image stand-in, the bundle's unless another is given:
// its output when it failed, nothing when it went well.
QString makeImage(const QString& source, const QString& image,
                  const QString& standIn = toolPath()) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(standIn, {"create", "-srcfolder", source, image});
    tool.waitForFinished(-1);
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0
               ? QString()
               : QString::fromLocal8Bit(tool.readAll());
}

// Images a folder with the bundle's stand-in and extracts the image beside it: what went wrong,
// or nothing when the very same tree comes back.
QString imageAndReadBack(const QString& source, const QString& image) {
    if (const QString failure = makeImage(source, image); !failure.isEmpty())
        return failure;
    const QString extracted = image + ".extracted";
    if (const QString failure = extract(image, extracted); !failure.isEmpty())
        return failure;
    return firstDifference(source, extracted);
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

// An image's bytes without the times it records: those of its volume descriptors, of its
// directory records and of their Rock Ridge time stamps (TF) are zeroed. Two images of one tree
// that differ in anything else are laid out differently.
class TimelessImage {
public:
    explicit TimelessImage(QByteArray bytes)
        : bytes_(std::move(bytes)) {
        for (qsizetype descriptor = 16 * block; descriptor + block <= bytes_.size();
             descriptor += block) {
            if (bytes_.mid(descriptor + 1, 5) != "CD001" || quint8(bytes_[descriptor]) == 255)
                break;
            zero(descriptor + 813, 68);    // creation, modification, expiration, effective
            clearRecord(descriptor + 156); // the root's
            clearFolder(descriptor + 156);
        }
    }

    const QByteArray& bytes() const { return bytes_; }

private:
    static constexpr qsizetype block = 2048;

    void zero(qsizetype from, qsizetype count) {
        if (from >= 0 && from + count <= bytes_.size())
            bytes_.replace(from, count, QByteArray(count, '\0'));
    }

    quint32 number(qsizetype at) const {
        return qFromLittleEndian<quint32>(bytes_.constData() + at);
    }

    // A record's date and its Rock Ridge time stamps.
    void clearRecord(qsizetype record) {
        const int length = quint8(bytes_[record]);
        const int nameLength = quint8(bytes_[record + 32]);
        zero(record + 18, 7);
        for (qsizetype entry = record + 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
             entry + 4 <= record + length && quint8(bytes_[entry + 2]) >= 4;
             entry += quint8(bytes_[entry + 2])) {
            if (bytes_.mid(entry, 2) == "TF")
                zero(entry + 5, quint8(bytes_[entry + 2]) - 5);
        }
    }

    // Every record in the folder a record names, and in the folders below.
    void clearFolder(qsizetype record) {
        const quint32 extent = number(record + 2);
        if (cleared_.contains(extent))
            return;
        cleared_.insert(extent);
        const qsizetype start = qsizetype(extent) * block;
        const qsizetype end = std::min(start + qsizetype(number(record + 10)), bytes_.size());
        for (qsizetype inner = start; inner < end;) {
            if (bytes_[inner] == 0) {
                inner = (inner / block + 1) * block;
                continue;
            }
            clearRecord(inner);
            const bool isFolder = quint8(bytes_[inner + 25]) & 2;
            const bool isDot = quint8(bytes_[inner + 32]) == 1 && quint8(bytes_[inner + 33]) <= 1;
            if (isFolder && !isDot)
                clearFolder(inner);
            inner += quint8(bytes_[inner]);
        }
    }

    QByteArray bytes_;
    QSet<quint32> cleared_;
};

// Trees that the system's libisofs images too: long names short of the counts where it fails,
// folders many levels deep, attributes and ACLs, long link targets.
void makeTree(const QString& kind, const QString& root) {
    if (kind == "long names") {
        for (const auto& [nameBytes, files] :
             QList<std::pair<int, int>>{{250, 31}, {221, 92}, {160, 121}, {120, 246}}) {
            for (int i = 0; i < files; ++i)
                writeFile(root + QStringLiteral("/%1 bytes/").arg(nameBytes) +
                              longName(i, nameBytes),
                          QByteArray(i * 37, 'x'));
        }
    } else if (kind == "deep folders") {
        QString folder = root;
        for (int depth = 0; depth < 12; ++depth) {
            folder += "/" + longName(depth, 150 + depth * 8);
            for (int i = 0; i < 4; ++i)
                writeFile(folder + "/" + longName(i, 40 + i * 60), QByteArray::number(i));
        }
    } else if (kind == "attributes") {
        for (int i = 0; i < 40; ++i) {
            const QString file = root + "/" + longName(i, 60 + i * 5);
            writeFile(file, QByteArray::number(i));
            const QByteArray value(10 + i * 23, char('a' + i % 26));
            QCOMPARE(::setxattr(QFile::encodeName(file).constData(), "user.note", value.constData(),
                                value.size(), 0),
                     0);
            if (i % 3 == 0)
                QCOMPARE(QProcess::execute("setfacl", {"-m", "u:nobody:r,g:nogroup:rw", file}), 0);
        }
        QVERIFY(QDir(root).mkpath("shared"));
        QCOMPARE(QProcess::execute("setfacl", {"-d", "-m", "u:nobody:rx", root + "/shared"}), 0);
    } else {
        for (int i = 0; i < 16; ++i) {
            const int components = i == 0 ? 5 : 1 + i % 5;
            const int bytes = i == 0 ? 199 : 20 + i * 5;
            const QString target =
                QStringList(components, QString(bytes, QChar(u'a' + i))).join(u'/');
            QVERIFY(QFile::link(target, root + "/" + longName(i, 20 + i * 3)));
        }
    }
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

        const QString failure = imageAndReadBack(source, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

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

        const QString failure = imageAndReadBack(source, image);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Where the system's libisofs images a tree, the build's own lays it out alike: the same
    // size, the same bytes in the same blocks, only the times the runs record differ.
    void imagesAreLaidOutAsTheSystemLibraryLaysThem_data() {
        QTest::addColumn<QString>("tree");
        for (const char* tree : {"long names", "deep folders", "attributes", "links"})
            QTest::newRow(tree) << QString::fromLatin1(tree);
    }

    void imagesAreLaidOutAsTheSystemLibraryLaysThem() {
        const QString systemStandIn = QStringLiteral(FB_SYSTEM_LIBISOFS_STAND_IN);
        if (systemStandIn.isEmpty())
            QSKIP("The stand-in links the system's libisofs itself");
        QFETCH(QString, tree);
        QTemporaryDir work;
        const QString source = work.filePath("source");
        QVERIFY(QDir().mkpath(source));
        makeTree(tree, source);
        const QString systems = work.filePath("system.dmg");
        const QString ours = work.filePath("ours.dmg");

        QString failure = makeImage(source, systems, systemStandIn);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        failure = makeImage(source, ours);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const TimelessImage system(contentOf(systems));
        const TimelessImage own(contentOf(ours));
        QCOMPARE(own.bytes().size(), system.bytes().size());
        const auto [differs, _] =
            std::mismatch(own.bytes().cbegin(), own.bytes().cend(), system.bytes().cbegin());
        const qsizetype at = differs - own.bytes().cbegin();
        QVERIFY2(at == own.bytes().size(),
                 qPrintable(QStringLiteral("the images differ in block %1 at byte %2")
                                .arg(at / 2048)
                                .arg(at % 2048)));
    }
};

QTEST_GUILESS_MAIN(LongNamesTest)
#include "tst_longnames.moc"
