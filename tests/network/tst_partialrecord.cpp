/*
 * Checks that rewriting a resume record either lands whole or leaves the earlier record readable,
 * with no other file left beside it. Each row writes a record of length 1000, rewrites it as 2000
 * (under a FileSizeLimit unless sizeLimit is -1), then reads it back and lists the folder.
 */
#include "common/testfiles.h"
#include "network/partialrecord.h"

#include <QTemporaryDir>
#include <QtTest>

class TestPartialRecord : public QObject
{
    Q_OBJECT

private slots:
    void replacedOnlyWhole_data();
    void replacedOnlyWhole();
};

void TestPartialRecord::replacedOnlyWhole_data()
{
    QTest::addColumn<qint64>("sizeLimit"); // of files written; -1: none
    QTest::addColumn<qint64>("length"); // the record standing afterwards confirms

    QTest::newRow("written") << qint64(-1) << qint64(2000);
    // The new record cannot reach the disk: the one before stays, still true of its bytes.
    QTest::newRow("flush fails") << qint64(16) << qint64(1000);
}

void TestPartialRecord::replacedOnlyWhole()
{
    QFETCH(qint64, sizeLimit);
    QFETCH(qint64, length);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a.resume"));
    PartialRecord record;
    record.url = QUrl(QStringLiteral("https://example.org/c/a.mp4"));
    record.validator = "\"v1\"";
    record.length = 1000;
    record.boot = "boot";
    QVERIFY(record.write(path));

    record.length = 2000;
    bool written = false;
    {
        // The limit is scoped to this block, so the read-back below runs without it; where no
        // limit can be applied, the row is skipped rather than passing for the wrong reason.
        FileSizeLimit limit;
        if (sizeLimit >= 0) {
            limit.apply(sizeLimit);
            if (!limit.applied)
                QSKIP("needs a file size limit");
        }
        written = record.write(path);
    }
    QCOMPARE(written, sizeLimit < 0);
    const std::optional<PartialRecord> standing = PartialRecord::read(path);
    QVERIFY(standing.has_value());
    QCOMPARE(standing->length, length);
    // Hidden files are listed too, so even a failed write may leave no second file beside the
    // record.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("a.resume") });
}

QTEST_GUILESS_MAIN(TestPartialRecord)
#include "tst_partialrecord.moc"
