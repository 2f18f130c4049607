#include "platform/PathText.h"

namespace {

constexpr char16_t strayByteBase = 0xDC00;

// The length of the valid UTF-8 sequence at the start of the bytes, 0 when none starts there:
// no overlong forms, no surrogates, nothing beyond U+10FFFF.
qsizetype sequenceLength(QByteArrayView bytes) {
    const auto byte = [&](qsizetype i) { return uchar(bytes[i]); };
    const auto continuation = [&](qsizetype i) {
        return i < bytes.size() && (byte(i) & 0xC0) == 0x80;
    };
    const uchar lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// The text of the bytes, each stray byte replaced by what strayByte makes of it.
template <typename StrayByte> QString decode(QByteArrayView bytes, StrayByte strayByte) {
    QString text;
    qsizetype start = 0; // of the valid run not yet decoded
    qsizetype position = 0;
    while (position < bytes.size()) {
        const qsizetype length = sequenceLength(bytes.sliced(position));
        if (length > 0) {
            position += length;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(start, position - start));
        text += strayByte(uchar(bytes[position]));
        start = ++position;
    }
    return text + QString::fromUtf8(bytes.sliced(start));
}

// A stray byte's surrogate stands alone; one that follows a high surrogate is the second half
// of a character beyond U+FFFF.
bool isStrayByteAt(QStringView text, qsizetype position) {
    const char16_t unit = text[position].unicode();
    return unit >= strayByteBase + 0x80 && unit <= strayByteBase + 0xFF &&
           !(position > 0 && text[position - 1].isHighSurrogate());
}

} // namespace

namespace PathText {

bool isUtf8(QByteArrayView bytes) {
    for (qsizetype position = 0; position < bytes.size();) {
        const qsizetype length = sequenceLength(bytes.sliced(position));
        if (length == 0)
            return false;
        position += length;
    }
    return true;
}

QString readable(QByteArrayView bytes) {
    return decode(bytes, [](uchar byte) {
        return QStringLiteral("\\x") + QString::number(byte, 16).toUpper();
    });
}

QString escaped(QByteArrayView bytes) {
    return decode(bytes, [](uchar byte) { return QString(QChar(char16_t(strayByteBase + byte))); });
}

QByteArray unescaped(QStringView text) {
    QByteArray bytes;
    qsizetype start = 0; // of the run of ordinary text not yet encoded
    for (qsizetype position = 0; position < text.size(); ++position) {
        if (!isStrayByteAt(text, position))
            continue;
        bytes += text.sliced(start, position - start).toUtf8();
        bytes += char(text[position].unicode() - strayByteBase);
        start = position + 1;
    }
    return bytes + text.sliced(start).toUtf8();
}

} // namespace PathText
