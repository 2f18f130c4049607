/*
 * Looks up id-based translations with English fallbacks, fills in one placeholder, and keeps at
 * most one table installed by swapping out the previous one before loading the next.
 */
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QTranslator>

namespace Localization {

QString text(const char* key, const QString& englishDefault) {
    const QString translated = qtTrId(key);
    // qtTrId answers with the key itself when no table holds it.
    return translated.isEmpty() || translated == QLatin1String(key) ? englishDefault : translated;
}

// Only the first match is replaced: "%SOURCE% to %SOURCE%" with "/a" gives "/a to %SOURCE%".
QString replacePlaceholder(QString message, QStringView placeholder, const QString& value) {
    const qsizetype at = message.indexOf(placeholder);
    if (at >= 0)
        message.replace(at, placeholder.size(), value);
    return message;
}

bool loadTranslations(const QString& folder, const QLocale& locale) {
    // The table installed by the last successful call; after a failed load none is installed,
    // since the old one is already removed.
    static QTranslator* installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("folder-backup"), QStringLiteral("_"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace Localization
