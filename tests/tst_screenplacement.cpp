// Where a window with a remembered position comes up: where it was, unless that is off every
// screen, and then wholly on the nearest one.
#include "platform/ScreenPlacement.h"

#include <QtTest>
#include <optional>

using Areas = QList<QRect>;
using Coordinate = std::optional<int>;

// Declared so std::optional<int> can serve as a QTest data column.
Q_DECLARE_METATYPE(Coordinate)

class ScreenPlacementTest : public QObject {
    Q_OBJECT

private slots:
    // Every row places a 400 × 150 window. A missing coordinate is centred on the first area, and
    // a position that leaves too little of the window on any area is clamped wholly onto the
    // nearest one.
    void place_data() {
        QTest::addColumn<Coordinate>("left");
        QTest::addColumn<Coordinate>("top");
        QTest::addColumn<Areas>("areas");
        QTest::addColumn<QPoint>("placed");

        const QRect main(0, 0, 1024, 768);
        const QRect leftScreen(-1280, 0, 1280, 1024);
        const Areas one{main};
        const Areas two{main, leftScreen};

        QTest::newRow("on screen") << Coordinate(250) << Coordinate(60) << one << QPoint(250, 60);
        // No top given: (768 − 150) / 2 = 309, centred vertically.
        QTest::newRow("only left given: top centred")
            << Coordinate(250) << Coordinate() << one << QPoint(250, (768 - 150) / 2);
        QTest::newRow("only top given: left centred")
            << Coordinate() << Coordinate(40) << one << QPoint((1024 - 400) / 2, 40);
        // From 900, 124 px of the window still lie on screen, so the position is kept.
        QTest::newRow("partly off the right edge stays")
            << Coordinate(900) << Coordinate(100) << one << QPoint(900, 100);
        // Only 14 px would show, so the right edge is moved to the screen's: 1024 − 400 = 624.
        QTest::newRow("a sliver on screen is pulled in")
            << Coordinate(1010) << Coordinate(100) << one << QPoint(1024 - 400, 100);
        QTest::newRow("beyond the right edge")
            << Coordinate(3000) << Coordinate(100) << one << QPoint(1024 - 400, 100);
        QTest::newRow("below the bottom")
            << Coordinate(100) << Coordinate(5000) << one << QPoint(100, 768 - 150);
        QTest::newRow("beyond both")
            << Coordinate(5000) << Coordinate(5000) << one << QPoint(1024 - 400, 768 - 150);
        QTest::newRow("on the screen to the left stays")
            << Coordinate(-900) << Coordinate(300) << two << QPoint(-900, 300);
        // The left screen is nearest, so the left edge is clamped to its edge at −1280.
        QTest::newRow("left of the left screen goes to it")
            << Coordinate(-5000) << Coordinate(300) << two << QPoint(-1280, 300);
        // With no areas to place on, the given position is returned unchanged.
        QTest::newRow("no screens: as given")
            << Coordinate(5000) << Coordinate(5000) << Areas{} << QPoint(5000, 5000);
        // The window cannot fit, so it goes to the area's top-left corner.
        QTest::newRow("screen smaller than the window: its corner")
            << Coordinate(700) << Coordinate(700) << Areas{QRect(0, 0, 320, 100)} << QPoint(0, 0);
    }
    void place() {
        QFETCH(Coordinate, left);
        QFETCH(Coordinate, top);
        QFETCH(Areas, areas);
        QFETCH(QPoint, placed);
        QCOMPARE(ScreenPlacement::place(left, top, QSize(400, 150), areas), placed);
    }
};

QTEST_APPLESS_MAIN(ScreenPlacementTest)
#include "tst_screenplacement.moc"
