/*
 * Appends page paths to the host fixed at build time.
 */
#include "app/Website.h"

namespace Website {

QString host() {
    return QStringLiteral(FB_WEBSITE_HOST);
}

QString address(const QString& page) {
    return host() + page;
}

} // namespace Website
