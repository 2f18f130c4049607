// The real alert behind displayMessage: a modal QMessageBox with one OK button, shown in
// front, closed here by clicking OK from a timer as a user would.
#include "app/App.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace {

// Watches for the alert, notes what it shows and clicks its OK button.
class AlertCloser : public QObject {
public:
    AlertCloser() {
        connect(&timer_, &QTimer::timeout, this, &AlertCloser::closeOpenAlert);
        timer_.start(10);
    }

    QStringList texts;
    QList<QMessageBox::StandardButtons> buttons;
    QList<bool> modal;

private:
    void closeOpenAlert() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            texts.append(box->text());
            buttons.append(box->standardButtons());
            modal.append(box->isModal());
            box->button(QMessageBox::Ok)->click();
        }
    }

    QTimer timer_;
};

} // namespace

class AlertTest : public QObject {
    Q_OBJECT

private slots:
    void alertIsShownAndClosedByOk_data() {
        QTest::addColumn<Qt::WindowState>("windowState");
        QTest::addColumn<QString>("text");
        QTest::newRow("no window") << Qt::WindowNoState << QStringLiteral("Plain text");
        QTest::newRow("normal window") << Qt::WindowNoState << QStringLiteral("Line 1\nLine 2");
        QTest::newRow("maximised window stays maximised") << Qt::WindowMaximized << QString();
        QTest::newRow("minimised window comes back") << Qt::WindowMinimized << QStringLiteral("x");
    }

    void alertIsShownAndClosedByOk() {
        QFETCH(Qt::WindowState, windowState);
        QFETCH(QString, text);
        App app;
        QWidget window;
        if (QByteArray(QTest::currentDataTag()) != "no window") {
            window.setWindowState(windowState);
            window.show();
        }
        AlertCloser closer;
        app.displayMessage(text);
        QCOMPARE(closer.texts, QStringList{text});
        QCOMPARE(closer.buttons, QList<QMessageBox::StandardButtons>{QMessageBox::Ok});
        QCOMPARE(closer.modal, QList<bool>{true});
        if (windowState == Qt::WindowMinimized)
            QVERIFY(!window.isMinimized());
        else
            QCOMPARE(window.windowState(), windowState);
    }
};

QTEST_MAIN(AlertTest)
#include "tst_alert.moc"
