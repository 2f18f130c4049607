/*
 * Copies the application font, sets its size in pixels and clears bold, italic and underline.
 */
#include "platform/DesignFont.h"

#include <QApplication>

QFont designFont(int pixelSize) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}
