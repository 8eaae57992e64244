#pragma once

#include <QDateTime>
#include <QString>

#include <vector>

// The content this installation holds complete, kept in "./data": the version of the last
// pack that arrived here whole, the date of that run and every file it left (path and
// size). The membership record says what the user was given, which another computer, a
// reinstall or deleted media can make untrue for this one.
//
// The version stays alone in its own file, as older builds read it; the file list names
// the version it belongs to and is written first, so a list from another version (or none,
// as after an upgrade) tells that the installation was never checked against this one.
namespace ContentRecord {

struct HeldFile {
    QByteArray path; // UTF-8, relative to the installation folder
    qint64 size = 0;
};

struct Record {
    int version = 0; // 0: no record, or one that cannot be read
    bool hasFiles = false; // a file list for this version was read
    QDateTime completed; // the last complete run; invalid when unknown
    std::vector<HeldFile> files;
};

Record read();

// The recorded version when every listed file is there at its recorded size or more; 0
// when there is no record, no list for it, or something listed is missing or shorter.
// Files shorter than they arrived are removed, so that the run that follows fetches them.
int heldVersion();

// Replaces the list with paths (those not on the disk left out, sizes as found now), the
// date with now, then the version, each durably; false when something could not be written.
bool write(int version, const QStringList &paths);

} // namespace ContentRecord
