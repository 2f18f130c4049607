#pragma once

#include "platform/FolderItem.h"

#include <QString>
#include <optional>

// Reads a preferences file of "KEY = value" lines into one process-wide dictionary and answers
// typed questions about its keys. It knows no key of its own.
namespace CommonPreferencesModule {

// Adds the file's entries to the dictionary (a later line wins). A missing file reads nothing;
// a file that cannot be opened or read throws IOException.
void loadFile(const std::optional<FolderItem>& file);

// True when the last loadFile found a file but could not read it through (a folder, a FIFO,
// no permission, an I/O error): the file may still hold settings that must not be lost.
bool fileUnreadable();

bool isValueOfVariableDefined(const QString& key);
QString getStringOfVariable(const QString& key);
bool getBooleanOfVariable(const QString& key);
double getDoubleOfVariable(const QString& key);
qint64 getIntegerOfVariable(const QString& key);
QString getStringFromBoolean(bool value);

// The number at the start of a text ("3.7", " -2e3x"), 0 when it does not begin with one.
double parseNumber(const QString& text);

// Forgets every entry and the last load's failure (tests only: the program reads the file once per
// run).
void resetForTesting();

} // namespace CommonPreferencesModule
