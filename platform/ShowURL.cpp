#include "platform/ShowURL.h"

#include <QDesktopServices>
#include <QUrl>

void ShowURL(const QString& address) {
    const QString withScheme =
        address.contains(QLatin1String("://")) ? address : QStringLiteral("https://") + address;
    QDesktopServices::openUrl(QUrl(withScheme, QUrl::StrictMode));
}
