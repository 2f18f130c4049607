#pragma once

#include "platform/FolderItem.h"
#include "platform/Shell.h"

// The disk-image tool of one backup run, held by the main window. When it has ended it closes
// the progress sheet and either records the backup and arms the after-backup timer, or shows
// the tool's exit code and output.
class BackupShell : public Shell {
    Q_OBJECT
public:
    explicit BackupShell(QObject* parent = nullptr);

    // hdiutil create -ov -srcfolder "<source>" "<image>", each path one argument of the tool.
    static QString commandLine(const FolderItem& source, const FolderItem& image);

private:
    void Completed_Handler();
};
