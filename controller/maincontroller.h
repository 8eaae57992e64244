#pragma once

#include "app/appconfig.h"
#include "controller/contentrun.h"
#include "network/networkmanager.h"
#include "network/transferqueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

// The one native object the interface talks to: sign-in, the saved user, the content
// version check and download runs, and the player launch.
class MainController : public QObject
{
    Q_OBJECT

public:
    explicit MainController(const AppConfig &appConfig = AppConfig::compiled(),
                            QObject *parent = nullptr);
    ~MainController() override;

    // Installer update check, run once by the entry point before the window loads.
    bool checkForUpdates();
    bool launchUpdater();
    bool runUpdateCheck();

    Q_INVOKABLE QString getVersion();
    Q_INVOKABLE QString getBackgroundColor();
    Q_INVOKABLE QString getAccentColor();
    Q_INVOKABLE QString getTextColor();
    Q_INVOKABLE int getCheckUserLogged();
    Q_INVOKABLE int login(QString username, QString password, bool checked);
    Q_INVOKABLE int loginQuery();
    Q_INVOKABLE QString getUserName();
    Q_INVOKABLE void startProgram();
    Q_INVOKABLE void validateVersion();
    Q_INVOKABLE void startDownload();
    Q_INVOKABLE void putVersionAmember();
    Q_INVOKABLE void startDownloadAt();
    Q_INVOKABLE void putVersionAmemberI();
    // Reads the record and the update pack's version again and decides as after a sign-in.
    // Ignored while a check or run is under way.
    Q_INVOKABLE void retryContent();
    // The worker could not prepare value playlists of the current run.
    Q_INVOKABLE void notePreparationFailed(int value);
    // The day this installation's content was last brought up to date whole, as dd/MM/yyyy
    // in local time; empty when not known.
    Q_INVOKABLE QString getLastUpdate();
    // Forgets the saved user and the signed-in one. Refused (false, nothing changed) while
    // a version check or run is under way.
    Q_INVOKABLE bool signOut();

signals:
    void signalOpenLoading();
    void signalFinishedProcess(int value);
    void signalStartDownload(int value);
    void signalDownloadMusic(int value);
    void signalDownloadVideos(int value);
    void signalDownloadPlMusic(int value);
    void signalDownloadPlVideos(int value);
    void signalFinishedDownload(int value);
    void signalDownloadProcessValue(float value);
    void signalWelcome();
    void signalLogin();
    // The end of a run: everything of it is here and recorded.
    void signalContentComplete();
    // The end of a run that lacks content; value files did not arrive (0: it failed otherwise,
    // for instance a playlist; -1: a file list did not arrive, so what is missing is not
    // known). Nothing was recorded.
    void signalContentIncomplete(int value);
    // Whether new content exists could not be told: value 1, the content server's version did
    // not arrive or is no version; 2, the membership service did not answer; 3, it answered
    // but the record could not be read. No run, nothing written.
    void signalCheckFailed(int value);
    // The share of the current folder done, files in flight included: it never goes back.
    void signalDownloadFraction(float value);
    // What the download panels show besides the ring, for the current folder: files whose
    // end arrived, megabytes received, the folder's size (negative while unknown, estimated
    // from the files so far when sizeEstimated), the speed (0 while there is no figure) and
    // secondsLeft (-1 until it can be estimated honestly).
    void signalDownloadStatus(int filesDone, int filesTotal, double megabytes,
                              double megabytesTotal, bool sizeEstimated, double megabytesPerSecond,
                              int secondsLeft);
    // Files did not fit on the disk; value megabytes more are needed for the rest of the
    // run, margin included, or at least that many when atLeast is true (some sizes were not
    // known). Comes before the run's signalContentIncomplete.
    void signalDiskSpaceShort(int value, bool atLeast);
    // The player could not be used: value 1, it is not installed; 2, it did not start;
    // 3, it ended with an error. signalFinishedProcess follows.
    void signalPlayerFailed(int value);
    // Content work (a version check, its runs and their recording) started (value 1) or
    // ended (0). signalWelcome, signalCheckFailed and the run's outcome follow its end.
    void signalContentWork(int value);
    // The transfers lost their connection and wait value seconds before they try again;
    // value 0 once bytes flow again.
    void signalConnectionWait(int value);
    // Of the files the run lacks, value are not on the content server (it answered 404):
    // no retry fetches them until the service adds them. Comes before
    // signalContentIncomplete.
    void signalFilesNotOnServer(int value);
    // The run could not start: the installation's folder (folder, as the system writes it)
    // cannot be written, as under Program Files without the right to. Follows
    // signalContentWork(0), in place of a run's outcome.
    void signalFolderNotWritable(const QString &folder);

public slots:
    void setInfoUser(int value);
    void finishedSlot(int value);
    void downloadProcessValueSlot(float value);
    void finishedDownload(const TransferResult &result);

private:
    friend class TestMainController;
    friend class TestUserFile;

    // Saved user file
    void prepareIv();
    QByteArray encryptText(const QString &text);
    QByteArray decryptText(const QByteArray &cipherText);
    bool userFileExists();
    void saveUserFile();
    bool readUserFile();
    static QString localText(const QByteArray &bytes) { return QString::fromLocal8Bit(bytes); }
    static QString savedText(const QByteArray &bytes,
                             QString (*legacy)(const QByteArray &) = &localText);

    // Download run
    int runKind() const;
    QString baseUrl() const;
    void selectFolderTarget();
    bool installationWritable();
    void noteFileOutcome(const TransferResult &result);
    void transferProgress(const TransferProgress &progress);
    void reportConnectionWait(qint64 retryInMs);
    bool progressDue();
    void recordVersion(int version);
    void beginContentWork();
    void endContentWork();

    QByteArray cipherIv;
    QFile userFile;
    QVariantMap userInfo;
    NetworkManager networkManager;
    QProcess launcherProcess;
    TransferQueue transfers;
    ContentRun run;

    AppConfig config;
    bool contentBusy = false; // a version check or run is under way
    int waitShown = 0; // the seconds of a connection wait last shown; 0 when none
    QDateTime lastComplete; // the last complete run, read from the content record once
    bool lastCompleteRead = false;
    QElapsedTimer folderClock; // since the current folder's first request
    QElapsedTimer progressClock; // since progress last went to the window
};
