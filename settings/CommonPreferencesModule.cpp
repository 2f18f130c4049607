#include "settings/CommonPreferencesModule.h"

#include "platform/RuntimeException.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// The writer's files are a few hundred bytes; anything past this is not one of ours, and
// reading it all could exhaust memory.
constexpr qint64 maxFileBytes = 1 << 20;

std::optional<QHash<QString, QString>>& dictionary() {
    static std::optional<QHash<QString, QString>> entries;
    return entries;
}

bool& unreadable() {
    static bool failed = false;
    return failed;
}

const QString separator = QStringLiteral(" = ");

void addLine(QString line) {
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        return;
    const qsizetype position = line.indexOf(separator);
    // A line without a separator holds no entry.
    if (position < 0)
        return;
    // No path or text the program stores holds a NUL byte; such a value is damage and counts as
    // not set (handed on, it would cut a command line short).
    const QString value = line.mid(position + 3).trimmed();
    (*dictionary())[line.left(position).trimmed()] =
        value.contains(QChar(u'\0')) ? QString() : value;
}

[[noreturn]] void fail(const char* action, const FolderItem& file, const QString& reason,
                       int errorNumber) {
    throw IOException(QStringLiteral("Cannot %1 the preferences file \"%2\": %3")
                          .arg(QLatin1String(action), file.nativePath(), reason),
                      errorNumber);
}

const QString* valueOf(const QString& key) {
    if (!dictionary())
        return nullptr;
    const auto found = dictionary()->constFind(key);
    return found == dictionary()->constEnd() ? nullptr : &found.value();
}

} // namespace

namespace CommonPreferencesModule {

void loadFile(const std::optional<FolderItem>& file) {
    unreadable() = false;
    if (!file || !file->exists())
        return;
    // Until the whole file has been read: every failure below leaves by an exception.
    unreadable() = true;
    // Only a regular file is read: opening a FIFO would block the launch until some writer came.
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(file->path(), statusError)) {
        const bool folder = file->isFolder();
        fail("open", *file,
             folder ? QStringLiteral("it is a folder") : QStringLiteral("it is no file"),
             folder ? EISDIR : EINVAL);
    }
    QFile input(file->nativePath());
    if (!input.open(QIODevice::ReadOnly))
        fail("open", *file, input.errorString(), int(input.error()));
    if (!dictionary())
        dictionary().emplace();
    QByteArray content = input.read(maxFileBytes + 1);
    if (input.error() != QFileDevice::NoError)
        fail("read", *file, input.errorString(), int(input.error()));
    // Past the limit the last line read is cut short; it is dropped rather than read as a
    // shorter value.
    if (content.size() > maxFileBytes)
        content.truncate(content.lastIndexOf('\n', maxFileBytes - 1) + 1);
    // Invalid UTF-8 turns into replacement characters; it cannot stop the reading.
    for (const QString& line : QString::fromUtf8(content).split(QLatin1Char('\n')))
        addLine(line);
    unreadable() = false;
}

bool fileUnreadable() {
    return unreadable();
}

bool isValueOfVariableDefined(const QString& key) {
    const QString* value = valueOf(key);
    return value && !value->isEmpty();
}

QString getStringOfVariable(const QString& key) {
    const QString* value = valueOf(key);
    return value ? *value : QString();
}

bool getBooleanOfVariable(const QString& key) {
    const QString* value = valueOf(key);
    return value && *value == QLatin1String("True");
}

double getDoubleOfVariable(const QString& key) {
    const QString* value = valueOf(key);
    return value ? parseNumber(*value) : 0.0;
}

qint64 getIntegerOfVariable(const QString& key) {
    const double number = getDoubleOfVariable(key);
    // Converting a double beyond the 64-bit range is undefined; such a value is no valid setting.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || number >= limit || number < -limit)
        return 0;
    return qint64(std::trunc(number));
}

QString getStringFromBoolean(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

double parseNumber(const QString& text) {
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0.0;
    bool ok = false;
    const double value = QLocale::c().toDouble(match.captured(1), &ok);
    if (ok)
        return value;
    // toDouble refuses a number beyond the double range: tiny ones become 0, huge ones infinite.
    const QString digits = match.captured(1);
    if (digits.contains(QLatin1String("e-"), Qt::CaseInsensitive))
        return 0.0;
    return digits.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::infinity();
}

void resetForTesting() {
    dictionary().reset();
    unreadable() = false;
}

} // namespace CommonPreferencesModule
