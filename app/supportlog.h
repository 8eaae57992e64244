#pragma once

#include <QString>
#include <QtGlobal>

// Writes the program's log messages to a file as well as to the previous handler: the
// Windows build has no console, so this file is what a user can send to support. The file
// is rotated (one older file is kept, so both together stay under twice the limit) and
// never holds a query string, where passwords and keys travel.
class SupportLog
{
public:
    explicit SupportLog(const QString &path, qint64 maxBytes = 256 * 1024);
    ~SupportLog();
    SupportLog(const SupportLog &) = delete;
    SupportLog &operator=(const SupportLog &) = delete;

    bool isOpen() const;

    // The message as it goes to the file: query strings and password fields cut off.
    static QString scrub(const QString &message);
};
