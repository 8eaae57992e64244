/*
 * Collects the files of a run that did not fit and reduces them to one figure to free: announced
 * sizes are summed, and the largest single shortfall serves as a floor.
 */
#include "spaceshortage.h"

#include <algorithm>
#include <limits>

void SpaceShortage::add(qint64 announced, qint64 needed)
{
    ++count;
    if (announced < 0)
        unknown = true;
    else
        announcedSum = qMin(announcedSum + announced, std::numeric_limits<qint64>::max() / 2);
    largestNeeded = qMax(largestNeeded, needed);
}

qint64 SpaceShortage::bytesToFree(qint64 freeBytes, qint64 margin) const
{
    if (count == 0)
        return 0;
    if (freeBytes < 0)
        return qMax<qint64>(1, largestNeeded);
    // Example: 300 MiB announced, a 50 MiB margin and 200 MiB free give 150 MiB; the 1 keeps a
    // reported shortage from reading zero.
    return std::max<qint64>({ 1, largestNeeded, announcedSum + margin - freeBytes });
}

int SpaceShortage::megabytesToFree(qint64 freeBytes, qint64 margin) const
{
    constexpr qint64 megabyte = 1024 * 1024;
    const qint64 bytes = bytesToFree(freeBytes, margin);
    return int(qMin<qint64>((bytes + megabyte - 1) / megabyte, std::numeric_limits<int>::max()));
}
