// The support log: what reaches the file, what never does, and its size bound.
#include "app/supportlog.h"
#include "common/testfiles.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The category name "zalvo.test" appears in the lines the tests expect, such as "warning
// zalvo.test: ...", so renaming it changes every expected line.
Q_LOGGING_CATEGORY(lcTest, "zalvo.test")

class TestSupportLog : public QObject
{
    Q_OBJECT

private slots:
    void scrub_data();
    void scrub();
    void messagesReachTheFile();
    void sizeStaysBounded();
    void handlerRestoredAfterwards();
    void nothingPlantedIsWrittenThrough_data();
    void nothingPlantedIsWrittenThrough();
};

// Each row pairs a raw message with what SupportLog::scrub must return. A query after an address
// or path becomes "<hidden>", and pass= and _key= values are masked on their own. A lone question
// mark or an address without a query comes through unchanged.
void TestSupportLog::scrub_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("logged");

    QTest::newRow("check-access address")
        << QStringLiteral("GET "
                          "https://m.example/amember/api/check-access/"
                          "by-login-pass?_key=K&login=dj&pass=s3cr%20to failed")
        << QStringLiteral(
               "GET https://m.example/amember/api/check-access/by-login-pass?<hidden> failed");
    QTest::newRow("path with query") << QStringLiteral("\"/api/users?login=dj&pass=x\" status 500")
                                     << QStringLiteral("\"/api/users?<hidden>\" status 500");
    QTest::newRow("password field alone") << QStringLiteral("body login=dj&pass=secreto&x=1")
                                          << QStringLiteral("body login=dj&pass=<hidden>&x=1");
    QTest::newRow("api key alone")
        << QStringLiteral("_key=Rk7v") << QStringLiteral("_key=<hidden>");
    QTest::newRow("a question stays")
        << QStringLiteral("¿listo? sí") << QStringLiteral("¿listo? sí");
    QTest::newRow("plain address stays")
        << QStringLiteral("https://c.example/zalvo-full/actualizacion/version.txt")
        << QStringLiteral("https://c.example/zalvo-full/actualizacion/version.txt");
}

void TestSupportLog::scrub()
{
    QFETCH(QString, message);
    QFETCH(QString, logged);
    QCOMPARE(SupportLog::scrub(message), logged);
}

void TestSupportLog::messagesReachTheFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zalvo.log"));
    {
        SupportLog log(path);
        QVERIFY(log.isOpen());
        // The file must show the address's query as "<hidden>" and must never contain "secreto".
        // Streamed messages are therefore masked too, not only strings passed to scrub() directly.
        qCWarning(lcTest) << "cannot write" << QStringLiteral("https://h/x?pass=secreto");
        // From another thread too, as the worker's messages come.
        QThread *thread = QThread::create([] { qCInfo(lcTest) << "from the worker"; });
        thread->start();
        // Waiting here, inside the block, means the worker's line is handed over before the log is
        // destroyed at the closing brace.
        QVERIFY(thread->wait(5000));
        delete thread;
    }
    const QByteArray content = readFile(path);
    QVERIFY2(content.contains("warning zalvo.test: cannot write \"https://h/x?<hidden>\""),
             content.constData());
    QVERIFY(content.contains("info zalvo.test: from the worker"));
    QVERIFY(!content.contains("secreto"));
}

// Bounded by size: the current file and one older one, each under the limit plus a line.
void TestSupportLog::sizeStaysBounded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zalvo.log"));
    // Each run writes 500 lines of over 200 characters, roughly 100 KiB, far past the 16 KiB
    // limit. The file rotates many times, yet only zalvo.log and zalvo.log.1 may remain.
    const qint64 limit = 16 * 1024;
    const QString line = QString(200, QLatin1Char('x'));
    for (int run = 0; run < 2; ++run) { // a second start appends to what the first left
        SupportLog log(path, limit);
        for (int i = 0; i < 500; ++i)
            qCInfo(lcTest).noquote() << i << line;
    }
    const qint64 current = QFileInfo(path).size();
    const qint64 older = QFileInfo(path + QStringLiteral(".1")).size();
    QVERIFY(current > 0);
    QVERIFY(current < limit);
    // The older file reaches the limit and stays below the limit plus 300. Rotation happens only
    // once a line has pushed the file past the limit, and 300 leaves room for one 200-character
    // line with its prefix.
    QVERIFY(older >= limit && older < limit + 300);
    QVERIFY(!QFile::exists(path + QStringLiteral(".2")));
    // The newest lines are kept.
    QVERIFY(readFile(path).contains("499 xxx"));
}

void TestSupportLog::handlerRestoredAfterwards()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zalvo.log"));
    {
        SupportLog log(path);
    }
    // Once the SupportLog is destroyed, messages go to the handler it replaced, so nothing more
    // reaches the file.
    qCWarning(lcTest) << "after the log";
    QVERIFY(!readFile(path).contains("after the log"));
}

void TestSupportLog::nothingPlantedIsWrittenThrough_data()
{
    QTest::addColumn<QString>("planted"); // what stands at the log's path, or its older file's
    QTest::addColumn<bool>("opens");
    QTest::newRow("link to a file") << QStringLiteral("link") << false;
    QTest::newRow("link to nothing") << QStringLiteral("dangling link") << false;
    QTest::newRow("FIFO") << QStringLiteral("fifo") << false;
    // Only this row opens, because the link sits at the ".1" path while the current path is free.
    // The checks afterwards still require the link's target to be unchanged.
    QTest::newRow("link at the older file") << QStringLiteral("older link") << true;
}

void TestSupportLog::nothingPlantedIsWrittenThrough()
{
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts on Windows, and there are no FIFOs to plant");
#else
    QFETCH(QString, planted);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zalvo.log"));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    const QByteArray victimContent("someone else's file\n");
    QVERIFY(writeFile(victim, victimContent));
    if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(victim, path));
    else if (planted == QLatin1String("dangling link"))
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("new.txt")), path));
    else if (planted == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(victim, path + QStringLiteral(".1")));
    // Rows that cannot open expect this warning. QTest fails the test if an announced message
    // never arrives.
    if (!opens)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(QStringLiteral("^cannot open the support log .* without it$")));

    // On its own thread, so that a start held up by the FIFO shows as a failure here.
    bool open = false;
    QThread *thread = QThread::create([&] {
        // A 4096-byte limit with 40 lines of over 100 characters forces rotation. This way the
        // older-file row reaches the link planted at ".1".
        SupportLog log(path, 4096);
        open = log.isOpen();
        for (int i = 0; i < 40; ++i)
            qCInfo(lcTest) << "line" << i << QString(100, QLatin1Char('x'));
    });
    thread->start();
    const bool ended = thread->wait(5000);
    // A log that blocked opening the FIFO is still inside open() after five seconds. The test must
    // unblock it before it can delete the thread.
    if (!ended) {
        // A reader lets the blocked open go on.
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        thread->wait();
        ::close(reader);
    }
    delete thread;
    QVERIFY2(ended, "the log's open waited");
    QCOMPARE(open, opens);
    QCOMPARE(readFile(victim), victimContent);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("new.txt"))));
    // Only a row that opens may leave a regular file at the path. Refusing rows must leave the
    // planted link or FIFO in place.
    QCOMPARE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink(), opens);
#endif
}

QTEST_GUILESS_MAIN(TestSupportLog)
#include "tst_supportlog.moc"
