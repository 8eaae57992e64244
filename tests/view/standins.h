#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QQmlContext;

// Ordered record of the calls the interface makes on both stand-ins.
class CallLog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)

public:
    QStringList calls() const { return entries; }
    void add(const QString &call);
    Q_INVOKABLE void clear();
    // Hands Qt.openUrlExternally's addresses to the log instead of a browser.
    Q_INVOKABLE void openUrl(const QUrl &url);
    // The main window while its creation is still running, before createObject returns.
    Q_INVOKABLE QObject *mainWindow() const;

signals:
    void callsChanged();

private:
    QStringList entries;
};

// Stands in for MainController under the name mainControllerView: the same signals and
// invokables, scripted results, and a nested event loop in the calls that wait for the
// network. Inside that loop it emits waiting(call), so a test acts while a call is running.
class StandInController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int checkResult MEMBER checkResult)
    Q_PROPERTY(int loginResult MEMBER loginResult)
    Q_PROPERTY(QString userName MEMBER userName)
    Q_PROPERTY(QString lastUpdate MEMBER lastUpdate)
    Q_PROPERTY(bool signOutResult MEMBER signOutResult)

public:
    explicit StandInController(CallLog *callLog, QObject *parent = nullptr);

    Q_INVOKABLE void reset();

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
    Q_INVOKABLE void retryContent();
    Q_INVOKABLE void notePreparationFailed(int value);
    Q_INVOKABLE QString getLastUpdate();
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
    void signalContentComplete();
    void signalContentIncomplete(int value);
    void signalCheckFailed(int value);
    void signalDownloadFraction(float value);
    void signalDownloadStatus(int filesDone, int filesTotal, double megabytes,
                              double megabytesTotal, bool sizeEstimated, double megabytesPerSecond,
                              int secondsLeft);
    void signalDiskSpaceShort(int value, bool atLeast);
    void signalPlayerFailed(int value);
    void signalContentWork(int value);
    void signalConnectionWait(int value);
    void signalFilesNotOnServer(int value);
    void signalFolderNotWritable(const QString &folder);

    void waiting(const QString &call);

private:
    void record(const QString &call);
    void waitInside(const QString &call);

    CallLog *log;
    int checkResult = 3;
    int loginResult = 2;
    QString userName;
    QString lastUpdate;
    bool signOutResult = true;
};

// Stands in for ToolsThread under the name toolsView. Nothing runs: tests emit the
// worker's signals, finished() included, themselves.
class StandInTools : public QObject
{
    Q_OBJECT

public:
    explicit StandInTools(CallLog *callLog, QObject *parent = nullptr);

    Q_INVOKABLE void setOperation(int value);

public slots:
    void start();

signals:
    void signalStartCopy(int type);
    void signalCopyingMusic(int type);
    void signalCopyingVideos(int type);
    void signalProcessPlMusic(int type);
    void signalProcessPlVideos(int type);
    void signalCopyingPlMusic(int type);
    void signalCopyingPlVideos(int type);
    void signalCopyingProcessValue(float value);
    void signalFinishCopy(int type);
    void signalPreparationFailed(int value);
    void started();
    void finished();

private:
    CallLog *log;
};
