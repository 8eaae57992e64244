#pragma once

// Bytes over a sliding window of time, for a rate or a floor; its owner's thread only.

#include <QtGlobal>

#include <chrono>
#include <deque>
#include <utility>

// Milliseconds of the steady clock, the time every window and pause is measured in.
inline qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class RateWindow
{
public:
    // Samples closer than stepMs to the last one are not kept.
    explicit RateWindow(qint64 windowMs, qint64 stepMs = 0) : window(windowMs), step(stepMs) {}

    void clear() { samples.clear(); }
    // total: every byte counted so far, at now (milliseconds of a steady clock).
    void add(qint64 now, qint64 total)
    {
        if (samples.empty() || now - samples.back().first >= step)
            samples.push_back({ now, total });
        // The newest sample at or before the window's start stays as its base.
        while (samples.size() >= 2 && samples[1].first <= now - window)
            samples.pop_front();
    }
    // Bytes per second since the window's base; 0 without a span.
    qint64 bytesPerSecond(qint64 now, qint64 total) const
    {
        const qint64 span = samples.empty() ? 0 : now - samples.front().first;
        return span > 0 ? (total - samples.front().second) * 1000 / span : 0;
    }
    // Whether less than floor bytes per second came since the window's base.
    bool below(qint64 now, qint64 total, qint64 floor) const
    {
        if (samples.empty())
            return false;
        return (total - samples.front().second) * 1000 < floor * (now - samples.front().first);
    }

private:
    qint64 window;
    qint64 step;
    std::deque<std::pair<qint64, qint64>> samples; // (time, total)
};
