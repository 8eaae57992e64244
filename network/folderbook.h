#pragma once

// Per target folder: its transfers, its partial folder, its free space; the loop's thread only.

#include "network/transferqueue.h"

#include <QString>

#include <map>

class FolderBook
{
public:
    struct Folder {
        QString path; // with its "/"
        int transfers = 0; // in the engine: waiting, running or being flushed
        bool exists = false;
        bool partialsBefore = false; // its partial folder was there when first looked at
        bool partialsMade = false; // its partial folder is there now
        bool keptAny = false; // partial files of this run were kept: records may stand there
        qint64 free = -1; // the file system's last answer, -1 when unknown
        qint64 freeAtMs = -1;
        qint64 writtenSince = 0; // bytes written into the folder since that answer

        // Where a partial file can be: one was found, or kept during this run.
        bool mayHoldPartials() const { return partialsBefore || keptAny; }
    };

    FolderBook(const TransferDisk &disk, qint64 marginBytes);

    // A transfer into folder (with its "/") enters; the folder is looked at once while it
    // has transfers, not once per file. The reference stays valid until its last leave.
    Folder &enter(const QString &folder);
    // Its last transfer leaves: its partial folder goes if nothing was kept in it.
    void leave(Folder &folder);

    // Free space less the margin and what the engine wrote since it was asked; the largest
    // number when it cannot be known. Asked again after a second.
    qint64 spaceFor(Folder &folder, qint64 now);
    // Made once for the folder's transfers; whatever else stands there goes first, a link
    // without what it points to.
    bool makePartialFolder(Folder &folder);
    // What a file that still lacks left bytes needs beyond the free space and the margin; at
    // least a byte, since the disk was found full.
    qint64 shortfall(const Folder &folder, qint64 left) const;
    qint64 freeBytes(const Folder &folder) const { return disk.freeBytes(folder.path); }

private:
    const TransferDisk &disk;
    const qint64 margin;
    std::map<QString, Folder> folders;
};
