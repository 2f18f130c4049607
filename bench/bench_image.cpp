// Image making: the disk-image stand-in (the bundle's own hdiutil) against xorriso, genisoimage
// and tar on the same tree, alternating, median of ROUNDS after one untimed round that warms the
// cache; `sync` before each run. A run counts only when its tool exits with 0 and its image holds
// every file of the tree (counted in the image by xorriso, in an archive by tar); a tool that
// fails is reported as failed, with its reason, and not run again on that tree.
//
//   bench_image header                            prints the table's header
//   bench_image TREE WORKFOLDER ROUNDS TOOL...    prints the tree's row; TOOL is hdiutil,
//                                                 xorriso, genisoimage or tar
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// Regular files in the image's Rock Ridge tree as xorriso reads it; -1 when it cannot.
qint64 filesInImage(const QString& image) {
    QProcess xorriso;
    xorriso.setStandardErrorFile(QProcess::nullDevice());
    xorriso.start(QStringLiteral("xorriso"),
                  {"-no_rc", "-indev", "stdio:" + image, "-find", "/", "-type", "f"});
    if (!xorriso.waitForFinished(-1) || xorriso.exitStatus() != QProcess::NormalExit ||
        xorriso.exitCode() != 0)
        return -1;
    return xorriso.readAllStandardOutput().count('\n');
}

// Regular files in a tar archive, hard links included; -1 when it cannot be read.
qint64 filesInArchive(const QString& archive) {
    QProcess tar;
    tar.setStandardErrorFile(QProcess::nullDevice());
    tar.start(QStringLiteral("tar"), {"--list", "--verbose", "--file", archive});
    if (!tar.waitForFinished(-1) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return -1;
    qint64 files = 0;
    for (const QByteArray& line : tar.readAllStandardOutput().split('\n'))
        files += line.startsWith('-') || line.startsWith('h') ? 1 : 0;
    return files;
}

struct Tool {
    QString name;
    QString program;
    QStringList (*arguments)(const QString& tree, const QString& image);
    qint64 (*filesIn)(const QString& image);
};

// The stand-in as the program runs it; xorriso recording what the stand-in records (hard links,
// extended attributes, ACLs); genisoimage as it is usually run (it records none of these); tar,
// the yardstick for many small files, recording what the stand-in records.
const std::vector<Tool>& tools() {
    static const std::vector<Tool> all = {
        {QStringLiteral("hdiutil"),
         Bundle::resourcesFolder().child(QStringLiteral("hdiutil")).nativePath(),
         [](const QString& tree, const QString& image) {
             return QStringList{"create", "-ov", "-srcfolder", tree, image};
         },
         filesInImage},
        {QStringLiteral("xorriso"), QStringLiteral("xorriso"),
         [](const QString& tree, const QString& image) {
             return QStringLiteral("-no_rc -report_about SORRY -hardlinks on -xattr on -acl on "
                                   "-joliet on -rockridge on -compliance "
                                   "iso_9660_level=3:joliet_long_names")
                        .split(QLatin1Char(' ')) +
                    QStringList{"-outdev", "stdio:" + image, "-map", tree, "/", "-commit"};
         },
         filesInImage},
        {QStringLiteral("genisoimage"), QStringLiteral("genisoimage"),
         [](const QString& tree, const QString& image) {
             return QStringList{"-quiet",       "-iso-level", "3",   "-R", "-J",
                                "-joliet-long", "-o",         image, tree};
         },
         filesInImage},
        {QStringLiteral("tar"), QStringLiteral("tar"),
         [](const QString& tree, const QString& image) {
             return QStringList{"--create", "--xattrs",    "--acls", "--file",
                                image,      "--directory", tree,     "."};
         },
         filesInArchive},
    };
    return all;
}

// Regular files in the tree, links not followed; -1 when it cannot be listed.
qint64 filesInTree(const QString& tree) {
    namespace fs = std::filesystem;
    std::error_code error;
    qint64 files = 0;
    for (fs::recursive_directory_iterator it(QFile::encodeName(tree).toStdString(), error), end;
         !error && it != end; it.increment(error))
        files += it->symlink_status(error).type() == fs::file_type::regular ? 1 : 0;
    return error ? -1 : files;
}

QString lastLine(const QByteArray& output) {
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromLocal8Bit(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
}

struct Run {
    double seconds = 0;
    QString failure; // empty when the image is complete
};

Run makeImage(const Tool& tool, const QString& tree, const QString& image, qint64 files) {
    QFile::remove(image);
    ::sync();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(tool.program, tool.arguments(tree, image));
    const bool ended = process.waitForFinished(-1);
    Run run{clock.nsecsElapsed() / 1e9, {}};
    if (!ended)
        run.failure = process.errorString();
    else if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        run.failure =
            QStringLiteral("exit %1: %2")
                .arg(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1)
                .arg(lastLine(process.readAll()));
    else if (const qint64 held = tool.filesIn(image); held != files)
        run.failure = QStringLiteral("the image holds %1 of %2 files").arg(held).arg(files);
    return run;
}

struct Figures {
    std::vector<double> seconds;
    QString failure;
    bool asked = false;

    std::optional<double> median() const {
        if (!asked || !failure.isEmpty() || seconds.empty())
            return std::nullopt;
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    QString cell() const {
        if (!asked)
            return QStringLiteral("-");
        if (!failure.isEmpty())
            return QStringLiteral("failed");
        return QString::number(*median(), 'f', 2) + QStringLiteral(" s");
    }
};

QString ratio(const Figures& ours, const Figures& theirs) {
    const std::optional<double> a = ours.median(), b = theirs.median();
    return a && b ? QString::number(*a / *b, 'f', 2) : QStringLiteral("-");
}

// The tree, its files, each tool's time, then the stand-in's time against each other tool's.
void printRow(const QStringList& cells) {
    std::printf("%-32s %7s", qPrintable(cells[0]), qPrintable(cells[1]));
    for (qsizetype cell = 2; cell < cells.size(); ++cell)
        std::printf(" %*s", cell < 2 + qsizetype(tools().size()) ? 11 : 20,
                    qPrintable(cells[cell]));
    std::printf("\n");
}

void printHeader() {
    QStringList cells{"tree", "files"};
    for (const Tool& tool : tools())
        cells << (tool.name == "hdiutil" ? QStringLiteral("stand-in") : tool.name);
    for (size_t t = 1; t < tools().size(); ++t)
        cells << "stand-in/" + tools()[t].name;
    printRow(cells);
}

int benchTree(const QString& tree, const QString& work, int rounds, const QStringList& asked) {
    const qint64 files = filesInTree(tree);
    if (files < 0) {
        std::fprintf(stderr, "cannot list %s\n", qPrintable(tree));
        return 1;
    }
    std::vector<Figures> figures(tools().size());
    for (size_t t = 0; t < tools().size(); ++t)
        figures[t].asked = asked.contains(tools()[t].name);
    const QString image = work + QStringLiteral("/bench-image.iso");
    for (int round = 0; round <= rounds; ++round) { // round 0 warms the cache
        for (size_t t = 0; t < tools().size(); ++t) {
            if (!figures[t].asked || !figures[t].failure.isEmpty())
                continue;
            const Run run = makeImage(tools()[t], tree, image, files);
            if (!run.failure.isEmpty())
                figures[t].failure = run.failure;
            else if (round > 0)
                figures[t].seconds.push_back(run.seconds);
        }
    }
    QFile::remove(image);
    QStringList cells{QFileInfo(tree).fileName(), QString::number(files)};
    for (const Figures& tool : figures)
        cells << tool.cell();
    for (size_t t = 1; t < figures.size(); ++t)
        cells << ratio(figures[0], figures[t]);
    printRow(cells);
    for (size_t t = 0; t < tools().size(); ++t)
        if (!figures[t].failure.isEmpty())
            std::printf("    %s failed: %s\n", qPrintable(tools()[t].name),
                        qPrintable(figures[t].failure));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 2 && args[1] == QLatin1String("header")) {
        printHeader();
        return 0;
    }
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: bench_image header | TREE WORKFOLDER ROUNDS TOOL...\n");
        return 2;
    }
    const QStringList asked = args.mid(4);
    for (const QString& name : asked)
        if (std::none_of(tools().begin(), tools().end(),
                         [&](const Tool& tool) { return tool.name == name; })) {
            std::fprintf(stderr, "unknown tool %s (hdiutil, xorriso, genisoimage, tar)\n",
                         qPrintable(name));
            return 2;
        }
    return benchTree(args[1], args[2], args[3].toInt(), asked);
}
