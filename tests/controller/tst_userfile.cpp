// The saved user file: format, round trips and the damaged cases, on real files.

#include "controller/maincontroller.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestUserFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineLength_data();
    void lineLength();
    void roundTrip_data();
    void roundTrip();
    void savingTwiceLeavesTwoLines();
    void fileIsPrivate();
    void windowsLineEndsReadTheSame();
    void singleLineLeavesPassword();
    void unreadableFileAsksForLogin();
    void otherIvGivesOtherBytes();

private:
    QByteArray fileContent() const;
    void writeFile(const QByteArray &content);

    std::unique_ptr<QTemporaryDir> root;
    QString previousDir;
};

void TestUserFile::init()
{
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root->path()));
}

void TestUserFile::cleanup()
{
    QDir::setCurrent(previousDir);
    root.reset();
}

QByteArray TestUserFile::fileContent() const
{
    QFile file(QStringLiteral("data/userData.dat"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUserFile::writeFile(const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QFile file(QStringLiteral("data/userData.dat"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void TestUserFile::lineLength_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("digits");
    QTest::newRow("15 bytes") << QStringLiteral("abcdefghijklmno") << 32;
    QTest::newRow("16 bytes") << QStringLiteral("abcdefghijklmnop") << 64;
    QTest::newRow("empty") << QString() << 32;
}

void TestUserFile::lineLength()
{
    QFETCH(QString, name);
    QFETCH(int, digits);
    MainController controller;
    controller.userInfo.insert(QStringLiteral("username"), name);
    controller.userInfo.insert(QStringLiteral("password"), QStringLiteral("x"));
    controller.saveUserFile();

    const QList<QByteArray> lines = fileContent().split('\n');
    QCOMPARE(lines.size(), 3); // two lines, each ended by LF
    QCOMPARE(lines.at(0).size(), digits);
    QCOMPARE(lines.at(0), lines.at(0).toLower());
    QVERIFY(lines.at(2).isEmpty());
}

void TestUserFile::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << QStringLiteral("demo") << QStringLiteral("s3cret & more");
    QTest::newRow("non-ascii") << QStringLiteral("José Ñandú") << QStringLiteral("contraseña€");
    QTest::newRow("block-sized") << QStringLiteral("0123456789abcdef")
                                 << QStringLiteral("0123456789abcdef0123456789abcdef");
}

void TestUserFile::roundTrip()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    {
        // Saved before any saved-user check prepared the vector.
        MainController writer;
        writer.userInfo.insert(QStringLiteral("username"), name);
        writer.userInfo.insert(QStringLiteral("password"), password);
        writer.saveUserFile();
    }
    MainController reader;
    QVERIFY(reader.userFileExists());
    reader.readUserFile();
    QCOMPARE(reader.getUserName(), name);
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(), password);
}

void TestUserFile::savingTwiceLeavesTwoLines()
{
    MainController controller;
    controller.userInfo.insert(QStringLiteral("username"), QStringLiteral("first"));
    controller.userInfo.insert(QStringLiteral("password"), QStringLiteral("one"));
    controller.saveUserFile();
    controller.userInfo.insert(QStringLiteral("username"), QStringLiteral("second"));
    controller.saveUserFile();
    QCOMPARE(fileContent().count('\n'), 2);

    MainController reader;
    reader.readUserFile();
    QCOMPARE(reader.getUserName(), QStringLiteral("second"));
}

void TestUserFile::fileIsPrivate()
{
    MainController controller;
    controller.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
    controller.userInfo.insert(QStringLiteral("password"), QStringLiteral("demo"));
    controller.saveUserFile();
    struct stat info;
    QCOMPARE(::stat("data/userData.dat", &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
}

void TestUserFile::windowsLineEndsReadTheSame()
{
    MainController writer;
    writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
    writer.userInfo.insert(QStringLiteral("password"), QStringLiteral("clave"));
    writer.saveUserFile();
    const QByteArray content = fileContent();
    QFile::remove(QStringLiteral("data/userData.dat"));
    writeFile(QByteArray(content).replace('\n', "\r\n"));

    MainController reader;
    reader.readUserFile();
    QCOMPARE(reader.getUserName(), QStringLiteral("demo"));
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(), QStringLiteral("clave"));
}

void TestUserFile::singleLineLeavesPassword()
{
    MainController writer;
    const QByteArray line = writer.encryptText(QStringLiteral("solo")).toHex();
    writeFile(line + '\n');

    MainController reader;
    reader.userInfo.insert(QStringLiteral("password"), QStringLiteral("null"));
    reader.readUserFile();
    QCOMPARE(reader.getUserName(), QStringLiteral("solo"));
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(), QStringLiteral("null"));
}

void TestUserFile::unreadableFileAsksForLogin()
{
    // Runs as root in CI, so permissions cannot make it unreadable: a folder can.
    QVERIFY(QDir().mkpath(QStringLiteral("data/userData.dat")));
    MainController controller;
    QSignalSpy login(&controller, &MainController::signalLogin);
    controller.userInfo.insert(QStringLiteral("username"), QStringLiteral("null"));
    controller.readUserFile();
    QCOMPARE(login.count(), 1);
    QCOMPARE(controller.getUserName(), QStringLiteral("null"));
}

void TestUserFile::otherIvGivesOtherBytes()
{
    MainController writer;
    writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
    writer.userInfo.insert(QStringLiteral("password"), QStringLiteral("demo"));
    writer.cipherIv = QByteArray(16, '\x01');
    writer.saveUserFile();

    MainController reader;
    reader.readUserFile();
    QVERIFY(reader.getUserName() != QStringLiteral("demo"));
    QVERIFY(reader.userInfo.value(QStringLiteral("password")).toString() != QStringLiteral("demo"));
}

QTEST_GUILESS_MAIN(TestUserFile)
#include "tst_userfile.moc"
