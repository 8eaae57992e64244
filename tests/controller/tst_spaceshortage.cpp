// What the window asks to free when files do not fit: the whole run's need, not one file's.

#include "controller/spaceshortage.h"

#include <QtTest>

namespace {

constexpr qint64 mib = 1024 * 1024;
constexpr qint64 margin = 64 * mib;

// One file that did not fit: (announced, needed).
using Files = QList<QPair<qint64, qint64>>;

} // namespace

class TestSpaceShortage : public QObject
{
    Q_OBJECT

private slots:
    void bytesToFree_data();
    void bytesToFree();
};

void TestSpaceShortage::bytesToFree_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<qint64>("free"); // -1: unknown
    QTest::addColumn<int>("megabytes");
    QTest::addColumn<bool>("sizesUnknown");

    QTest::newRow("none") << Files {} << 100 * mib << 0 << false;
    QTest::newRow("one file") << Files { { 40 * mib, 4 * mib } } << 100 * mib << 4 << false;
    // Three 40 MiB files on a disk with 100 MiB free: all of them and the margin.
    QTest::newRow("three files") << Files {
        { 40 * mib, 4 * mib }, { 40 * mib, 4 * mib }, { 40 * mib, 4 * mib }
    } << 100 * mib << 84 << false;
    QTest::newRow("partly fetched")
        << Files { { 10 * mib, 1 * mib }, { 20 * mib, 2 * mib } } << 50 * mib << 44 << false;
    QTest::newRow("rounded up") << Files { { mib + 1, 1 } } << margin << 2 << false;
    // A length never announced: what is known, as a floor.
    QTest::newRow("a size unknown")
        << Files { { 40 * mib, 4 * mib }, { -1, 70 * mib } } << 100 * mib << 70 << true;
    // With the free space unknown only the engine's own figure is sure.
    QTest::newRow("free space unknown")
        << Files { { 40 * mib, 5 * mib }, { 40 * mib, 23 * mib } } << qint64(-1) << 23 << false;
    QTest::newRow("freed meanwhile") << Files { { 10 * mib, 3 * mib } } << 500 * mib << 3 << false;
}

void TestSpaceShortage::bytesToFree()
{
    QFETCH(Files, files);
    QFETCH(qint64, free);
    QFETCH(int, megabytes);
    QFETCH(bool, sizesUnknown);

    SpaceShortage shortage;
    for (const auto &file : qAsConst(files))
        shortage.add(file.first, file.second);
    QCOMPARE(shortage.files(), files.size());
    QCOMPARE(shortage.megabytesToFree(free, margin), megabytes);
    QCOMPARE(shortage.sizesUnknown(), sizesUnknown);
}

QTEST_GUILESS_MAIN(TestSpaceShortage)
#include "tst_spaceshortage.moc"
