#pragma once

// One time line for bytes that share a rate: every caller reserves the time
// its bytes take at the rate and sleeps to the end of its slot, so that all
// callers together stay at the rate (used by the bandwidth cap and by the
// emulated link).

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace devsvc {

class RateLine final
{
public:
    RateLine() = default;

    void setRate(qint64 bytesPerSecond); // <= 0: no limit (and sleepers go on)
    qint64 rate() const { return m_rate.load(std::memory_order_relaxed); }
    // Blocks until `bytes` may have passed; at once when there is no rate.
    void take(size_t bytes);

private:
    Q_DISABLE_COPY(RateLine)

    std::mutex m_mutex;
    std::atomic<qint64> m_rate{0};
    qint64 m_nextFreeUs = 0;
};

} // namespace devsvc
