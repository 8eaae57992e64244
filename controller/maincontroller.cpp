#include "maincontroller.h"

#include "app/constants.h"
#include "app/platform.h"
#include "controller/contentrecord.h"
#include "crypto/aescipher.h"
#include "network/contentname.h"
#include "network/contentversion.h"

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
const int initialVersion = ContentVersion::initial;
// A saved user file is two short lines; anything much larger is not one.
constexpr qint64 maxUserFileSize = 4096;

QString userFilePath()
{
    return Constants::dataPath + QLatin1Char('/') + Constants::userDataFile;
}

QByteArray userFileKey()
{
    return QCryptographicHash::hash(Constants::userFileKeySeed.toLocal8Bit(),
                                    QCryptographicHash::Sha256);
}

// Every file the record lists, to be listed again with what a run adds.
QStringList pathsOf(const ContentRecord::Record &record)
{
    QStringList paths;
    for (const ContentRecord::HeldFile &held : record.files)
        paths << QString::fromUtf8(held.path);
    return paths;
}

} // namespace

MainController::MainController(const AppConfig &appConfig, QObject *parent)
    : QObject(parent), networkManager(appConfig), transfers(appConfig),
      pendingFolders(Constants::downloadFolders), config(appConfig)
{
    connect(&networkManager, SIGNAL(signalUserId(int)), this, SLOT(setInfoUser(int)));
    connect(&launcherProcess, SIGNAL(finished(int)), this, SLOT(finishedSlot(int)));
    connect(&transfers, &TransferQueue::fileFinished, this, &MainController::finishedDownload);
    connect(&transfers, &TransferQueue::progress, this, &MainController::transferProgress);

    // Nothing reads the player's output; keep it from piling up in memory.
    launcherProcess.setStandardOutputFile(QProcess::nullDevice());
    launcherProcess.setStandardErrorFile(QProcess::nullDevice());
    // A player that cannot start reports no end; report one so the launcher comes back.
    connect(&launcherProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qCWarning(lcController) << "player:" << launcherProcess.errorString();
            emit signalPlayerFailed(2);
            emit signalFinishedProcess(-1);
        }
    });
}

MainController::~MainController() = default;

QString MainController::getVersion()
{
    return Constants::appVersion;
}
QString MainController::getBackgroundColor()
{
    return Constants::colorBackground;
}
QString MainController::getAccentColor()
{
    return Constants::colorAccent;
}
QString MainController::getTextColor()
{
    return Constants::colorText;
}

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
    return cipher.encode(text.toUtf8(), userFileKey(), cipherIv);
}

// A null result when the plain text does not end in valid PKCS #7 padding, which is what
// a damaged file or one written with other parameters gives.
QByteArray MainController::decryptText(const QByteArray &cipherText)
{
    prepareIv();
    AesCipher cipher(AesCipher::AES_256, AesCipher::CFB, AesCipher::PKCS7);
    const QByteArray plain = cipher.decode(cipherText, userFileKey(), cipherIv);
    const int padding = plain.isEmpty() ? 0 : int(quint8(plain.back()));
    if (cipherText.size() % 16 != 0 || plain.size() != cipherText.size() || padding < 1
        || padding > 16 || padding > plain.size())
        return {};
    for (int i = plain.size() - padding; i < plain.size(); ++i) {
        if (quint8(plain.at(i)) != padding)
            return {};
    }
    const QByteArray text = cipher.removePadding(plain);
    return text.isNull() ? QByteArray("") : text;
}

bool MainController::userFileExists()
{
    return QFileInfo::exists(userFilePath());
}

void MainController::saveUserFile()
{
    QDir().mkpath(Constants::dataPath);
    const QByteArray content = encryptText(userInfo.value(keyUsername).toString()).toHex() + '\n'
        + encryptText(userInfo.value(keyPassword).toString()).toHex() + '\n';

    // The file holds a password: private to its owner from the moment it exists, never
    // written through a link, and replaced whole or not at all.
    const QString newPath = userFilePath() + QStringLiteral(".new");
    if (!Platform::createNewFile(userFile, newPath, Platform::Access::Private)) {
        qDebug() << "cannot write the saved user";
        return;
    }
    const bool written = userFile.write(content) == content.size();
    if (!written)
        userFile.close();
    if (!written || !Platform::commitFile(userFile, newPath, userFilePath())) {
        QFile::remove(newPath);
        qDebug() << "cannot write the saved user";
    }
}

// Fills "username" and "password" only from a file that is what this program writes: two
// lines that decrypt with valid padding. Anything else is no saved user.
bool MainController::readUserFile()
{
    QFile file(userFilePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxUserFileSize)
        return false;
    QByteArray content = file.read(maxUserFileSize + 1);
    file.close();
    if (content.endsWith('\n'))
        content.chop(1);
    const QList<QByteArray> lines = content.split('\n');
    if (lines.size() != 2)
        return false;

    QByteArray fields[2];
    for (int i = 0; i < 2; ++i) {
        const QByteArray digits = lines.at(i).trimmed();
        const QByteArray bytes = QByteArray::fromHex(digits);
        if (digits.isEmpty() || bytes.toHex() != digits.toLower())
            return false;
        fields[i] = decryptText(bytes);
        if (fields[i].isNull())
            return false;
    }
    userInfo.insert(keyUsername, savedText(fields[0]));
    userInfo.insert(keyPassword, savedText(fields[1]));
    return true;
}

// The saved text is UTF-8. Builds before this one wrote the local code page, which on a
// Spanish Windows (1252) makes "ñ" one byte that is no UTF-8: such text is read that way.
QString MainController::savedText(const QByteArray &bytes, QString (*legacy)(const QByteArray &))
{
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes ? text : legacy(bytes);
}

// --- Sign-in -----------------------------------------------------------------------

int MainController::getCheckUserLogged()
{
    prepareIv();
    if (!userFileExists())
        return 3;
    // No probe here: the request itself tells whether the service can be reached, with a
    // short bound when the probe fails, so networks that block ping still sign in.
    emit signalOpenLoading();
    return loginQuery();
}

int MainController::loginQuery()
{
    userInfo.insert(keyUsername, QStringLiteral("null"));
    userInfo.insert(keyPassword, QStringLiteral("null"));
    if (!readUserFile()) {
        userInfo.remove(keyUsername);
        userInfo.remove(keyPassword);
        return 3; // a damaged file is no saved user: the login page, no request
    }
    return networkManager.checkAccess(userInfo.value(keyUsername).toString(),
                                      userInfo.value(keyPassword).toString());
}

int MainController::login(QString username, QString password, bool checked)
{
    int result = networkManager.checkAccess(username, password);
    if (result == NetworkManager::NoConnection)
        result = NetworkManager::AccessFailed; // the login page words both alike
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
    contentBusy = true;
    userInfo.insert(keyUserId, value);
    userInfo.remove(keyVersionAmember);
    const QVariant recorded = networkManager.getUser(value).value(QStringLiteral("version"));
    if (recorded.userType() != QMetaType::Int) {
        // Taking an unreadable record for a new user would fetch everything again and
        // write the initial version over the real one.
        const bool answered = networkManager.lastRecordRead()
            == NetworkManager::RecordRead::Unreadable;
        qCWarning(lcController).noquote() << (answered ? "membership record unreadable, no run"
                                                       : "membership record not answered, no run");
        endContentWork();
        emit signalCheckFailed(answered ? 3 : 2);
        return;
    }
    userInfo.insert(keyVersionAmember, recorded.toInt());

    baseUrl = config.urlUpdate;
    const QStringList lines = networkManager.fetchLines(config.urlUpdate + Constants::versionFile);
    const std::optional<int> packVersion = lines.isEmpty() ? std::nullopt
                                                           : ContentVersion::parse(lines.first());
    if (networkManager.lastFetchFailed() || !packVersion) {
        // Nothing could be compared, so nothing can be called up to date.
        if (networkManager.lastFetchFailed())
            qCWarning(lcController) << "update version did not arrive, no run";
        else
            qCWarning(lcController).noquote()
                << "update version unreadable:" << lines.value(0).left(40)
                << "is no content version, no run";
        endContentWork();
        emit signalCheckFailed(1);
        return;
    }
    userInfo.insert(keyVersionIonos, *packVersion);
    validateVersion();
}

// What this installation holds is the lower of what the record says and what arrived here
// complete; an installation without its own record runs both packs once, fetching only
// what is missing.
void MainController::validateVersion()
{
    contentBusy = true;
    missingFiles = 0;
    failedLists = 0;
    spaceShort = {};
    listedNames.clear();
    heldPaths.clear();
    runIncomplete = false;
    initialIncomplete = false;
    const int held = qMin(userInfo.value(keyVersionAmember).toInt(), ContentRecord::heldVersion());
    if (held == 0) {
        baseUrl = config.urlInitial;
        pendingFolders = Constants::downloadFolders;
        startDownload();
    } else if (userInfo.value(keyVersionIonos).toInt() > held) {
        startDownloadAt();
    } else {
        endContentWork();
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
    const QString folder = targetPath + currentFolder;
    // Playlists are rewritten in the staging folder: one left there by an interrupted run
    // is already rewritten, and a second rewrite would drop every entry.
    if (targetPath == Constants::tempPath)
        Platform::removeTree(folder);
    QDir().mkpath(folder);

    pendingFiles = networkManager.fetchLines(baseUrl + currentFolder + Constants::listFile);
    filesTotal = pendingFiles.size();
    filesDone = 0;
    progressClock.invalidate(); // a folder's first value shows at once
    lastFraction = 0;
    folderStartBytes = -1;
    if (networkManager.lastFetchFailed()) {
        qCWarning(lcController) << "no file list for" << baseUrl + currentFolder;
        runIncomplete = true;
        ++failedLists;
    }
    listedNames[folder] += pendingFiles;
    if (pendingFiles.isEmpty()) {
        // Nothing will report back for this folder: go on with the next one.
        QMetaObject::invokeMethod(
            this, [this] { startDownload(); }, Qt::QueuedConnection);
        return;
    }
    // The queue reports every file later, from the event loop, present ones included.
    folderClock.start();
    for (const QString &name : qAsConst(pendingFiles))
        transfers.enqueue(folder, QUrl(baseUrl + currentFolder + name, QUrl::TolerantMode));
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

void MainController::noteFileOutcome(const TransferResult &result)
{
    switch (result.outcome) {
    case TransferOutcome::Complete:
    case TransferOutcome::AlreadyPresent:
        // Playlists end up in the player's folder, under the same name.
        heldPaths << (targetPath == Constants::tempPath ? Constants::playlistsPath
                                                        : targetPath + currentFolder)
                + ContentName::of(result.url);
        return;
    case TransferOutcome::RefusedName:
        // No later run could fetch it either, so it does not hold the version back.
        qCWarning(lcController) << "skipped an unsafe file name in" << baseUrl + currentFolder;
        return;
    case TransferOutcome::NoSpace:
        spaceShort.add(result.bytesAnnounced, result.bytesNeeded);
        break;
    case TransferOutcome::NotFound:
    case TransferOutcome::Failed:
    case TransferOutcome::Cancelled:
        break;
    }
    runIncomplete = true;
    ++missingFiles;
}

void MainController::finishedDownload(const TransferResult &result)
{
    if (filesTotal == 0 || result.folder != targetPath + currentFolder)
        return; // not of the folder under way
    noteFileOutcome(result);
    // Every file counts; the folder's last one always shows, as the full ring.
    ++filesDone;
    lastFraction = qMax(lastFraction, float(filesDone) / float(filesTotal));
    if (filesDone == filesTotal || progressDue()) {
        emit signalDownloadProcessValue(float(filesDone) / float(filesTotal));
        emit signalDownloadFraction(lastFraction);
    }
    if (filesDone == filesTotal) {
        filesTotal = 0;
        filesDone = 0;
        QMetaObject::invokeMethod(
            this, [this] { startDownload(); }, Qt::QueuedConnection);
    }
}

void MainController::transferProgress(const TransferProgress &progress)
{
    if (filesTotal == 0)
        return;
    if (folderStartBytes < 0) {
        folderStartBytes = progress.bytesReceived;
        folderClock.start();
    }
    const float fraction = float((filesDone + progress.filesInFlight) / filesTotal);
    lastFraction = qBound(lastFraction, fraction, 1.0f);
    if (!progressDue())
        return;
    emit signalDownloadFraction(lastFraction);
    constexpr double megabyte = 1024.0 * 1024.0;
    emit signalDownloadStatus(qMin(filesDone + 1, filesTotal), filesTotal,
                              double(progress.bytesReceived - folderStartBytes) / megabyte,
                              double(progress.bytesPerSecond) / megabyte, secondsLeft(progress));
}

// Whether the window may be told of progress now: at most ten times a second, since every
// value it is given sets the ring moving and the window painting.
bool MainController::progressDue()
{
    constexpr qint64 progressIntervalMs = 100;
    if (progressClock.isValid() && !progressClock.hasExpired(progressIntervalMs))
        return false;
    progressClock.start();
    return true;
}

// Only once the rate has had a few seconds to settle: from the bytes still to come when
// every file left is in flight with a known length, otherwise from the rate of files.
int MainController::secondsLeft(const TransferProgress &progress) const
{
    constexpr qint64 settleMs = 3000;
    const qint64 elapsedMs = folderClock.elapsed();
    if (elapsedMs < settleMs || progress.bytesPerSecond <= 0)
        return -1;
    if (progress.bytesToCome >= 0 && filesTotal - filesDone <= config.transfersInFlight)
        return int(progress.bytesToCome / progress.bytesPerSecond) + 1;
    const double filesSoFar = filesDone + progress.filesInFlight;
    if (filesSoFar <= 0)
        return -1;
    const double filesLeft = filesTotal - filesSoFar;
    return int(double(elapsedMs) / 1000.0 / filesSoFar * filesLeft) + 1;
}

// Raises the membership record, never lowers it: another computer may hold newer content.
void MainController::recordVersion(int version)
{
    if (version <= userInfo.value(keyVersionAmember).toInt())
        return;
    if (networkManager.putUserField(userInfo.value(keyUserId).toInt(), QStringLiteral("version"),
                                    QString::number(version)))
        userInfo.insert(keyVersionAmember, version);
}

void MainController::endContentWork()
{
    contentBusy = false;
}

void MainController::putVersionAmember()
{
    if (!contentBusy)
        return; // no run of a known record to finish
    endContentWork();
    if (runIncomplete || initialIncomplete) {
        qCWarning(lcController) << "content incomplete, version not recorded";
        if (spaceShort.files() > 0) {
            // A list that did not arrive hides what its files need: the figure is a floor.
            emit signalDiskSpaceShort(
                spaceShort.megabytesToFree(Platform::freeBytes(Constants::mediaPath),
                                           config.diskSpaceMarginBytes),
                spaceShort.sizesUnknown() || failedLists > 0);
        }
        // Without a list nobody knows how many files are missing: never a count too low.
        emit signalContentIncomplete(failedLists > 0 ? -1 : missingFiles);
        return;
    }
    // Partial files of names no longer listed would never be finished.
    for (auto it = listedNames.cbegin(); it != listedNames.cend(); ++it)
        TransferQueue::removeStalePartials(it.key(), it.value());
    const int packVersion = userInfo.value(keyVersionIonos).toInt();
    const ContentRecord::Record local = ContentRecord::read();
    if (packVersion >= local.version)
        ContentRecord::write(packVersion, heldPaths + pathsOf(local));
    recordVersion(packVersion);
    emit signalContentComplete();
}

void MainController::putVersionAmemberI()
{
    if (!contentBusy)
        return;
    if (runIncomplete) {
        initialIncomplete = true;
        qCWarning(lcController) << "initial content incomplete, version not recorded";
        return;
    }
    const ContentRecord::Record local = ContentRecord::read();
    if (local.version < initialVersion)
        ContentRecord::write(initialVersion, heldPaths + pathsOf(local));
    recordVersion(initialVersion);
}

void MainController::retryContent()
{
    if (contentBusy || !userInfo.contains(keyUserId))
        return;
    setInfoUser(userInfo.value(keyUserId).toInt());
}

void MainController::notePreparationFailed(int value)
{
    if (value <= 0)
        return;
    qCWarning(lcController) << value << "playlists could not be prepared";
    runIncomplete = true;
}

// --- Player launch -----------------------------------------------------------------

void MainController::startProgram()
{
    if (launcherProcess.state() != QProcess::NotRunning)
        return;
    if (!Platform::isRegularFile(Platform::playerPath())) {
        qCWarning(lcController) << "player not found:" << Platform::playerPath();
        emit signalPlayerFailed(1);
        emit signalFinishedProcess(-1);
        return;
    }
    const Platform::Command launch = Platform::playerLaunchCommand();
    launcherProcess.start(launch.program, launch.arguments, QIODevice::ReadWrite);
}

void MainController::finishedSlot(int value)
{
    const bool crashed = launcherProcess.exitStatus() == QProcess::CrashExit;
    const Platform::PlayerEnd end = Platform::playerEnd(value, crashed);
    if (end != Platform::PlayerEnd::Normal) {
        qCWarning(lcController) << "player ended with"
                                << (crashed ? QStringLiteral("a crash") : QString::number(value));
        emit signalPlayerFailed(end == Platform::PlayerEnd::NotStarted ? 2 : 3);
    }
    emit signalFinishedProcess(value);
}

void MainController::downloadProcessValueSlot(float value)
{
    emit signalDownloadProcessValue(value);
}
