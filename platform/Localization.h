#pragma once

#include <QLocale>
#include <QString>

// Localised texts are looked up by key ("MainWindow.SourceLabelText") in Qt Linguist id-based
// tables, in the user's language, with the English text kept in code as the default.
namespace Localization {

QString text(const char* key, const QString& englishDefault);

// Fills in a looked-up message: the first occurrence of the placeholder ("%SOURCE%") only.
QString replacePlaceholder(QString message, QStringView placeholder, const QString& value);

// Installs the table "folder-backup_<language>.qm" from the folder that best fits the locale.
// Returns whether one was found; without one every text is its English default.
bool loadTranslations(const QString& folder, const QLocale& locale = QLocale());

} // namespace Localization
