#pragma once

#include <QObject>

// Placeholder until the backup process lands.
class BackupShell : public QObject {
    Q_OBJECT
};
