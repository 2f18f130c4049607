#pragma once

#include <QString>

// The maker's website, the Help menu's pages and the About window's link all lead to.
namespace Website {

// The bare host name, without scheme or slash, fixed when the program is built.
QString host();

// The host followed by a page path ("/contacts.php"); an empty path gives the host alone.
QString address(const QString& page = QString());

} // namespace Website
