// The saved user file: format, round trips and the damaged cases, on real files.

#include "common/testfiles.h"
#include "controller/maincontroller.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

#include <sys/stat.h>

namespace {

const QString userFile = QStringLiteral("data/userData.dat");

} // namespace

class TestUserFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function, so each test starts in a new Sandbox; a
    // failed QVERIFY here fails that test and skips its body.
    void init();
    // Runs after every test function; resetting here destroys the previous Sandbox before the next
    // init makes a new one.
    void cleanup();

    void lineLength_data();
    void lineLength();
    void roundTrip_data();
    void roundTrip();
    void savingTwiceLeavesTwoLines();
    void fileIsPrivate();
    void windowsLineEndsReadTheSame();
    void damagedFileIsNoSavedUser_data();
    void damagedFileIsNoSavedUser();
    void damagedFileSignsInNobody();
    void unreadableFileIsNoSavedUser();
    void otherIvIsNoSavedUser();
    void plantedLinkIsNotWrittenThrough_data();
    void plantedLinkIsNotWrittenThrough();
    void readsFileOfEarlierBuild();
    void savedAsUtf8OnASpanishWindows();
    void readsFileOfEarlierBuildOnASpanishWindows();

private:
    // Owned by this fixture and set only between init and cleanup.
    std::unique_ptr<Sandbox> sandbox;
};

void TestUserFile::init()
{
    sandbox = std::make_unique<Sandbox>();
    QVERIFY(sandbox->isValid());
}

void TestUserFile::cleanup()
{
    sandbox.reset();
}

// Expected hex length of the first line, which grows in whole 16-byte blocks: a 15-byte name pads
// to one block, 32 digits, and a 16-byte name needs a second block, 32 bytes or 64 digits. An
// empty name still takes one block.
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

    const QList<QByteArray> lines = readFile(userFile).split('\n');
    // Splitting at each LF gives three pieces.
    QCOMPARE(lines.size(), 3); // two lines, each ended by LF
    QCOMPARE(lines.at(0).size(), digits);
    // Comparing with its own lowercase form makes any uppercase hex digit fail.
    QCOMPARE(lines.at(0), lines.at(0).toLower());
    // The trailing LF leaves an empty last piece, so nothing follows the password line.
    QVERIFY(lines.at(2).isEmpty());
}

void TestUserFile::roundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << QStringLiteral("demo") << QStringLiteral("s3cret & more");
    QTest::newRow("non-ascii") << QStringLiteral("José Ñandú") << QStringLiteral("contraseña€");
    // Names and passwords exactly one and two blocks long as ASCII bytes, the case where padding
    // adds a whole block.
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
    // A new controller, made after the writer is destroyed, so only the file carries the values
    // across.
    MainController reader;
    QVERIFY(reader.userFileExists());
    QVERIFY(reader.readUserFile());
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
    // Two LFs mean the second save replaced the first entry instead of appending to it.
    QCOMPARE(readFile(userFile).count('\n'), 2);

    // The result of readUserFile is not checked here; the test only compares the name read back.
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
#ifdef Q_OS_WIN
    QSKIP("a Windows file takes the permissions of its folder, the user's own");
#else
    struct stat info;
    QCOMPARE(::stat("data/userData.dat", &info), 0);
    // Masking with 0777 keeps only the permission bits, so the file type bits do not affect the
    // comparison.
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
#endif
}

void TestUserFile::windowsLineEndsReadTheSame()
{
    MainController writer;
    writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
    writer.userInfo.insert(QStringLiteral("password"), QStringLiteral("clave"));
    writer.saveUserFile();
    const QByteArray content = readFile(userFile);
    QFile::remove(userFile);
    // Rewrites the saved content with every LF replaced by CRLF; the copy is needed because
    // content is const.
    QVERIFY(writeFile(userFile, QByteArray(content).replace('\n', "\r\n")));

    MainController reader;
    QVERIFY(reader.readUserFile());
    QCOMPARE(reader.getUserName(), QStringLiteral("demo"));
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(), QStringLiteral("clave"));
}

void TestUserFile::damagedFileIsNoSavedUser_data()
{
    MainController writer;
    // Real ciphertexts in hex, so each row below damages exactly one part of an otherwise valid
    // file.
    const QByteArray name = writer.encryptText(QStringLiteral("demo")).toHex();
    const QByteArray password = writer.encryptText(QStringLiteral("clave")).toHex();
    // Sixteen bytes whose last one is no valid padding once decrypted.
    QByteArray badPadding;
    // Tries each 16-byte block filled with one byte value, stopping at the first that decryptText
    // turns into a null array.
    for (int fill = 0; fill < 256 && badPadding.isEmpty(); ++fill) {
        const QByteArray candidate(16, char(fill));
        if (writer.decryptText(candidate).isNull())
            badPadding = candidate.toHex();
    }
    // If no fill value gives a null result, the data function fails instead of leaving that row
    // empty.
    QVERIFY(!badPadding.isEmpty());

    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one line") << name + '\n';
    QTest::newRow("three lines") << name + '\n' + password + '\n' + password + '\n';
    QTest::newRow("empty password line") << name + "\n\n";
    // Replaces the first two digits with letters that are not hexadecimal.
    QTest::newRow("not hexadecimal") << name + '\n' + "zz" + password.mid(2) + '\n';
    QTest::newRow("odd digit count") << name + '\n' + password.chopped(1) + '\n';
    // Dropping two digits removes one byte, so the length is no longer a multiple of the 16-byte
    // block.
    QTest::newRow("partial block") << name + '\n' + password.chopped(2) + '\n';
    QTest::newRow("invalid padding") << name + '\n' + badPadding + '\n';
    // Every 'a' is a valid hex digit and 26214400 digits decode to whole blocks (26214400 / 32 =
    // 819200), so only the size can make the reader refuse this line.
    QTest::newRow("25 MB") << name + '\n' + QByteArray(25 * 1024 * 1024, 'a') + '\n';
}

// Anything but what this program writes is no saved user: today's reader must not sign in
// "null"/"null" or send a 25 MB password.
void TestUserFile::damagedFileIsNoSavedUser()
{
    QFETCH(QByteArray, content);
    QVERIFY(writeFile(userFile, content));
    MainController reader;
    QVERIFY(!reader.readUserFile());
    // A refused file must also add neither key to userInfo.
    QVERIFY(!reader.userInfo.contains(QStringLiteral("username")));
    QVERIFY(!reader.userInfo.contains(QStringLiteral("password")));
}

void TestUserFile::damagedFileSignsInNobody()
{
    // Each line decodes to 2 bytes, less than one block, so the file cannot be read.
    QVERIFY(writeFile(userFile, "0123\n4567\n"));
    // Nothing listens there: a request would fail rather than return 3.
    MainController controller(AppConfig::forBases(QStringLiteral("https://127.0.0.1:9"),
                                                  QStringLiteral("https://127.0.0.1:9"),
                                                  QStringLiteral("127.0.0.1")));
    QSignalSpy login(&controller, &MainController::signalLogin);
    QSignalSpy loading(&controller, &MainController::signalOpenLoading);
    // With the file refused, 3 is returned without any request to the unreachable address, no
    // login is signalled and the loading page opens once.
    QCOMPARE(controller.getCheckUserLogged(), 3);
    QCOMPARE(login.count(), 0);
    QCOMPARE(loading.count(), 1);
    QCOMPARE(controller.getUserName(), QString());
}

void TestUserFile::unreadableFileIsNoSavedUser()
{
    // Runs as root in CI, so permissions cannot make it unreadable: a folder can.
    QVERIFY(QDir().mkpath(QStringLiteral("data/userData.dat")));
    MainController controller;
    QSignalSpy login(&controller, &MainController::signalLogin);
    QVERIFY(!controller.readUserFile());
    QCOMPARE(login.count(), 0);
}

void TestUserFile::otherIvIsNoSavedUser()
{
    MainController writer;
    writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
    writer.userInfo.insert(QStringLiteral("password"), QStringLiteral("demo"));
    // A writer with its own IV: the default reader must refuse the result instead of decrypting it
    // into other text.
    writer.cipherIv = QByteArray(16, '\x01');
    writer.saveUserFile();

    MainController reader;
    QVERIFY(!reader.readUserFile());
}

void TestUserFile::plantedLinkIsNotWrittenThrough_data()
{
    QTest::addColumn<QString>("linkPath");
    QTest::newRow("at the file") << QStringLiteral("data/userData.dat");
    QTest::newRow("at its temporary") << QStringLiteral("data/userData.dat.new");
}

void TestUserFile::plantedLinkIsNotWrittenThrough()
{
    QFETCH(QString, linkPath);
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QVERIFY(writeFile(QStringLiteral("victim.txt"), "untouched\n"));
    // Plants a symbolic link pointing at victim.txt at one of the two paths the save touches.
    QVERIFY(QFile::link(sandbox->filePath(QStringLiteral("victim.txt")), linkPath));

    MainController controller;
    controller.userInfo.insert(QStringLiteral("username"), QStringLiteral("demo"));
    controller.userInfo.insert(QStringLiteral("password"), QStringLiteral("secreto"));
    controller.saveUserFile();

    // The save must leave the link target untouched and end as a regular file, with no temporary
    // left behind.
    QCOMPARE(readFile(QStringLiteral("victim.txt")), QByteArray("untouched\n"));
    const QFileInfo saved(userFile);
    QVERIFY(saved.isFile() && !saved.isSymLink());
    QVERIFY(!QFileInfo::exists(QStringLiteral("data/userData.dat.new")));
    MainController reader;
    QVERIFY(reader.readUserFile());
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(),
             QStringLiteral("secreto"));
}

// Written by version 1.52.4 for "demo" / "clave": every later build must still read it.
void TestUserFile::readsFileOfEarlierBuild()
{
    // QFINDTESTDATA returns an empty string when the stored file is not found, so the next check
    // fails early.
    const QString stored = QFINDTESTDATA("data/userData-1.52.4.dat");
    QVERIFY(!stored.isEmpty());
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    // QFile::copy does not overwrite an existing file; the fresh sandbox keeps the destination
    // free.
    QVERIFY(QFile::copy(stored, userFile));
    MainController reader;
    QVERIFY(reader.readUserFile());
    QCOMPARE(reader.getUserName(), QStringLiteral("demo"));
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(), QStringLiteral("clave"));
}

// The local code page of a Spanish Windows (1252), as Qt 5 sees it there. Qt 6 reads the
// local encoding on Linux as UTF-8 whatever it is told: there the Windows suite covers it.
class Windows1252Locale
{
public:
    // Under Qt 5 this saves the current locale codec and sets Windows-1252; under Qt 6 it does
    // nothing, so inEffect decides whether the test runs.
    Windows1252Locale()
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        previous = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
#endif
    }
    // Restores the saved codec so tests after this one see the original locale.
    ~Windows1252Locale()
    {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        QTextCodec::setCodecForLocale(previous);
#endif
    }
    // Copying is deleted so only one object restores the codec, once.
    Windows1252Locale(const Windows1252Locale &) = delete;
    Windows1252Locale &operator=(const Windows1252Locale &) = delete;

    // True only when the local 8-bit decoding maps the byte the code compares to ñ, that is, when
    // the 1252 codec really took effect.
    static bool inEffect()
    {
        return QString::fromLocal8Bit("\xf1") == QStringLiteral("ñ");
    }

private:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec *previous = nullptr;
#endif
};

// Saved in the local code page, "José" with "contraseña ñ" read back as other text at every
// start on a Spanish Windows: the password was refused and the login page came back.
void TestUserFile::savedAsUtf8OnASpanishWindows()
{
    // Made before the check so the destructor restores the codec even when QSKIP returns early.
    const Windows1252Locale spanish;
    if (!Windows1252Locale::inEffect())
        QSKIP("the local code page cannot be set to 1252 here");
    {
        MainController writer;
        writer.userInfo.insert(QStringLiteral("username"), QStringLiteral("José"));
        writer.userInfo.insert(QStringLiteral("password"), QStringLiteral("contraseña ñ"));
        writer.saveUserFile();
    }
    MainController reader;
    QVERIFY(reader.readUserFile());
    QCOMPARE(reader.getUserName(), QStringLiteral("José"));
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(),
             QStringLiteral("contraseña ñ"));
    const QList<QByteArray> lines = readFile(userFile).split('\n');
    // Decrypting the stored password line must give UTF-8 bytes, not the 1252 ones.
    QCOMPARE(reader.decryptText(QByteArray::fromHex(lines.at(1))),
             QStringLiteral("contraseña ñ").toUtf8());
}

// Made as builds up to 1.52.4 wrote it on a Spanish Windows: the same cipher over the 1252
// bytes of "José" and "contraseña ñ". It still signs in.
void TestUserFile::readsFileOfEarlierBuildOnASpanishWindows()
{
    const QString stored = QFINDTESTDATA("data/userData-1252.dat");
    QVERIFY(!stored.isEmpty());
    QVERIFY(QDir().mkpath(QStringLiteral("data")));
    QVERIFY(QFile::copy(stored, userFile));
    const QList<QByteArray> lines = readFile(userFile).split('\n');
    MainController reader;
    // Decrypts the stored line directly, giving the raw 1252 bytes as they were saved.
    const QByteArray password = reader.decryptText(QByteArray::fromHex(lines.at(1)));
    QCOMPARE(password,
             QByteArray("contrase\xf1"
                        "a \xf1"));
    // The fallback as a 1252 system takes it, wherever this runs.
    QCOMPARE(MainController::savedText(password, &QString::fromLatin1),
             QStringLiteral("contraseña ñ"));

    // Set only after the checks above, so those still run where the 1252 codec cannot be set.
    const Windows1252Locale spanish;
    if (!Windows1252Locale::inEffect())
        QSKIP("the local code page cannot be set to 1252 here");
    QVERIFY(reader.readUserFile());
    QCOMPARE(reader.getUserName(), QStringLiteral("José"));
    QCOMPARE(reader.userInfo.value(QStringLiteral("password")).toString(),
             QStringLiteral("contraseña ñ"));
}

// Builds main around a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestUserFile)
#include "tst_userfile.moc"
