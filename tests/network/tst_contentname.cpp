// Which content names a folder may hold: every name a Windows installation can store as it
// is, nothing that leaves the folder or meets the engine's own entries.

#include "network/contentname.h"

#include <QUrl>
#include <QtTest>

// Table-driven checks of ContentName::isSafe and ContentName::of, with no state shared between
// rows.
class TestContentName : public QObject
{
    Q_OBJECT

private slots:
    void isSafe_data();
    void isSafe();
    void nameOfUrl_data();
    void nameOfUrl();
};

void TestContentName::isSafe_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");

    // Non-ASCII letters and a leading dot are accepted.
    QTest::newRow("plain") << QStringLiteral("clip 1.mp4") << true;
    QTest::newRow("accents") << QStringLiteral("Canción ñandú.mp4") << true;
    QTest::newRow("leading dot") << QStringLiteral(".oculto.mp4") << true;
    // Device names count only as the whole part before the first dot, and COM takes a single
    // digit: CONSOLA, COM10 and a.CON pass, while con.mp4, Nul.tar.gz and COM1 are refused.
    QTest::newRow("device name inside a word") << QStringLiteral("CONSOLA.mp4") << true;
    QTest::newRow("COM10 is no device") << QStringLiteral("COM10.mp4") << true;
    QTest::newRow("device name after the first dot") << QStringLiteral("a.CON") << true;

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("dot") << QStringLiteral(".") << false;
    QTest::newRow("dot dot") << QStringLiteral("..") << false;
    QTest::newRow("slash") << QStringLiteral("../x.mp4") << false;
    QTest::newRow("backslash") << QStringLiteral("..\\x.mp4") << false;
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral(".mp4") << false;
    QTest::newRow("control character") << QStringLiteral("a\x01.mp4") << false;
    QTest::newRow("tab") << QStringLiteral("a\t.mp4") << false;
    QTest::newRow("colon (a stream on NTFS)") << QStringLiteral("a.mp4:oculto") << false;
    // A colon is refused anywhere in the name, whether it would name a drive or a stream.
    QTest::newRow("drive") << QStringLiteral("C:x.mp4") << false;
    for (const char *c : { "<", ">", "\"", "|", "?", "*" })
        QTest::newRow(qPrintable(QStringLiteral("reserved %1").arg(QLatin1String(c))))
            << QStringLiteral("a%1b.mp4").arg(QLatin1String(c)) << false;
    // Windows drops a trailing dot or space when it stores a name, so such a name could not be
    // stored as it is.
    QTest::newRow("trailing dot") << QStringLiteral("a.mp4.") << false;
    QTest::newRow("trailing space") << QStringLiteral("a.mp4 ") << false;
    QTest::newRow("CON") << QStringLiteral("CON") << false;
    QTest::newRow("con with extension") << QStringLiteral("con.mp4") << false;
    QTest::newRow("Nul with two extensions") << QStringLiteral("Nul.tar.gz") << false;
    // Spaces between the device name and the dot still make it a device name.
    QTest::newRow("AUX before a space") << QStringLiteral("AUX .mp4") << false;
    QTest::newRow("PRN") << QStringLiteral("prn.txt") << false;
    QTest::newRow("COM1") << QStringLiteral("COM1.mp4") << false;
    QTest::newRow("LPT9") << QStringLiteral("lpt9") << false;
    // A superscript digit after COM counts like a plain one.
    QTest::newRow("COM superscript") << QStringLiteral("COM\u00b9.mp4") << false;
    // .partial is the entry that tst_downloader removes from listings as the place where partial
    // files are kept; it is refused in any letter case.
    QTest::newRow("partial folder") << QStringLiteral(".partial") << false;
    QTest::newRow("partial folder in capitals") << QStringLiteral(".PARTIAL") << false;
}

void TestContentName::isSafe()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QCOMPARE(ContentName::isSafe(name), safe);
}

void TestContentName::nameOfUrl_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QByteArray("https://h/c/clip.mp4") << QStringLiteral("clip.mp4");
    QTest::newRow("encoded") << QByteArray("https://h/c/canci%C3%B3n%201.mp4")
                             << QStringLiteral("canción 1.mp4");
    // Decoded alone, an encoded separator stays in the name, where isSafe refuses it.
    QTest::newRow("encoded slash")
        << QByteArray("https://h/c/..%2Fx.mp4") << QStringLiteral("../x.mp4");
}

void TestContentName::nameOfUrl()
{
    QFETCH(QByteArray, url);
    QFETCH(QString, name);
    // fromEncoded keeps the percent escapes, so the decoding checked here is done by
    // ContentName::of, which returns the last path segment.
    QCOMPARE(ContentName::of(QUrl::fromEncoded(url)), name);
}

QTEST_GUILESS_MAIN(TestContentName)
#include "tst_contentname.moc"
