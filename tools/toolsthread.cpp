#include "toolsthread.h"

// --- stub, replaced by the tools implementation ---
ToolsThread::ToolsThread(QObject *parent) : QThread(parent) {}
ToolsThread::~ToolsThread() { wait(); }
void ToolsThread::setOperation(int value) { wait(); operation = value; }
void ToolsThread::run() {}
void ToolsThread::rewritePlaylistFolders(int) {}
void ToolsThread::copyPlaylistFolders(int) {}
void ToolsThread::rewritePlaylist(const QString &, const QString &) {}
QString applicationDirectory() { return {}; }
QStringList listPlaylistFolder(const QString &) { return {}; }
void copyReplacing(const QString &, const QString &) {}
