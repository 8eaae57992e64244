#include "network/ratewindow.h"

#include <QtTest>

using Samples = QList<QPair<qint64, qint64>>; // (time, total)

class TestRateWindow : public QObject
{
    Q_OBJECT

private slots:
    void rate_data();
    void rate();
};

void TestRateWindow::rate_data()
{
    QTest::addColumn<qint64>("stepMs");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<qint64>("bytesPerSecond"); // at the last sample
    QTest::addColumn<qint64>("floor");
    QTest::addColumn<bool>("below");

    QTest::newRow("steady") << qint64(0) << Samples { { 0, 0 }, { 1000, 1000 }, { 2000, 2000 } }
                            << qint64(1000) << qint64(1000) << false;
    // Only the last window counts: a fast start does not hide a stall.
    QTest::newRow("stalled after a fast start")
        << qint64(0) << Samples { { 0, 0 }, { 1000, 90000 }, { 4000, 90000 }, { 5000, 90000 } }
        << qint64(0) << qint64(1) << true;
    QTest::newRow("no span yet") << qint64(0) << Samples { { 0, 0 } } << qint64(0) << qint64(1)
                                 << false;
    // With a step, samples closer together are not kept: the base stays the older one.
    QTest::newRow("samples within a step")
        << qint64(500) << Samples { { 0, 0 }, { 100, 5000 }, { 1000, 5000 } } << qint64(5000)
        << qint64(6000) << true;
}

void TestRateWindow::rate()
{
    QFETCH(qint64, stepMs);
    QFETCH(Samples, samples);
    QFETCH(qint64, bytesPerSecond);
    QFETCH(qint64, floor);
    QFETCH(bool, below);

    RateWindow window(3000, stepMs);
    for (const auto &sample : samples)
        window.add(sample.first, sample.second);
    const auto last = samples.constLast();
    QCOMPARE(window.bytesPerSecond(last.first, last.second), bytesPerSecond);
    QCOMPARE(window.below(last.first, last.second, floor), below);
}

QTEST_GUILESS_MAIN(TestRateWindow)
#include "tst_ratewindow.moc"
