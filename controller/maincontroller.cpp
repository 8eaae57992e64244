#include "maincontroller.h"

#include "app/constants.h"
#include "app/platform.h"
#include "crypto/aescipher.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextStream>
#include <QUrl>

Q_LOGGING_CATEGORY(lcController, "zalvo.controller")

namespace {

const QString keyUsername = QStringLiteral("username");
const QString keyPassword = QStringLiteral("password");
const QString keyUserId = QStringLiteral("userId");
const QString keyVersionAmember = QStringLiteral("versionAmember");
const QString keyVersionIonos = QStringLiteral("versionIonos");
const QString initialVersion = QStringLiteral("20010101");

QString userFilePath()
{
    return Constants::dataPath + QLatin1Char('/') + Constants::userDataFile;
}

QByteArray userFileKey()
{
    return QCryptographicHash::hash(Constants::userFileKeySeed.toLocal8Bit(),
                                    QCryptographicHash::Sha256);
}

} // namespace

MainController::MainController(const AppConfig &config, QObject *parent)
    : QObject(parent)
    , networkManager(config)
    , pendingFolders(Constants::downloadFolders)
    , config(config)
{
    connect(&networkManager, SIGNAL(signalUserId(int)), this, SLOT(setInfoUser(int)));
    connect(&launcherProcess, SIGNAL(finished(int)), this, SLOT(finishedSlot(int)));
    connect(&downloader, &Downloader::signalFinishedDownload, this,
            &MainController::finishedDownload);

    // Nothing reads the player's output; keep it from piling up in memory.
    launcherProcess.setStandardOutputFile(QProcess::nullDevice());
    launcherProcess.setStandardErrorFile(QProcess::nullDevice());
    // A player that cannot start reports no end; report one so the launcher comes back.
    connect(&launcherProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(lcController) << "player:" << launcherProcess.errorString();
            emit signalFinishedProcess(-1);
        }
    });

    stallTimer.setSingleShot(true);
    stallTimer.setInterval(config.stallTimeoutMs);
    connect(&stallTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcController) << "transfer stalled, cancelling it";
        downloader.cancelDownload();
    });
    connect(&downloader, &Downloader::updateDownloadProgress, this, [this] {
        if (stallTimer.isActive())
            stallTimer.start();
    });
}

MainController::~MainController() = default;

QString MainController::getVersion() { return Constants::appVersion; }
QString MainController::getBackgroundColor() { return Constants::colorBackground; }
QString MainController::getAccentColor() { return Constants::colorAccent; }
QString MainController::getTextColor() { return Constants::colorText; }

QString MainController::getUserName()
{
    return userInfo.value(keyUsername).toString();
}

// --- Saved user file ---------------------------------------------------------------

void MainController::prepareIv()
{
    static const quint8 ivBytes[16] = { 0x7a, 0x1f, 0xc4, 0x09, 0x5e, 0xb2, 0x33, 0x8d,
                                        0xe6, 0x40, 0x91, 0x2c, 0xd7, 0x68, 0x05, 0xbb };
    if (!cipherIv.isEmpty())
        return;
    for (quint8 byte : ivBytes)
        cipherIv.append(char(byte));
}

QByteArray MainController::encryptText(const QString &text)
{
    prepareIv(); // a login may save the user before any saved-user check ran
    AesCipher cipher(AesCipher::AES_256, AesCipher::CFB, AesCipher::PKCS7);
    return cipher.encode(text.toLocal8Bit(), userFileKey(), cipherIv);
}

QByteArray MainController::decryptText(const QByteArray &cipherText)
{
    prepareIv();
    AesCipher cipher(AesCipher::AES_256, AesCipher::CFB, AesCipher::PKCS7);
    return cipher.removePadding(cipher.decode(cipherText, userFileKey(), cipherIv));
}

bool MainController::userFileExists()
{
    return QFileInfo::exists(userFilePath());
}

void MainController::saveUserFile()
{
    QDir().mkpath(Constants::dataPath);
    if (QFileInfo::exists(userFilePath()))
        QFile::remove(userFilePath());

    // The file holds a password: private to its owner from the moment it exists.
    if (!Platform::createNewFile(userFile, userFilePath(), Platform::Access::Private)) {
        qDebug() << "cannot write the saved user";
        return;
    }
    QTextStream stream(&userFile);
    stream << QString::fromLatin1(encryptText(userInfo.value(keyUsername).toString()).toHex())
           << '\n'
           << QString::fromLatin1(encryptText(userInfo.value(keyPassword).toString()).toHex())
           << '\n';
    stream.flush();
    userFile.close();
}

void MainController::readUserFile()
{
    QFile file(userFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        emit signalLogin();
        return;
    }
    int line = 0;
    while (!file.atEnd()) {
        const QByteArray digits = file.readLine().simplified();
        userInfo.insert(line == 0 ? keyUsername : keyPassword,
                        decryptText(QByteArray::fromHex(digits)));
        ++line;
    }
    file.close();
}

// --- Sign-in -----------------------------------------------------------------------

int MainController::getCheckUserLogged()
{
    prepareIv();
    const bool online = networkManager.isOnline();
    const bool saved = userFileExists();
    if (online && saved) {
        emit signalOpenLoading();
        return loginQuery();
    }
    if (!online && saved)
        return 7;
    return 3;
}

int MainController::loginQuery()
{
    userInfo.insert(keyUsername, QStringLiteral("null"));
    userInfo.insert(keyPassword, QStringLiteral("null"));
    readUserFile();
    return networkManager.checkAccess(userInfo.value(keyUsername).toString(),
                                      userInfo.value(keyPassword).toString());
}

int MainController::login(QString username, QString password, bool checked)
{
    const int result = networkManager.checkAccess(username, password);
    if (result == 2 && checked) {
        userInfo.insert(keyUsername, username);
        userInfo.insert(keyPassword, password);
        saveUserFile();
    }
    return result;
}

// --- Content version and download runs ---------------------------------------------

int MainController::runKind() const
{
    return baseUrl == config.urlInitial ? 1 : 2;
}

void MainController::setInfoUser(int value)
{
    const QVariantMap record = networkManager.getUser(value);
    userInfo.insert(keyUserId, value);
    userInfo.insert(keyVersionAmember, record.value(QStringLiteral("version")).toInt());
    baseUrl = config.urlUpdate;
    const QStringList lines = networkManager.fetchLines(config.urlUpdate + Constants::versionFile);
    userInfo.insert(keyVersionIonos, lines.isEmpty() ? 0 : lines.first().toInt());
    validateVersion();
}

void MainController::validateVersion()
{
    const int versionAmember = userInfo.value(keyVersionAmember).toInt();
    if (versionAmember == 0) {
        baseUrl = config.urlInitial;
        pendingFolders = Constants::downloadFolders;
        runIncomplete = false;
        startDownload();
    } else if (userInfo.value(keyVersionIonos).toInt() > versionAmember) {
        startDownloadAt();
    } else {
        emit signalWelcome();
    }
}

void MainController::startDownloadAt()
{
    // The update follows the initial run; if that one lacked files, the content is
    // not complete even when the update arrives whole.
    if (baseUrl == config.urlInitial && runIncomplete)
        initialIncomplete = true;
    pendingFolders = Constants::downloadFolders;
    baseUrl = config.urlUpdate;
    runIncomplete = false;
    startDownload();
}

void MainController::startDownload()
{
    emit signalStartDownload(runKind());
    if (pendingFolders.isEmpty()) {
        emit signalFinishedDownload(runKind());
        return;
    }
    currentFolder = pendingFolders.takeFirst();
    selectFolderTarget();
    QDir().mkpath(targetPath + currentFolder);

    pendingFiles = networkManager.fetchLines(baseUrl + currentFolder + Constants::listFile);
    filesTotal = pendingFiles.size();
    if (networkManager.lastFetchFailed()) {
        qCWarning(lcController) << "no file list for" << baseUrl + currentFolder;
        runIncomplete = true;
    }
    if (pendingFiles.isEmpty()) {
        // Nothing will report back for this folder: go on with the next one.
        QMetaObject::invokeMethod(this, [this] { startDownload(); }, Qt::QueuedConnection);
        return;
    }
    requestNextFile();
}

void MainController::selectFolderTarget()
{
    const int kind = runKind();
    if (currentFolder == Constants::musicFolder) {
        targetPath = Constants::mediaPath;
        emit signalDownloadMusic(kind);
    } else if (currentFolder == Constants::videosFolder) {
        targetPath = Constants::mediaPath;
        emit signalDownloadVideos(kind);
    } else if (currentFolder == Constants::plMusicFolder) {
        targetPath = Constants::tempPath;
        emit signalDownloadPlMusic(kind);
    } else if (currentFolder == Constants::plVideosFolder) {
        targetPath = Constants::tempPath;
        emit signalDownloadPlVideos(kind);
    }
}

void MainController::requestNextFile()
{
    const QUrl address(baseUrl + currentFolder + pendingFiles.takeFirst(), QUrl::TolerantMode);
    downloading = true;
    const bool started = downloader.download(targetPath + currentFolder, address);
    if (!downloading)
        return; // already reported: a present file or a rejected name
    if (!started) {
        // The temporary file could not be created and no report will come.
        finishedDownload();
        return;
    }
    stallTimer.start();
}

void MainController::noteFileOutcome()
{
    if (downloader.lastDownloadSucceeded())
        return;
    if (downloader.lastNameRejected()) {
        // No later run could fetch it either, so it does not hold the version back.
        qCWarning(lcController) << "skipped an unsafe file name in" << baseUrl + currentFolder;
        return;
    }
    runIncomplete = true;
}

void MainController::finishedDownload()
{
    stallTimer.stop();
    downloading = false;
    noteFileOutcome();

    // The next request goes through the event loop: files already present report at
    // once, and calling on from here would nest one level per file.
    if (pendingFiles.isEmpty()) {
        filesTotal = 0;
        filesDone = 0;
        QMetaObject::invokeMethod(this, [this] { startDownload(); }, Qt::QueuedConnection);
        return;
    }
    ++filesDone;
    emit signalDownloadProcessValue(float(filesDone) / float(filesTotal));
    QMetaObject::invokeMethod(this, [this] { requestNextFile(); }, Qt::QueuedConnection);
}

void MainController::recordVersion(const QString &version)
{
    networkManager.putUserField(userInfo.value(keyUserId).toInt(), QStringLiteral("version"),
                                version);
}

void MainController::putVersionAmember()
{
    if (runIncomplete || initialIncomplete) {
        qCWarning(lcController) << "content incomplete, version not recorded";
        return;
    }
    recordVersion(QString::number(userInfo.value(keyVersionIonos).toInt()));
}

void MainController::putVersionAmemberI()
{
    if (runIncomplete) {
        initialIncomplete = true;
        qCWarning(lcController) << "initial content incomplete, version not recorded";
        return;
    }
    recordVersion(initialVersion);
}

// --- Player launch -----------------------------------------------------------------

void MainController::startProgram()
{
    if (launcherProcess.state() != QProcess::NotRunning)
        return;
    const Platform::Command launch = Platform::playerLaunchCommand();
    launcherProcess.start(launch.program, launch.arguments, QIODevice::ReadWrite);
}

void MainController::finishedSlot(int value)
{
    emit signalFinishedProcess(value);
}

void MainController::downloadProcessValueSlot(float value)
{
    emit signalDownloadProcessValue(value);
}
