#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QTest>
#include <filesystem>

// Makes the folder and those on its way; a failure fails the calling test. Gives the path.
inline QString makeFolder(const QString& path) {
    [&] { QVERIFY2(QDir().mkpath(path), qPrintable(path)); }();
    return path;
}

// Writes a file holding exactly these bytes, making the folders on its way; a failure fails the
// calling test.
inline void writeFile(const QString& path, const QByteArray& content) {
    QVERIFY2(QDir().mkpath(QFileInfo(path).path()), qPrintable(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(content), content.size());
}

// A file of the given length, for tests that count bytes rather than read them.
inline void writeFile(const QString& path, qint64 length) {
    writeFile(path, QByteArray(length, 'x'));
}

// A file of the given length that is all hole: it takes no room on the disk, yet a reader has
// to go through every byte of it.
inline void writeSparseFile(const QString& path, qint64 length) {
    QVERIFY2(QDir().mkpath(QFileInfo(path).path()), qPrintable(path));
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QVERIFY2(file.resize(length), qPrintable(path));
}

// The bytes of a file. A file that cannot be read gives a marker, so that it never passes for
// an empty one.
inline QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Everything below a folder by relative path, links not followed: the kind of each entry and
// its bytes or link target.
inline QMap<QString, QByteArray> treeListing(const QString& root) {
    QMap<QString, QByteArray> listing;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        if (info.isSymLink())
            listing[relative] =
                "link:" +
                QByteArray::fromStdString(
                    std::filesystem::read_symlink(QFile::encodeName(info.filePath()).toStdString())
                        .string());
        else if (info.isDir())
            listing[relative] = "folder";
        else
            listing[relative] = "file:" + contentOf(info.filePath());
    }
    return listing;
}

// The first entry in which two trees differ, or nothing when they hold the same.
inline QString firstDifference(const QString& expected, const QString& actual) {
    const QMap<QString, QByteArray> want = treeListing(expected);
    const QMap<QString, QByteArray> got = treeListing(actual);
    for (auto entry = want.cbegin(); entry != want.cend(); ++entry) {
        const auto found = got.find(entry.key());
        if (found == got.cend())
            return QStringLiteral("missing: ") + entry.key();
        if (found.value() != entry.value())
            return QStringLiteral("differs: ") + entry.key();
    }
    for (auto entry = got.cbegin(); entry != got.cend(); ++entry)
        if (!want.contains(entry.key()))
            return QStringLiteral("unexpected: ") + entry.key();
    return {};
}
