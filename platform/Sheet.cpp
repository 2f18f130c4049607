#include "platform/Sheet.h"

#include <QHideEvent>
#include <QMainWindow>
#include <QShowEvent>
#include <QVariant>

namespace {

// How many sheets keep a window's content from input, kept on the content itself.
constexpr char sheetsUpProperty[] = "sheetsUp";

QWidget* contentOf(QWidget* window) {
    auto* mainWindow = qobject_cast<QMainWindow*>(window);
    return mainWindow ? mainWindow->centralWidget() : nullptr;
}

} // namespace

Sheet::Sheet(QWidget* parent)
    : QDialog(parent) {}

Sheet::~Sheet() {
    releaseContent();
}

void Sheet::showWithin(QMainWindow* window) {
    if (parentWidget() != window)
        setParent(window, windowFlags());
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    // The sheet's frame goes to the top of the content, centred on it, where it leaves the
    // window's menu bar free.
    if (const QWidget* content = contentOf(window)) {
        const QPoint contentTop = content->mapToGlobal(QPoint(0, 0));
        move(contentTop.x() + (content->width() - width()) / 2, contentTop.y());
    }
    show();
    raise();
    activateWindow();
}

void Sheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Hidden and shown again by the window system (its window minimised and restored), the
    // sheet was up all along: only the program's own showing and hiding count.
    if (!event->spontaneous())
        blockContent();
}

void Sheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    if (!event->spontaneous())
        releaseContent();
}

void Sheet::blockContent() {
    QWidget* content = contentOf(parentWidget());
    if (!content || blockedContent_ == content)
        return;
    releaseContent();
    blockedContent_ = content;
    content->setProperty(sheetsUpProperty, content->property(sheetsUpProperty).toInt() + 1);
    content->setEnabled(false);
}

void Sheet::releaseContent() {
    QWidget* content = blockedContent_;
    blockedContent_ = nullptr;
    if (!content)
        return;
    const int sheetsUp = content->property(sheetsUpProperty).toInt() - 1;
    content->setProperty(sheetsUpProperty, sheetsUp);
    if (sheetsUp <= 0)
        content->setEnabled(true);
}
