#pragma once

#include <QString>

// Opens an address in the default browser. An address without a scheme ("www.example.org/a")
// is a web address and gets https://.
void ShowURL(const QString& address);
