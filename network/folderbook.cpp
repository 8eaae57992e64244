/*
 * Keeps one record per target folder for as long as transfers into it are in the engine. enter()
 * counts a transfer and looks at the folder only for the first one. leave() uncounts a transfer
 * and drops the record with the last one. spaceFor() caches the free space for a second, then
 * subtracts what was written since and the margin. makePartialFolder() makes the partial subfolder
 * at most once per record.
 */
#include "folderbook.h"

#include "network/contentname.h"
#include "network/partialrecord.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace {

// Meanwhile what the engine wrote there is taken off the last answer.
constexpr qint64 freeSpaceMaxAgeMs = 1000;

} // namespace

FolderBook::FolderBook(const TransferDisk &diskCalls, qint64 marginBytes)
    : disk(diskCalls), margin(marginBytes)
{
}

FolderBook::Folder &FolderBook::enter(const QString &path)
{
    Folder &folder = folders[path];
    // transfers is 0 only for a record that operator[] has just made, since leave erases a folder
    // when its count reaches 0.
    if (folder.transfers == 0) {
        folder.path = path;
        folder.exists = QFileInfo(path).isDir();
        // Never through a link planted at the partial folder's place.
        const QString partials = TransferQueue::partialFolder(path);
        folder.partialsBefore = folder.exists && PartialFolder::settle(partials.chopped(1));
        if (folder.partialsBefore)
            PartialFolder::takeOverEarlier(partials);
        folder.partialsMade = folder.partialsBefore;
    }
    ++folder.transfers;
    return folder;
}

void FolderBook::leave(Folder &folder)
{
    if (--folder.transfers > 0)
        return;
    if (folder.partialsMade)
        QDir(folder.path).rmdir(ContentName::partialFolderName());
    // The path is copied before erasing, because folder is the map's own element and erase
    // destroys it.
    folders.erase(QString(folder.path));
}

qint64 FolderBook::spaceFor(Folder &folder, qint64 now)
{
    if (folder.freeAtMs < 0 || now - folder.freeAtMs >= freeSpaceMaxAgeMs) {
        folder.free = disk.freeBytes(folder.path);
        folder.freeAtMs = now;
        folder.writtenSince = 0;
    }
    if (folder.free < 0)
        return std::numeric_limits<qint64>::max();
    return folder.free - folder.writtenSince - margin;
}

bool FolderBook::makePartialFolder(Folder &folder)
{
    if (folder.partialsMade)
        return true;
    const QString partials = TransferQueue::partialFolder(folder.path);
    if (!PartialFolder::settle(partials.chopped(1))
        && !QDir(folder.path).mkdir(ContentName::partialFolderName()))
        return false;
    folder.partialsMade = true;
    return true;
}

qint64 FolderBook::shortfall(const Folder &folder, qint64 left) const
{
    const qint64 free = qMax<qint64>(0, freeBytes(folder));
    return qMax<qint64>(1, left + margin - free);
}
