#include "supportlog.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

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

bool openLog(LogState &log)
{
    log.file.setFileName(log.path);
    return log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void rotate(LogState &log)
{
    log.file.close();
    const QString older = log.path + QStringLiteral(".1");
    QFile::remove(older);
    QFile::rename(log.path, older);
    openLog(log);
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LogState &log = state();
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
                rotate(log);
        }
    }
    if (log.previous)
        log.previous(type, context, message);
}

} // namespace

SupportLog::SupportLog(const QString &path, qint64 maxBytes)
{
    LogState &log = state();
    QMutexLocker lock(&log.mutex);
    log.path = path;
    log.maxBytes = maxBytes;
    if (openLog(log) && log.file.size() >= maxBytes)
        rotate(log);
    log.previous = qInstallMessageHandler(handleMessage);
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
