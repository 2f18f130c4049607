#include "settings/PreferencesModule.h"

#include "app/App.h"
#include "platform/RuntimeException.h"
#include "platform/SpecialFolder.h"
#include "settings/CommonPreferencesModule.h"

#include <QSaveFile>
#include <cmath>
#include <filesystem>

namespace {

const QString folderMissingMessage = QStringLiteral("The \"Preferences\" folder does not exist.");
const QString fileMissingMessage = QStringLiteral("The preferences file does not exist.");
const QString notCreatedMessage = QStringLiteral("The preferences file could not be created.");

// The file is named after the application; a name that cannot be a file name gives no item.
std::optional<FolderItem> preferencesFile(const FolderItem& folder) {
    const QString name = App::getName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')))
        return std::nullopt;
    return folder.child(name);
}

// The save renames a new file over what the name leads to (through a link, over its target):
// only a regular file may be replaced that way, or nothing. A FIFO or a device (a link to
// /dev/null, say) would be replaced by a plain file.
bool replaceable(const FolderItem& file) {
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(file.path(), error).type();
    return type == std::filesystem::file_type::regular ||
           type == std::filesystem::file_type::not_found;
}

// One "KEY = value" line; a value that cannot be stored is left out.
QByteArray line(const char* key, const QString& value) {
    return QByteArray(key) + " = " +
           (PreferencesModule::canStore(value) ? value.toUtf8() : QByteArray()) + '\n';
}

} // namespace

namespace PreferencesModule {

bool canStore(const QString& value) {
    return !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'));
}

void loadPreferences() {
    using namespace CommonPreferencesModule;
    const std::optional<FolderItem> folder = SpecialFolder::preferences();
    if (!folder)
        App::instance()->displayMessage(folderMissingMessage);
    else
        loadFile(preferencesFile(*folder));

    auto defined = [](const char* key) { return isValueOfVariableDefined(QLatin1String(key)); };
    mainWindowLeft_ =
        defined("MAINWINDOWLEFT") ? getIntegerOfVariable(QStringLiteral("MAINWINDOWLEFT")) : -1;
    mainWindowTop_ =
        defined("MAINWINDOWTOP") ? getIntegerOfVariable(QStringLiteral("MAINWINDOWTOP")) : -1;
    source_ = defined("SOURCE") ? getStringOfVariable(QStringLiteral("SOURCE")) : QString();
    destination_ =
        defined("DESTINATION") ? getStringOfVariable(QStringLiteral("DESTINATION")) : QString();
    afterAction_ = defined("AFTERACTION") ? getIntegerOfVariable(QStringLiteral("AFTERACTION")) : 0;
    lastBackup_ =
        defined("LASTBACKUP") ? getStringOfVariable(QStringLiteral("LASTBACKUP")) : QString();
    checkForUpdate_ =
        defined("CHECKFORUPDATE") && getBooleanOfVariable(QStringLiteral("CHECKFORUPDATE"));
}

void savePreferences() {
    const std::optional<FolderItem> folder = SpecialFolder::preferences();
    if (!folder) {
        App::instance()->displayMessage(folderMissingMessage);
        return;
    }
    const std::optional<FolderItem> file = preferencesFile(*folder);
    if (!file) {
        App::instance()->displayMessage(fileMissingMessage);
        return;
    }
    if (resetPreferences_) {
        if (file->exists())
            file->remove();
        return;
    }
    // A file that was there at launch but could not be read may still hold the user's
    // settings; the launch reported it, and writing the defaults over it would lose them.
    if (CommonPreferencesModule::fileUnreadable())
        return;
    // The new content goes to a temporary file that replaces the old one only once complete,
    // so a crash or a full disk leaves the previous file whole.
    QSaveFile output(file->nativePath());
    if (!replaceable(*file) || !output.open(QIODevice::WriteOnly)) {
        App::instance()->displayMessage(notCreatedMessage);
        return;
    }
    using CommonPreferencesModule::getStringFromBoolean;
    const QByteArray content =
        line("APPLICATIONNAME", App::getName()) + line("APPLICATIONVERSION", App::version()) +
        line("MAINWINDOWLEFT", QString::number(mainWindowLeft_)) +
        line("MAINWINDOWTOP", QString::number(mainWindowTop_)) + line("SOURCE", source_) +
        line("DESTINATION", destination_) + line("AFTERACTION", QString::number(afterAction_)) +
        line("LASTBACKUP", lastBackup_) +
        line("CHECKFORUPDATE", getStringFromBoolean(checkForUpdate_));
    // commit() overlooks a buffered write that the disk took only in part and would put the
    // cut file in place, so the buffer is flushed and checked first.
    if (output.write(content) != content.size() || !output.flush() || !output.commit())
        throw IOException(QStringLiteral("Cannot write the preferences file \"%1\": %2")
                              .arg(file->nativePath(), output.errorString()),
                          int(output.error()));
}

} // namespace PreferencesModule
