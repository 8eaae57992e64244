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
    : QObject(parent), networkManager(appConfig), transfers(appConfig), config(appConfig)
{
    run.pendingFolders = Constants::downloadFolders;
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
    return int(run.kind);
}

QString MainController::baseUrl() const
{
    return run.kind == ContentRun::Kind::Initial ? config.urlInitial : config.urlUpdate;
}

void MainController::beginContentWork()
{
    if (contentBusy)
        return;
    contentBusy = true;
    emit signalContentWork(1);
}

void MainController::endContentWork()
{
    reportConnectionWait(-1);
    if (!contentBusy)
        return;
    contentBusy = false;
    emit signalContentWork(0);
}

void MainController::setInfoUser(int value)
{
    beginContentWork();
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

    run.kind = ContentRun::Kind::Update;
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
    beginContentWork();
    run = ContentRun();
    const int held = qMin(userInfo.value(keyVersionAmember).toInt(), ContentRecord::heldVersion());
    const bool runDue = held == 0 || userInfo.value(keyVersionIonos).toInt() > held;
    if (runDue && !installationWritable())
        return;
    if (held == 0) {
        run.kind = ContentRun::Kind::Initial;
        run.pendingFolders = Constants::downloadFolders;
        startDownload();
    } else if (userInfo.value(keyVersionIonos).toInt() > held) {
        startDownloadAt();
    } else {
        endContentWork();
        emit signalWelcome();
    }
}

// A run into a folder that cannot be written would fail at every file, and so would each
// Reintentar; the user is told about the folder instead, which they can do something about.
bool MainController::installationWritable()
{
    for (const QString &folder :
         { Constants::dataPath, Constants::mediaPath, Constants::tempPath }) {
        if (!Platform::folderWritable(folder)) {
            const QString shown = QDir::toNativeSeparators(QDir(folder).absolutePath());
            qCWarning(lcController).noquote() << "cannot write in" << shown << "- no run";
            endContentWork();
            emit signalFolderNotWritable(shown);
            return false;
        }
    }
    return true;
}

void MainController::startDownloadAt()
{
    // The update follows the initial run; if that one lacked files, the content is
    // not complete even when the update arrives whole.
    if (run.kind == ContentRun::Kind::Initial && run.packIncomplete)
        run.initialIncomplete = true;
    run.pendingFolders = Constants::downloadFolders;
    run.kind = ContentRun::Kind::Update;
    run.packIncomplete = false;
    startDownload();
}

void MainController::startDownload()
{
    emit signalStartDownload(runKind());
    if (run.pendingFolders.isEmpty()) {
        reportConnectionWait(-1);
        emit signalFinishedDownload(runKind());
        return;
    }
    run.currentFolder = run.pendingFolders.takeFirst();
    selectFolderTarget();
    const QString folder = run.targetPath + run.currentFolder;
    // Playlists are rewritten in the staging folder: one left there by an interrupted run
    // is already rewritten, and a second rewrite would drop every entry.
    if (run.targetPath == Constants::tempPath)
        Platform::removeTree(folder);
    QDir().mkpath(folder);

    run.pendingFiles = networkManager.fetchLines(baseUrl() + run.currentFolder
                                                 + Constants::listFile);
    run.startFolder(run.pendingFiles.size());
    progressClock.invalidate(); // a folder's first value shows at once
    if (networkManager.lastFetchFailed()) {
        qCWarning(lcController) << "no file list for" << baseUrl() + run.currentFolder;
        run.packIncomplete = true;
        ++run.failedLists;
    }
    run.listedNames[folder] += run.pendingFiles;
    if (run.pendingFiles.isEmpty()) {
        // Nothing will report back for this folder: go on with the next one.
        QMetaObject::invokeMethod(
            this, [this] { startDownload(); }, Qt::QueuedConnection);
        return;
    }
    // The queue reports every file later, from the event loop, present ones included.
    folderClock.start();
    for (const QString &name : qAsConst(run.pendingFiles))
        transfers.enqueue(folder, QUrl(baseUrl() + run.currentFolder + name, QUrl::TolerantMode));
}

void MainController::selectFolderTarget()
{
    const int kind = runKind();
    const QString &folder = run.currentFolder;
    if (folder == Constants::musicFolder) {
        run.targetPath = Constants::mediaPath;
        emit signalDownloadMusic(kind);
    } else if (folder == Constants::videosFolder) {
        run.targetPath = Constants::mediaPath;
        emit signalDownloadVideos(kind);
    } else if (folder == Constants::plMusicFolder) {
        run.targetPath = Constants::tempPath;
        emit signalDownloadPlMusic(kind);
    } else if (folder == Constants::plVideosFolder) {
        run.targetPath = Constants::tempPath;
        emit signalDownloadPlVideos(kind);
    }
}

void MainController::noteFileOutcome(const TransferResult &result)
{
    // Playlists end up in the player's folder, under the same name.
    const QString held = (run.targetPath == Constants::tempPath
                              ? Constants::playlistsPath
                              : run.targetPath + run.currentFolder)
        + ContentName::of(result.url);
    switch (ContentRun::verdictOf(result.outcome)) {
    case ContentRun::FileVerdict::Skipped:
        // No later run could fetch it either, so it does not hold the version back.
        qCWarning(lcController) << "skipped an unsafe file name in"
                                << baseUrl() + run.currentFolder;
        break;
    case ContentRun::FileVerdict::NoSpace:
        run.spaceShort.add(result.bytesAnnounced, result.bytesNeeded);
        break;
    case ContentRun::FileVerdict::Held:
    case ContentRun::FileVerdict::Missing:
    case ContentRun::FileVerdict::NotOnServer:
        break;
    }
    run.noteFile(result.outcome, held);
}

void MainController::finishedDownload(const TransferResult &result)
{
    if (!run.folderUnderWay() || result.folder != run.targetPath + run.currentFolder)
        return; // not of the folder under way
    noteFileOutcome(result);
    // Every file counts; the folder's last one always shows, as the full ring.
    run.shownFraction = run.fraction(0);
    if (run.folderDone() || progressDue()) {
        emit signalDownloadProcessValue(float(run.filesDone) / float(run.filesTotal));
        emit signalDownloadFraction(run.shownFraction);
    }
    if (run.folderDone()) {
        run.startFolder(0);
        QMetaObject::invokeMethod(
            this, [this] { startDownload(); }, Qt::QueuedConnection);
    }
}

void MainController::transferProgress(const TransferProgress &progress)
{
    if (!run.folderUnderWay())
        return;
    if (run.folderStartBytes < 0) {
        run.folderStartBytes = progress.bytesReceived;
        folderClock.start();
    }
    run.shownFraction = run.fraction(progress.filesInFlight);
    const bool waitChanged = (progress.retryInMs >= 0) != (waitShown > 0);
    reportConnectionWait(progress.retryInMs);
    if (!progressDue() && !waitChanged)
        return;
    emit signalDownloadFraction(run.shownFraction);
    constexpr double megabyte = 1024.0 * 1024.0;
    bool exact = false;
    const qint64 total = run.folderBytes(progress, config.transfersInFlight, &exact);
    const qint64 received = run.folderStartBytes < 0
        ? 0
        : progress.bytesReceived - run.folderStartBytes;
    emit signalDownloadStatus(
        run.filesDone, run.filesTotal, double(received) / megabyte,
        total < 0 ? -1.0 : double(total) / megabyte, !exact,
        double(progress.bytesPerSecond) / megabyte,
        run.secondsLeft(folderClock.elapsed(), progress, config.transfersInFlight));
}

// Told when a wait starts, when its whole seconds change and when it ends.
void MainController::reportConnectionWait(qint64 retryInMs)
{
    const int seconds = retryInMs < 0 ? 0 : int((retryInMs + 999) / 1000);
    if (seconds == waitShown || (retryInMs >= 0 && seconds == 0))
        return;
    waitShown = seconds;
    emit signalConnectionWait(seconds);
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

// Raises the membership record, never lowers it: another computer may hold newer content.
void MainController::recordVersion(int version)
{
    if (version <= userInfo.value(keyVersionAmember).toInt())
        return;
    if (networkManager.putUserField(userInfo.value(keyUserId).toInt(), QStringLiteral("version"),
                                    QString::number(version)))
        userInfo.insert(keyVersionAmember, version);
}

void MainController::putVersionAmember()
{
    if (!contentBusy)
        return; // no run of a known record to finish
    if (run.outcome() != ContentRun::Outcome::Complete) {
        endContentWork();
        qCWarning(lcController) << "content incomplete, version not recorded";
        if (run.spaceShort.files() > 0) {
            // A list that did not arrive hides what its files need: the figure is a floor.
            emit signalDiskSpaceShort(
                run.spaceShort.megabytesToFree(Platform::freeBytes(Constants::mediaPath),
                                               config.diskSpaceMarginBytes),
                run.spaceShort.sizesUnknown() || run.failedLists > 0);
        }
        if (run.notOnServer > 0)
            emit signalFilesNotOnServer(run.notOnServer);
        emit signalContentIncomplete(run.missingReport());
        return;
    }
    // Partial files of names no longer listed would never be finished.
    for (auto it = run.listedNames.cbegin(); it != run.listedNames.cend(); ++it)
        TransferQueue::removeStalePartials(it.key(), it.value());
    const int packVersion = userInfo.value(keyVersionIonos).toInt();
    const ContentRecord::Record local = ContentRecord::read();
    if (packVersion >= local.version
        && ContentRecord::write(packVersion, run.heldPaths + pathsOf(local)))
        lastComplete = QDateTime::currentDateTimeUtc();
    recordVersion(packVersion);
    endContentWork();
    emit signalContentComplete();
}

void MainController::putVersionAmemberI()
{
    if (!contentBusy)
        return;
    if (run.packIncomplete) {
        run.initialIncomplete = true;
        qCWarning(lcController) << "initial content incomplete, version not recorded";
        return;
    }
    const ContentRecord::Record local = ContentRecord::read();
    if (local.version < initialVersion)
        ContentRecord::write(initialVersion, run.heldPaths + pathsOf(local));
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
    run.packIncomplete = true;
}

QString MainController::getLastUpdate()
{
    if (!lastCompleteRead) {
        lastCompleteRead = true;
        if (!lastComplete.isValid())
            lastComplete = ContentRecord::read().completed;
    }
    return lastComplete.isValid()
        ? lastComplete.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"))
        : QString();
}

bool MainController::signOut()
{
    if (contentBusy)
        return false;
    if (userFileExists() && !QFile::remove(userFilePath()))
        qCWarning(lcController) << "cannot remove the saved user";
    userInfo.clear();
    return true;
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
    Platform::Command launch = Platform::playerLaunchCommand();
    if (!config.launcherProgram.isEmpty())
        launch.program = config.launcherProgram;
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
