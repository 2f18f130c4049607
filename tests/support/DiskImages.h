#pragma once

#include <QByteArray>

// The bytes given, made into what the tool takes for a disk image it may replace: an ISO 9660
// signature where the first volume descriptor begins (the bytes are padded to reach it).
inline QByteArray asDiskImage(QByteArray bytes) {
    constexpr qsizetype descriptor = 32768;
    if (bytes.size() < descriptor + 6)
        bytes.resize(descriptor + 6, '\0');
    bytes.replace(descriptor, 6,
                  "\x01"
                  "CD001");
    return bytes;
}

// A small stand-in for an earlier image, told apart by its text.
inline QByteArray diskImageHolding(const QByteArray& text) {
    return asDiskImage({}) + text;
}
