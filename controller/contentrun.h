#pragma once

#include "controller/spaceshortage.h"
#include "network/transferqueue.h"

#include <QHash>
#include <QString>
#include <QStringList>

// One decision about the content and the runs it starts (the initial pack, then the
// update): the folder under way, what its files came to, and what the whole decision
// lacks. The rules below only read it.
struct ContentRun {
    enum class Kind { Initial = 1, Update = 2 };

    // What one file's end makes of the run.
    enum class FileVerdict {
        Held, // the file is in the installation
        Skipped, // no run could fetch it (an unsafe name): it holds nothing back
        Missing, // may arrive on a later try
        NotOnServer, // the server does not have it: no try helps until the service fixes it
        NoSpace, // it did not fit on the disk
    };

    // What the decision's runs came to, as the window is told.
    enum class Outcome {
        Complete,
        Incomplete, // files, or the preparation of playlists, failed
        ListMissing, // a file list did not arrive: what is missing is not known
    };

    Kind kind = Kind::Update;
    QStringList pendingFolders; // folders of the run not yet started
    QString currentFolder;
    QString targetPath; // the local root that receives currentFolder
    QStringList pendingFiles; // names of the current folder's list, all handed to the queue
    int filesTotal = 0;
    int filesDone = 0; // files of the current folder whose outcome arrived
    int presentFiles = 0; // of filesDone, those that were already here
    qint64 folderStartBytes = -1; // the queue's byte count when the folder's first bytes came
    float shownFraction = 0; // the current folder's share last sent: it never goes back

    bool packIncomplete = false; // a file, list or playlist of the current pack failed
    bool initialIncomplete = false; // the initial pack failed, so its update is not recorded
    int missingFiles = 0;
    int notOnServer = 0; // of missingFiles, those the server answered 404 or 410 for
    int failedLists = 0;
    SpaceShortage spaceShort;
    QHash<QString, QStringList> listedNames; // per target folder, every name listed
    QStringList heldPaths; // files the runs left in the installation

    static FileVerdict verdictOf(TransferOutcome outcome);
    // Counts the file's end against the run; held is where the file now is, if it is.
    void noteFile(TransferOutcome outcome, const QString &held);
    void startFolder(int files);

    bool folderUnderWay() const { return filesTotal > 0; }
    bool folderDone() const { return filesDone >= filesTotal; }
    // The share of the current folder done, filesInFlight being the sum of the shares of
    // the files in flight; never below what was shown already, never above 1.
    float fraction(double filesInFlight) const;
    // Seconds the folder still needs, or -1 until that can be told honestly: the rate must
    // have had settleMs to settle. From the bytes to come when every file left is in
    // flight with a known length, otherwise from the rate of files so far.
    int secondsLeft(qint64 elapsedMs, const TransferProgress &progress, int inFlightLimit) const;
    // The folder's size in bytes: exact once every file left is in flight with a known
    // length, otherwise extrapolated from the files so far (exact set to false); -1 while
    // nothing can be told.
    qint64 folderBytes(const TransferProgress &progress, int inFlightLimit, bool *exact) const;

    Outcome outcome() const;
    // The count the window shows: -1 when a list failed (never a count too low).
    int missingReport() const { return failedLists > 0 ? -1 : missingFiles; }

    static constexpr qint64 settleMs = 3000;
};
