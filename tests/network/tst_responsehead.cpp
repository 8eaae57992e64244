/*
 * Drives ResponseHead, a parser of HTTP response header lines, through table-driven cases. Lines
 * are fed one at a time with CR LF appended, and the tests then check the fields captured, the
 * kind read() returns for each line, the validator chosen for resuming, whether a kept validator
 * still matches, the identity check on content encodings, and the static Content-Range and
 * Retry-After parsers.
 */
#include "network/responsehead.h"

#include <QtTest>

// Lets the Line enum sit in a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(ResponseHead::Line)

namespace {

// The head after lines, as libcurl hands them over (each with its CR LF).
ResponseHead readAll(const QList<QByteArray> &lines)
{
    // One head takes every line in turn, so a later status line, such as the one after a redirect,
    // reaches the same object; the line kind read() returns is ignored here.
    ResponseHead head;
    for (const QByteArray &line : lines) {
        const QByteArray sent = line + "\r\n";
        head.read(sent.constData(), size_t(sent.size()));
    }
    return head;
}

} // namespace

class TestResponseHead : public QObject
{
    Q_OBJECT

private slots:
    void readsFields_data();
    void readsFields();
    void lineKinds_data();
    void lineKinds();
    void resumeValidator_data();
    void resumeValidator();
    void showsValidator_data();
    void showsValidator();
    void contentEncoding_data();
    void contentEncoding();
    void contentRange_data();
    void contentRange();
    void retryAfter_data();
    void retryAfter();
};

void TestResponseHead::readsFields_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("contentLength");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("contentRange");

    // Header names are matched in any letter case (lower-case content-length, mixed-case
    // Last-Modified), and a field that never appears leaves an empty array.
    QTest::newRow("a whole file")
        << QList<QByteArray> { "HTTP/2 200", "content-length: 1024", "etag: \"abc\"",
                               "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT" }
        << 200 << qint64(1024) << QByteArray("\"abc\"")
        << QByteArray("Tue, 01 Dec 2026 10:00:00 GMT") << QByteArray();
    // Content-Length needs no space after the colon, and Content-Range is kept verbatim as text;
    // only parseContentRange interprets it.
    QTest::newRow("a range") << QList<QByteArray> { "HTTP/1.1 206 Partial Content",
                                                    "Content-Range: bytes 10-19/20",
                                                    "Content-Length:10" }
                             << 206 << qint64(10) << QByteArray() << QByteArray()
                             << QByteArray("bytes 10-19/20");
    // A redirect's headers are not the file's.
    QTest::newRow("after a redirect")
        << QList<QByteArray> { "HTTP/1.1 302 Found", "ETag: \"old\"",    "Content-Length: 5", "",
                               "HTTP/1.1 200 OK",    "Content-Length: 7" }
        << 200 << qint64(7) << QByteArray() << QByteArray() << QByteArray();
    // A length that is not a non-negative number reads as -1 instead of rejecting the whole head.
    QTest::newRow("length not a number")
        << QList<QByteArray> { "HTTP/1.1 200 OK", "Content-Length: many" } << 200 << qint64(-1)
        << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("negative length")
        << QList<QByteArray> { "HTTP/1.1 200 OK", "Content-Length: -5" } << 200 << qint64(-1)
        << QByteArray() << QByteArray() << QByteArray();
}

void TestResponseHead::readsFields()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, status);
    QFETCH(qint64, contentLength);
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, contentRange);

    const ResponseHead head = readAll(lines);
    QCOMPARE(head.status, status);
    QCOMPARE(head.contentLength, contentLength);
    QCOMPARE(head.etag, etag);
    QCOMPARE(head.lastModified, lastModified);
    QCOMPARE(head.contentRange, contentRange);
}

void TestResponseHead::lineKinds_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<ResponseHead::Line>("kind");

    // Each line is classed on its own: a status line, a field, or a bare CR LF for the end; a line
    // without a colon still counts as a field rather than being rejected.
    QTest::newRow("status") << QByteArray("HTTP/2 200\r\n") << ResponseHead::Line::Status;
    QTest::newRow("field") << QByteArray("ETag: \"a\"\r\n") << ResponseHead::Line::Field;
    QTest::newRow("end of the head") << QByteArray("\r\n") << ResponseHead::Line::End;
    QTest::newRow("no colon") << QByteArray("garbage\r\n") << ResponseHead::Line::Field;
}

void TestResponseHead::lineKinds()
{
    QFETCH(QByteArray, line);
    QFETCH(ResponseHead::Line, kind);

    ResponseHead head;
    QCOMPARE(head.read(line.constData(), size_t(line.size())), kind);
}

void TestResponseHead::resumeValidator_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("validator");

    // A strong ETag is used as it stands; only when the tag is weak or absent does Last-Modified
    // become the validator.
    const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";
    QTest::newRow("strong tag") << QByteArray("\"v1\"") << date << QByteArray("\"v1\"");
    // A weak tag cannot ask for a range (If-Range compares strongly): the date can.
    QTest::newRow("weak tag: by date") << QByteArray("W/\"v1\"") << date << date;
    // With a weak tag and no date there is nothing usable, so the result is empty rather than the
    // weak tag.
    QTest::newRow("weak tag, no date") << QByteArray("W/\"v1\"") << QByteArray() << QByteArray();
    QTest::newRow("date only") << QByteArray() << date << date;
    QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray();
}

void TestResponseHead::resumeValidator()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, validator);

    ResponseHead head;
    head.etag = etag;
    head.lastModified = lastModified;
    QCOMPARE(head.resumeValidator(), validator);
}

void TestResponseHead::showsValidator_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("validator"); // of the bytes kept
    QTest::addColumn<bool>("shows");

    const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";
    // shows() asks whether this response still carries the validator saved with the kept bytes: an
    // equal strong tag or an equal date matches, and a changed or vanished one does not.
    QTest::newRow("same tag") << QByteArray("\"v1\"") << date << QByteArray("\"v1\"") << true;
    QTest::newRow("other tag") << QByteArray("\"v2\"") << date << QByteArray("\"v1\"") << false;
    QTest::newRow("tag gone") << QByteArray() << date << QByteArray("\"v1\"") << false;
    QTest::newRow("same date") << QByteArray("W/\"v1\"") << date << date << true;
    // The weak tag is still present, but the date that was saved is gone, so nothing matches.
    QTest::newRow("date gone") << QByteArray("W/\"v1\"") << QByteArray() << date << false;
    // An empty saved validator never matches, even against empty fields.
    QTest::newRow("nothing kept") << QByteArray() << QByteArray() << QByteArray() << false;
}

void TestResponseHead::showsValidator()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, validator);
    QFETCH(bool, shows);

    ResponseHead head;
    head.etag = etag;
    head.lastModified = lastModified;
    QCOMPARE(head.shows(validator), shows);
}

void TestResponseHead::contentEncoding_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("identity");

    // No Content-Encoding header at all counts as identity, and so does an explicit identity in
    // any letter case.
    QTest::newRow("none") << QList<QByteArray> { "HTTP/1.1 200 OK" } << true;
    QTest::newRow("identity") << QList<QByteArray> { "HTTP/1.1 200 OK",
                                                     "Content-Encoding: Identity" }
                              << true;
    QTest::newRow("gzip") << QList<QByteArray> { "HTTP/1.1 200 OK", "Content-Encoding: gzip" }
                          << false;
    // Any coding other than identity makes the body not identity, whether it follows identity in
    // one header or comes in a second header.
    QTest::newRow("identity, then br")
        << QList<QByteArray> { "HTTP/1.1 200 OK", "Content-Encoding: identity, br" } << false;
    QTest::newRow("in two headers")
        << QList<QByteArray> { "HTTP/1.1 200 OK", "Content-Encoding: identity",
                               "Content-Encoding: gzip" }
        << false;
}

void TestResponseHead::contentEncoding()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, identity);

    QCOMPARE(readAll(lines).isIdentity(), identity);
}

void TestResponseHead::contentRange_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("total");

    // A valid range needs the bytes unit, a first byte no greater than the last, and a numeric
    // total or *, which yields a total of -1.
    QTest::newRow("whole form") << QByteArray("bytes 100-199/200") << true << qint64(100)
                                << qint64(199) << qint64(200);
    QTest::newRow("length unknown")
        << QByteArray("bytes 0-9/*") << true << qint64(0) << qint64(9) << qint64(-1);
    // The unsatisfied form gives no range at all, just as reversed bounds, another unit or a
    // non-numeric total do.
    QTest::newRow("unsatisfied") << QByteArray("bytes */200") << false << qint64(0) << qint64(0)
                                 << qint64(0);
    QTest::newRow("last before first")
        << QByteArray("bytes 9-0/10") << false << qint64(0) << qint64(0) << qint64(0);
    QTest::newRow("other unit") << QByteArray("items 0-9/10") << false << qint64(0) << qint64(0)
                                << qint64(0);
    QTest::newRow("total not a number")
        << QByteArray("bytes 0-9/ten") << false << qint64(0) << qint64(0) << qint64(0);
}

void TestResponseHead::contentRange()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    QFETCH(qint64, first);
    QFETCH(qint64, last);
    QFETCH(qint64, total);

    const std::optional<ContentRange> range = ResponseHead::parseContentRange(value);
    QCOMPARE(range.has_value(), valid);
    if (range) {
        QCOMPARE(range->first, first);
        QCOMPARE(range->last, last);
        QCOMPARE(range->total, total);
    }
}

void TestResponseHead::retryAfter_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("ms");

    // Results are in milliseconds, with -1 when nothing usable was given.
    QTest::newRow("absent") << QByteArray() << qint64(-1);
    QTest::newRow("seconds") << QByteArray("3") << qint64(3000);
    // Negative seconds count as unusable (-1), not as a zero pause.
    QTest::newRow("negative") << QByteArray("-3") << qint64(-1);
    // Capped, so that a huge number cannot overflow the pause.
    QTest::newRow("beyond the cap") << QByteArray("99999999999") << qint64(61000);
    // An HTTP date is measured against the fixed now of 10:00:00 UTC: 30 seconds ahead gives
    // 30000, and an hour earlier gives 0 rather than a negative pause.
    QTest::newRow("date ahead") << QByteArray("Tue, 01 Dec 2026 10:00:30 GMT") << qint64(30000);
    QTest::newRow("date past") << QByteArray("Tue, 01 Dec 2026 09:00:00 GMT") << qint64(0);
    QTest::newRow("unreadable") << QByteArray("soon") << qint64(-1);
}

void TestResponseHead::retryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, ms);

    // A fixed clock, on the same day as the date rows, keeps those cases independent of when the
    // test runs.
    const QDateTime now(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    QCOMPARE(ResponseHead::retryAfterMs(value, now, 60000), ms);
}

QTEST_GUILESS_MAIN(TestResponseHead)
#include "tst_responsehead.moc"
