#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

// The disk-image stand-in in the test bundle, and what tests read its images and folders with.

inline QString toolPath() {
    return QCoreApplication::applicationDirPath() + "/../Resources/hdiutil";
}

enum class Tree { RockRidge, Joliet, Iso9660, RockRidgeWithLinksAndAttributes };

// Extracts the image's Rock Ridge tree (the names Linux and macOS show), with or without hard
// links, extended attributes and ACLs, its Joliet tree (the names Windows shows) or its plain
// ISO 9660 records (upper-case names, what a reader without either extension shows). Returns
// xorriso's complaint, or nothing when it went well.
inline QString extract(const QString& image, const QString& into, Tree tree = Tree::RockRidge) {
    QStringList arguments = {"-local_charset", "UTF-8"};
    if (tree == Tree::Joliet)
        arguments << "-read_fs"
                  << "norock";
    if (tree == Tree::Iso9660)
        arguments << "-read_fs"
                  << "ecma119";
    if (tree == Tree::RockRidgeWithLinksAndAttributes)
        arguments << "-hardlinks"
                  << "on"
                  << "-xattr"
                  << "on"
                  << "-acl"
                  << "on";
    arguments << "-osirrox"
              << "on"
              << "-indev"
              << "stdio:" + image << "-extract"
              << "/" << into;
    QProcess xorriso;
    xorriso.setProcessChannelMode(QProcess::MergedChannels);
    xorriso.start("xorriso", arguments);
    xorriso.waitForFinished(-1);
    return xorriso.exitCode() == 0 ? QString() : QString::fromLocal8Bit(xorriso.readAll());
}

// The entries of a folder, hidden ones included: what a run left behind.
inline QStringList folderEntries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
