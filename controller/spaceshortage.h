#pragma once

#include <QtGlobal>

// The files of a run that did not fit on the disk, and what they need there together: the
// window asks for all of it at once, not for one file's share round after round.
class SpaceShortage
{
public:
    // One file that did not fit: announced is what it still had to fetch (-1: its length
    // was never announced), needed what the engine found missing for it alone.
    void add(qint64 announced, qint64 needed);

    int files() const { return count; }
    // Whether a file's size was unknown, so that the figure is a lower bound.
    bool sizesUnknown() const { return unknown; }

    // Bytes to free so that every file fits with the margin beside them, given the free
    // space now (-1 when unknown: then the largest single shortfall, the one sure figure).
    qint64 bytesToFree(qint64 freeBytes, qint64 margin) const;
    // The same in MiB, rounded up; at least 1 once a file did not fit.
    int megabytesToFree(qint64 freeBytes, qint64 margin) const;

private:
    int count = 0;
    bool unknown = false;
    qint64 announcedSum = 0;
    qint64 largestNeeded = 0;
};
