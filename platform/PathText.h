#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names on Linux are bytes, meant as UTF-8 but not bound to be. The program holds paths as
// text; these read a path's bytes as text without losing any of them.
namespace PathText {

// Whether the bytes are valid UTF-8 throughout, so that the path's text names it exactly.
bool isUtf8(QByteArrayView bytes);

// The text of the bytes for the user to read: each byte that is not part of valid UTF-8 is
// written as "\xFF".
QString readable(QByteArrayView bytes);

// The text of the bytes with each stray byte carried as a lone surrogate, U+DC80 to U+DCFF,
// which valid UTF-8 never gives: unescaped() turns such a text back into the same bytes.
QString escaped(QByteArrayView bytes);
QByteArray unescaped(QStringView text);

} // namespace PathText
