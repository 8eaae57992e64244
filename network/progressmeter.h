#pragma once

// Paces the queue's progress reports and smooths their rate; the loop's thread only.

#include "network/ratewindow.h"
#include "network/transferqueue.h"

class ProgressMeter
{
public:
    // How long until the first transfer waiting out its pause tries again, when nothing is
    // fetched meanwhile (the line is down); -1 otherwise.
    template <typename Waiting> static qint64 retryIn(const Waiting &waiting, qint64 now)
    {
        qint64 retryIn = -1;
        for (const auto &transfer : waiting) {
            if (transfer->failures > 0 && transfer->dueMs > now)
                retryIn = retryIn < 0 ? transfer->dueMs - now
                                      : qMin(retryIn, transfer->dueMs - now);
        }
        return retryIn;
    }
    // Whether a report is due: at most every interval, while bytes come, and while
    // transfers remain until the rate shown is down to nothing (a stalled line, a pause
    // before a retry), so that the window does not go on showing the last speed. The start
    // of a wait for a retry, each second of it and its end are reported at once.
    bool due(qint64 now, qint64 received, bool transfersLeft, qint64 retryIn) const
    {
        const bool waitChanged = (retryIn < 0) != (reportedRetryIn < 0)
            || (retryIn >= 0 && (retryIn + 999) / 1000 != (reportedRetryIn + 999) / 1000);
        const bool rateFalling = reportedRate > 0 && transfersLeft;
        return waitChanged
            || ((received != reportedBytes || rateFalling)
                && (lastReportMs < 0 || now - lastReportMs >= intervalMs));
    }
    // A report of received bytes with the smoothed rate; files are added to it.
    TransferProgress begin(qint64 now, qint64 received, qint64 retryIn)
    {
        reportedRetryIn = retryIn;
        rate.add(now, received);
        TransferProgress progress;
        progress.bytesReceived = received;
        progress.bytesPerSecond = rate.bytesPerSecond(now, received);
        progress.bytesToCome = 0;
        progress.retryInMs = retryIn;
        reportedBytes = received;
        reportedRate = progress.bytesPerSecond;
        lastReportMs = now;
        return progress;
    }
    // A file in flight with length bytes of expected (-1: unknown); what it still lacks is
    // known once its body was accepted.
    static void add(TransferProgress &progress, qint64 length, qint64 expected, bool accepted)
    {
        if (expected > 0)
            progress.filesInFlight += double(length) / double(expected);
        if (expected < 0 || !accepted)
            progress.bytesToCome = -1;
        else if (progress.bytesToCome >= 0)
            progress.bytesToCome += qMax<qint64>(0, expected - length);
    }

private:
    static constexpr qint64 intervalMs = 200;
    RateWindow rate { 3000 };
    qint64 reportedBytes = 0;
    qint64 reportedRate = 0;
    qint64 reportedRetryIn = -1;
    qint64 lastReportMs = -1;
};
