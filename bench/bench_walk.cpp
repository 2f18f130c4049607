// The source-size walk against `du -sb` on the same tree, side by side, warm cache.
//
//   bench_walk make FOLDER [FOLDERS FILES_PER_FOLDER [BYTES | MIN-MAX [ATTRIBUTE_BYTES]]]
//                                 builds the tree (default 10000 x 20 files of 0 to 4 KiB; with
//                                 ATTRIBUTE_BYTES, each file has a user extended attribute of
//                                 0 to that many bytes)
//   bench_walk run FOLDER [ROUNDS]                       times both, alternating
#include "backup/SourceSizeWalk.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/xattr.h>
#include <vector>

namespace {

struct FileSizes {
    int least = 0;
    int most = 4095;
};

// "N" for N bytes each, "MIN-MAX" for sizes picked at random in that range.
FileSizes fileSizes(const QString& text) {
    const QStringList ends = text.split(QLatin1Char('-'));
    if (ends.size() == 2)
        return {ends[0].toInt(), ends[1].toInt()};
    return {text.toInt(), text.toInt()};
}

// attributeBytes above 0: a user extended attribute of 0 to that many bytes at random.
int make(const QString& root, int folders, int filesPerFolder, FileSizes sizes,
         int attributeBytes) {
    // 100 folders at the top, the rest below them: two levels, like a real photo library.
    const int top = 100;
    quint32 seed = 12345;
    for (int folder = 0; folder < folders; ++folder) {
        const QString path =
            root + QStringLiteral("/group %1/folder %2").arg(folder % top).arg(folder);
        if (!QDir().mkpath(path))
            return 1;
        for (int file = 0; file < filesPerFolder; ++file) {
            seed = seed * 1664525u + 1013904223u;
            QFile out(path + QStringLiteral("/file %1.dat").arg(file));
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            const auto range = quint32(sizes.most - sizes.least + 1);
            out.write(QByteArray(sizes.least + int(seed % range), 'x'));
            if (attributeBytes > 0) {
                const QByteArray value(int((seed >> 12) % quint32(attributeBytes + 1)), 'a');
                if (::fsetxattr(out.handle(), "user.comment", value.constData(),
                                size_t(value.size()), 0) != 0) {
                    std::perror("fsetxattr");
                    return 1;
                }
            }
        }
    }
    return 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int run(const QString& root, int rounds) {
    const FolderItem folder = FolderItem::fromNativePath(root);
    std::vector<double> walkMs, duMs;
    qint64 walked = 0;
    QByteArray duSays;
    // One untimed pass of each warms the cache.
    for (int round = -1; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        QProcess du;
        du.start(QStringLiteral("du"), {QStringLiteral("-sb"), root});
        du.waitForFinished(-1);
        const double duTime = clock.nsecsElapsed() / 1e6;
        duSays = du.readAllStandardOutput().split('\t').value(0);

        clock.restart();
        walked = SourceSizeWalk::sizeOf(folder);
        const double walkTime = clock.nsecsElapsed() / 1e6;
        if (round >= 0) {
            duMs.push_back(duTime);
            walkMs.push_back(walkTime);
        }
    }
    std::printf("tree: %s\n", qPrintable(root));
    std::printf("du -sb:          median %8.1f ms over %d rounds (%s bytes, folders included)\n",
                median(duMs), rounds, duSays.constData());
    std::printf("source-size walk: median %8.1f ms over %d rounds (%lld bytes of image)\n",
                median(walkMs), rounds, walked);
    std::printf("walk / du: %.2f\n", median(walkMs) / median(duMs));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (args.size() >= 2 && args[0] == QLatin1String("make"))
        return make(args[1], args.value(2, QStringLiteral("10000")).toInt(),
                    args.value(3, QStringLiteral("20")).toInt(),
                    fileSizes(args.value(4, QStringLiteral("0-4095"))),
                    args.value(5, QStringLiteral("0")).toInt());
    if (args.size() >= 2 && args[0] == QLatin1String("run"))
        return run(args[1], args.value(2, QStringLiteral("5")).toInt());
    std::fprintf(stderr,
                 "usage: bench_walk make FOLDER [FOLDERS FILES [BYTES | MIN-MAX [ATTRIBUTE_BYTES]]]"
                 " | run FOLDER [ROUNDS]\n");
    return 2;
}
