#include "windows/LinkLabel.h"

#include <QMouseEvent>

void LinkLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    emit mouseEntered();
}

void LinkLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    emit mouseExited();
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // The click is the link's: it does not reach the window behind the label.
    event->accept();
    emit mousePressed();
}
