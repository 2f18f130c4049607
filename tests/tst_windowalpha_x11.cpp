// Window opacity as the X server sees it, which is what a compositing window manager draws.
// Runs on the real X11 platform under Xvfb.
#include "platform/WindowAlpha.h"

#include <QProcess>
#include <QWidget>
#include <QtTest>

namespace {

// The window's _NET_WM_WINDOW_OPACITY as another X client reads it.
QString serverOpacity(const QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_WM_WINDOW_OPACITY")});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("<xprop did not finish>");
    return QString::fromUtf8(xprop.readAllStandardOutput()).section(QLatin1Char('='), 1).trimmed();
}

} // namespace

class WindowAlphaTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    // Each step reaches the server before the program goes back to its event loop, as in a
    // fade driven by a timer; a value out of range leaves the last one.
    void eachStepReachesTheServer() {
        QWidget window;
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window.resize(300, 100);
        setWindowAlpha(&window, 0.0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(serverOpacity(window), QStringLiteral("0"));

        setWindowAlpha(&window, 0.5);
        QCOMPARE(serverOpacity(window), QString::number(qRound64(0.5 * 0xffffffff)));
        setWindowAlpha(&window, 1.1);
        QCOMPARE(serverOpacity(window), QString::number(qRound64(0.5 * 0xffffffff)));
        setWindowAlpha(&window, 1.0);
        QCOMPARE(serverOpacity(window), QString::number(0xffffffffU));
    }
};

QTEST_MAIN(WindowAlphaTest)
#include "tst_windowalpha_x11.moc"
