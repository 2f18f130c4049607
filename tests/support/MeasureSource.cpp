// The source-size walk in a process of its own, so that a test can run it as another user or
// hold it still at a chosen call with strace:
//   measure-source FOLDER
// prints the bytes the walk foresees and exits with 0, or prints what it threw and exits with 1.
#include "backup/SourceSizeWalk.h"

#include <QFile>
#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: measure-source FOLDER\n");
        return 2;
    }
    try {
        const qint64 bytes =
            SourceSizeWalk::sizeOf(FolderItem::fromNativePath(QFile::decodeName(argv[1])));
        std::printf("%lld\n", static_cast<long long>(bytes));
        return 0;
    } catch (const std::exception& failure) {
        std::printf("%s\n", failure.what());
        return 1;
    }
}
