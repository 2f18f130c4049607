#pragma once

#include <QTemporaryDir>

// A preferences folder of the test's own in place of the user's: from its construction on,
// XDG_CONFIG_HOME names it, so the program reads and writes its preferences file there.
class PreferencesFolder {
public:
    PreferencesFolder() { qputenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit()); }

    bool isValid() const { return folder_.isValid(); }
    // The preferences file of the program in the test bundle, named after it.
    QString preferencesPath() const { return filePath(QStringLiteral("Test Bundle")); }
    QString path() const { return folder_.path(); }
    QString filePath(const QString& name) const { return folder_.filePath(name); }

private:
    QTemporaryDir folder_;
};
