#include "devservice/rateline.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace devsvc {

namespace {

qint64 steadyMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void RateLine::setRate(qint64 bytesPerSecond)
{
    m_rate.store(bytesPerSecond > 0 ? bytesPerSecond : 0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextFreeUs = 0;
}

void RateLine::take(size_t bytes)
{
    const qint64 rate = m_rate.load(std::memory_order_relaxed);
    if (rate <= 0)
        return;
    qint64 until = 0;
    {
        // Reserve a slot on the shared time line, then sleep to its end.
        std::lock_guard<std::mutex> lock(m_mutex);
        const qint64 now = steadyMicros();
        // A caller that slept past its slot may catch up within a short
        // window, so that oversleeping does not pull the rate below the cap.
        constexpr qint64 kCatchUpUs = 20000;
        const qint64 start = std::max(now - kCatchUpUs, m_nextFreeUs);
        m_nextFreeUs = start + qint64(bytes) * 1000000 / rate;
        until = m_nextFreeUs;
    }
    // Sleep in slices so that a raised cap takes effect quickly.
    while (true) {
        const qint64 left = until - steadyMicros();
        if (left <= 0 || m_rate.load(std::memory_order_relaxed) <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<qint64>(left, 100000)));
    }
}

} // namespace devsvc
