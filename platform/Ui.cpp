#include "platform/Ui.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

namespace {

Ui*& installed() {
    static Ui* ui = nullptr;
    return ui;
}

QWidget* frontWindow() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

Ui& Ui::current() {
    static QtUi qtUi;
    return installed() ? *installed() : qtUi;
}

void Ui::install(Ui* ui) {
    installed() = ui;
}

void QtUi::showAlert(const QString& text) {
    // Paths and tool output are shown as they are: markup in them is never rendered. Lines
    // joined by carriage returns (a text from the network) break like lines joined by newlines.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::NoIcon, QString(), shown, QMessageBox::Ok, frontWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void QtUi::beep() {
    QApplication::beep();
}

void QtUi::bringToFront() {
    if (QWidget* window = frontWindow()) {
        // Only a minimised window is restored; a maximised or full-screen one keeps its size.
        if (window->isMinimized())
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->raise();
        window->activateWindow();
    }
}

std::optional<QString> QtUi::chooseFolder(QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(parent);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<QString> QtUi::chooseSaveFile(QWidget* parent, const QString& typeName,
                                            const QString& extension, const QString& defaultName) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(typeName, extension));
    dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
