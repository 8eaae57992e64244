#pragma once

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

// Prepares downloaded playlists for the player (operations 1 and 2) and clears the
// staging folder (operation 3) on its own thread. Works on folders only; shares no memory
// with the GUI thread and reports through queued signals.
class ToolsThread : public QThread
{
    Q_OBJECT

public:
    explicit ToolsThread(QObject *parent = nullptr);
    ~ToolsThread() override;

    // Waits for a run still in progress, so the start() that follows always starts.
    Q_INVOKABLE void setOperation(int value);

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
    // Emitted before signalFinishCopy when value playlists could not be prepared in full:
    // the content of the run is then not complete.
    void signalPreparationFailed(int value);

protected:
    void run() override;

private:
    void rewritePlaylistFolders(int type);
    void copyPlaylistFolders(int type);
    bool rewritePlaylist(const QString &path, const QString &applicationDirectory);
    void forEachPlaylist(int type, void (ToolsThread::*musicSignal)(int),
                         void (ToolsThread::*videosSignal)(int),
                         const std::function<void(const QString &, const QString &)> &handle);

    int operation = 0;
    // Staged playlists of this run that could not be prepared in full.
    QSet<QString> failedPlaylists;
    QFile reader;
    QFile writer;
};

QString applicationDirectory();
QStringList listPlaylistFolder(const QString &folder);
bool copyReplacing(const QString &source, const QString &target);
