#pragma once

#include <QString>
#include <QtGlobal>

// The settings kept from one launch to the next, loaded once at launch and saved once at quit.
namespace PreferencesModule {

inline qint64 mainWindowLeft_ = 0; // -1: not stored
inline qint64 mainWindowTop_ = 0;  // -1: not stored
inline QString source_;            // native path of the source folder; empty: not chosen
inline QString destination_;       // native path of the disk image; empty: not chosen
inline qint64 afterAction_ = 0;    // after-backup action code, 0 to 5
inline QString lastBackup_;        // stamp of the last good backup; empty: never
inline bool checkForUpdate_ = false;
inline bool resetPreferences_ = false; // never stored: delete the file at quit instead

void loadPreferences();
void savePreferences();

// Whether a text setting is written as it is. A line break inside a value would start a line of
// its own on reading (a folder named "x\nCHECKFORUPDATE = True" could switch settings), so a
// value that holds one is written empty and reads back as not chosen.
bool canStore(const QString& value);

} // namespace PreferencesModule
