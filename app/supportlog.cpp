#include "supportlog.h"

#include "app/platform.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcLog, "zalvo.log")

namespace {

struct LogState {
    QMutex mutex; // messages come from the worker thread too
    QFile file;
    QString path;
    qint64 maxBytes = 0;
    QtMessageHandler previous = nullptr;
};

LogState &state()
{
    static LogState instance;
    return instance;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// As the program's other files: never through a link planted there, and never waiting on a
// FIFO, which would hold up the start with no window.
bool openLog(LogState &log)
{
    if (!Platform::openForAppend(log.file, log.path))
        return false;
    log.file.setTextModeEnabled(true);
    return true;
}

// The full file becomes the older one, replacing it (a link there itself, not its target);
// false when no new file could be opened.
bool rotate(LogState &log)
{
    log.file.close();
    if (!Platform::replaceFile(log.path, log.path + QStringLiteral(".1")))
        QFile::remove(log.path); // the bound matters more than the old lines
    return openLog(log);
}

void sayNotOpened(const QString &path)
{
    qCWarning(lcLog) << "cannot open the support log" << path << "- running without it";
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogState &log = state();
    bool lost = false;
    {
        QMutexLocker lock(&log.mutex);
        if (log.file.isOpen()) {
            const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs)
                + QLatin1Char(' ') + QLatin1String(levelName(type)) + QLatin1Char(' ')
                + QLatin1String(context.category ? context.category : "default")
                + QStringLiteral(": ") + SupportLog::scrub(message) + QLatin1Char('\n');
            log.file.write(line.toUtf8());
            log.file.flush();
            if (log.file.size() >= log.maxBytes)
                lost = !rotate(log);
        }
    }
    if (log.previous)
        log.previous(type, context, message);
    if (lost)
        sayNotOpened(log.path);
}

} // namespace

SupportLog::SupportLog(const QString &path, qint64 maxBytes)
{
    LogState &log = state();
    bool opened = false;
    {
        QMutexLocker lock(&log.mutex);
        log.path = path;
        log.maxBytes = maxBytes;
        opened = openLog(log) && (log.file.size() < maxBytes || rotate(log));
        log.previous = qInstallMessageHandler(handleMessage);
    }
    // Through the previous handler only: on the console, or wherever Qt's messages go.
    if (!opened)
        sayNotOpened(path);
}

SupportLog::~SupportLog()
{
    LogState &log = state();
    qInstallMessageHandler(log.previous);
    QMutexLocker lock(&log.mutex);
    log.previous = nullptr;
    log.file.close();
}

bool SupportLog::isOpen() const
{
    LogState &log = state();
    QMutexLocker lock(&log.mutex);
    return log.file.isOpen();
}

QString SupportLog::scrub(const QString &message)
{
    // A "?" that follows an address or a path, and what comes after it up to a space.
    static const QRegularExpression query(
        QStringLiteral("((?:\\b[A-Za-z][A-Za-z0-9+.-]*:|/)[^\\s?\"'<>]*)\\?[^\\s\"'<>]+"));
    static const QRegularExpression secret(
        QStringLiteral("\\b(pass|password|passwd|pwd|_key)=[^\\s&\"'<>]*"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = message;
    text.replace(query, QStringLiteral("\\1?<hidden>"));
    text.replace(secret, QStringLiteral("\\1=<hidden>"));
    return text;
}
