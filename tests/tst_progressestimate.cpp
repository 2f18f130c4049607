// The tick's arithmetic: whole percent and whole minutes left.
#include "backup/ProgressEstimate.h"

#include <QTest>

class ProgressEstimateTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives source bytes, image bytes written and seconds elapsed, and expects whole
    // percent and whole minutes left, both truncated. The time left scales the elapsed time by the
    // bytes still to write. For example, 400, 100, 120 gives 25 %, and 120 × 300 / 100 = 360 s,
    // which is 6 min.
    void estimate_data() {
        QTest::addColumn<double>("sourceSize");
        QTest::addColumn<double>("written");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<qint64>("percent");
        QTest::addColumn<qint64>("minutes"); // -1: "Calculating remaining time..."

        QTest::newRow("a quarter after two minutes") << 400.0 << 100.0 << 120.0 << 25ll << 6ll;
        // 29.0 / 100 is just under 0.29 in double, so multiplying that quotient by 100 gives
        // slightly less than 29, which truncates to 28.
        QTest::newRow("quotient first: 29 of 100") << 100.0 << 29.0 << 60.0 << 28ll << 2ll;
        // 59 s left is under one whole minute, so no estimate is given rather than "0 min".
        QTest::newRow("below one minute") << 200.0 << 100.0 << 59.0 << 50ll << -1ll;
        QTest::newRow("exactly one minute") << 200.0 << 100.0 << 60.0 << 50ll << 1ll;
        QTest::newRow("1439.9 minutes") << 200.0 << 100.0 << 1439.9 * 60 << 50ll << 1439ll;
        // At 1440 minutes, a full day, the estimate gives way to no estimate; just below, it still
        // truncates to 1439.
        QTest::newRow("1440 minutes") << 200.0 << 100.0 << 1440.0 * 60 << 50ll << -1ll;
        QTest::newRow("empty image file") << 400.0 << 0.0 << 120.0 << 0ll << -1ll;
        QTest::newRow("empty image at once") << 400.0 << 0.0 << 0.0 << 0ll << -1ll;
        QTest::newRow("image larger than source") << 100.0 << 150.0 << 120.0 << 150ll << -1ll;
        QTest::newRow("image as large as source") << 100.0 << 100.0 << 120.0 << 100ll << -1ll;
        QTest::newRow("empty source, image begun") << 0.0 << 32768.0 << 120.0 << 100ll << -1ll;
        QTest::newRow("empty source, empty image") << 0.0 << 0.0 << 120.0 << 0ll << -1ll;
        QTest::newRow("terabytes") << 4e12 << 1e12 << 3600.0 << 25ll << 180ll;
        // A ratio far past the 64-bit range gives the largest qint64 as the percent.
        QTest::newRow("beyond 64 bits")
            << 1.0 << 1e300 << 10.0 << std::numeric_limits<qint64>::max() << -1ll;
    }

    void estimate() {
        QFETCH(double, sourceSize);
        QFETCH(double, written);
        QFETCH(double, elapsed);
        QFETCH(qint64, percent);
        QFETCH(qint64, minutes);
        const ProgressEstimate estimate = ProgressEstimate::of(sourceSize, written, elapsed);
        QCOMPARE(estimate.percent, percent);
        // value_or(-1) maps "no estimate" onto the -1 column.
        QCOMPARE(estimate.remainingMinutes.value_or(-1), minutes);
    }
};

QTEST_APPLESS_MAIN(ProgressEstimateTest)
#include "tst_progressestimate.moc"
