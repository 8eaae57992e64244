/*
 * Turns each transfer's end into a verdict, counts it against the run, and derives the progress
 * figures and final outcome the window is told. startFolder resets only the folder's counters, so
 * missing files, files not on the server and held paths build up across folders and packs.
 * fraction, secondsLeft and folderBytes only read those counters together with the queue's
 * TransferProgress.
 */
#include "contentrun.h"

#include <QtGlobal>

ContentRun::FileVerdict ContentRun::verdictOf(TransferOutcome outcome)
{
    // Failed, Cancelled and any outcome not named here fall through to Missing, which a later try
    // may still fetch.
    switch (outcome) {
    case TransferOutcome::Complete:
    case TransferOutcome::AlreadyPresent:
        return FileVerdict::Held;
    case TransferOutcome::RefusedName:
        return FileVerdict::Skipped;
    case TransferOutcome::NotFound:
        return FileVerdict::NotOnServer;
    case TransferOutcome::NoSpace:
        return FileVerdict::NoSpace;
    case TransferOutcome::Failed:
    case TransferOutcome::Cancelled:
        break;
    }
    return FileVerdict::Missing;
}

void ContentRun::startFolder(int files)
{
    filesTotal = files;
    filesDone = 0;
    presentFiles = 0;
    // -1 means no bytes have come yet; transferProgress then takes the queue's count as the
    // folder's base.
    folderStartBytes = -1;
    shownFraction = 0;
}

void ContentRun::noteFile(TransferOutcome outcome, const QString &held)
{
    ++filesDone;
    if (outcome == TransferOutcome::AlreadyPresent)
        ++presentFiles;
    switch (verdictOf(outcome)) {
    case FileVerdict::Held:
        heldPaths << held;
        // Held and Skipped return before the run is marked incomplete, so neither holds the
        // version back.
        return;
    case FileVerdict::Skipped:
        return;
    case FileVerdict::NotOnServer:
        ++notOnServer;
        break;
    case FileVerdict::NoSpace:
    case FileVerdict::Missing:
        break;
    }
    packIncomplete = true;
    ++missingFiles;
}

float ContentRun::fraction(double filesInFlight) const
{
    if (filesTotal <= 0)
        return shownFraction;
    const double share = (filesDone + filesInFlight) / filesTotal;
    // shownFraction is the floor: with 10 files, 3 done and 0.5 in flight the share is 0.35, but
    // after 0.4 was shown, 0.4 is returned.
    return qBound(shownFraction, float(share), 1.0f);
}

int ContentRun::secondsLeft(qint64 elapsedMs, const TransferProgress &progress,
                            int inFlightLimit) const
{
    if (elapsedMs < settleMs || progress.bytesPerSecond <= 0 || filesTotal <= 0)
        return -1;
    if (progress.bytesToCome >= 0 && filesTotal - filesDone <= inFlightLimit)
        return int(progress.bytesToCome / progress.bytesPerSecond) + 1;
    const double filesSoFar = filesDone + progress.filesInFlight;
    if (filesSoFar <= 0)
        return -1;
    const double filesLeft = filesTotal - filesSoFar;
    // For 6000 ms over 3 files with 10 in all: 6 / 3 * 7 = 14, returned as 15.
    return int(double(elapsedMs) / 1000.0 / filesSoFar * filesLeft) + 1;
}

qint64 ContentRun::folderBytes(const TransferProgress &progress, int inFlightLimit,
                               bool *exact) const
{
    *exact = false;
    const qint64 received = folderStartBytes < 0 ? 0 : progress.bytesReceived - folderStartBytes;
    if (filesTotal <= 0)
        return -1;
    if (progress.bytesToCome >= 0 && filesTotal - filesDone <= inFlightLimit) {
        *exact = true;
        return received + progress.bytesToCome;
    }
    // Files that were already here brought no bytes: they say nothing of the others' size.
    const double fetchedSoFar = filesDone - presentFiles + progress.filesInFlight;
    if (fetchedSoFar < 1 || received <= 0)
        return -1;
    // For 30 MiB received, 5 done of which 2 were present, and 10 in all: 30 / 3 * 8 = 80 MiB.
    return qint64(double(received) / fetchedSoFar * (filesTotal - presentFiles));
}

ContentRun::Outcome ContentRun::outcome() const
{
    // A missing list hides how many files are lacking, so it comes before Incomplete.
    if (failedLists > 0)
        return Outcome::ListMissing;
    return packIncomplete || initialIncomplete ? Outcome::Incomplete : Outcome::Complete;
}
