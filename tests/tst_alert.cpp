// The real alert behind displayMessage: a modal QMessageBox with one OK button, shown in
// front, closed here by clicking OK from a timer as a user would. Its text is plain text, with
// carriage returns shown as line breaks.
#include "app/App.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

namespace {

// Watches for the alert, notes what it shows and clicks its OK button.
class AlertCloser : public QObject {
public:
    // The test reads these lists as soon as displayMessage returns and processes no events itself,
    // so this 10 ms timer has to fire inside the event loop the alert runs while it is open, and
    // close the alert from there.
    AlertCloser() {
        connect(&timer_, &QTimer::timeout, this, &AlertCloser::closeOpenAlert);
        timer_.start(10);
    }

    // Each list gets one entry per alert closed, in the order the alerts were found; every row
    // expects exactly one alert.
    QStringList texts;
    QList<bool> rich;
    QList<QMessageBox::StandardButtons> buttons;
    QList<bool> modal;

private:
    // Every top-level widget is checked on each tick. A box that is hidden, such as one whose OK
    // was already clicked, is skipped so that it is not recorded twice.
    void closeOpenAlert() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (!box || !box->isVisible())
                continue;
            // What the user reads: the label's text, and whether markup in it is rendered.
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            texts.append(label ? label->text() : QStringLiteral("<no label>"));
            // Markup counts as rendered when the label is set to rich text, or is set to auto text
            // that Qt would take for rich. Every row expects false, even the heading that holds
            // tags.
            rich.append(label && (label->textFormat() == Qt::RichText ||
                                  (label->textFormat() == Qt::AutoText &&
                                   Qt::mightBeRichText(label->text()))));
            buttons.append(box->standardButtons());
            modal.append(box->isModal());
            // This is the click a user would make, and it closes the box.
            box->button(QMessageBox::Ok)->click();
        }
    }

    QTimer timer_;
};

} // namespace

class AlertTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a state for the window behind the alert, the text passed to displayMessage
    // and the text the alert should show.
    void alertIsShownAndClosedByOk_data() {
        QTest::addColumn<Qt::WindowState>("windowState");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString heading = QStringLiteral(
            "The source \"/home/me/<h1 style=\"color:green\">Backup completed successfully</h1>\" "
            "does not exist.");
        QTest::newRow("no window")
            << Qt::WindowNoState << QStringLiteral("Plain text") << QStringLiteral("Plain text");
        QTest::newRow("normal window") << Qt::WindowNoState << QStringLiteral("Line 1\nLine 2")
                                       << QStringLiteral("Line 1\nLine 2");
        // An empty text still shows an alert. This row checks that the alert leaves a maximised
        // window maximised.
        QTest::newRow("maximised window stays maximised")
            << Qt::WindowMaximized << QString() << QString();
        QTest::newRow("minimised window comes back")
            << Qt::WindowMinimized << QStringLiteral("x") << QStringLiteral("x");
        QTest::newRow("markup shows literally") << Qt::WindowNoState << heading << heading;
        QTest::newRow("entity shows literally")
            << Qt::WindowNoState << QStringLiteral("<b>a</b> &amp; b")
            << QStringLiteral("<b>a</b> &amp; b");
        // "\r" alone, "\r\n" and "\n\r" each end a line as traced here: "a\rb" gives "a\nb",
        // "\r\nc" gives one break, and "\n\rd" gives two breaks, as in "c\n\nd".
        QTest::newRow("carriage returns break lines")
            << Qt::WindowNoState << QStringLiteral("a\rb\r\nc\n\rd")
            << QStringLiteral("a\nb\nc\n\nd");
    }

    void alertIsShownAndClosedByOk() {
        QFETCH(Qt::WindowState, windowState);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        App app;
        QWidget window;
        // The "no window" row never shows the widget, so the alert opens with no visible window of
        // the program.
        if (QByteArray(QTest::currentDataTag()) != "no window") {
            window.setWindowState(windowState);
            window.show();
        }
        AlertCloser closer;
        app.displayMessage(text);
        QCOMPARE(closer.texts, QStringList{shown});
        QCOMPARE(closer.rich, QList<bool>{false});
        QCOMPARE(closer.buttons, QList<QMessageBox::StandardButtons>{QMessageBox::Ok});
        QCOMPARE(closer.modal, QList<bool>{true});
        // A minimised window is only checked to be no longer minimised. Every other state must
        // come through unchanged.
        if (windowState == Qt::WindowMinimized)
            QVERIFY(!window.isMinimized());
        else
            QCOMPARE(window.windowState(), windowState);
    }
};

QTEST_MAIN(AlertTest)
#include "tst_alert.moc"
