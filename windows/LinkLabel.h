#pragma once

#include <QLabel>

// A label that tells when the mouse comes over it, leaves it and clicks on it, so that its
// window can make it a link.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void mouseEntered();
    void mouseExited();
    void mousePressed();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
