#include "platform/WindowAlpha.h"

#include <QGuiApplication>
#include <QWidget>

void setWindowAlpha(QWidget* window, double alpha) {
    if (!(alpha >= 0.0 && alpha <= 1.0))
        return;
    window->setWindowOpacity(alpha);
    // On X11 under the GLib event loop the new opacity stays in Qt's request buffer until
    // something else flushes it; a window that only fades would keep its first opacity.
    QGuiApplication::sync();
}
