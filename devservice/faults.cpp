/*
 * Keeps fault rules for the service's request handlers and a bounded log of requests received.
 * Rules are added by kind with a path pattern, optional method and use count; each take call
 * spends one use of the first live rule of its kind. Stalled requests block in holdStall until
 * releaseStalls moves a generation counter, or until shutdown, which holds until reopen after a
 * new start. Body throttling goes to one shared RateLine, and the log wakes waiters on every
 * append. One mutex per object guards its state.
 */
#include "devservice/faults.h"

#include <chrono>

namespace devsvc {

namespace {

// Anchored so a pattern must cover the whole path: "/v2/video" does not match "/v2/video/1/list".
QRegularExpression wholePath(const QString &pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

} // namespace

void FaultTable::add(Kind kind, const QString &pathPattern, const QString &method, int count,
                     int status, const QByteArray &body, qint64 amount)
{
    // A count of 0 adds nothing; a negative count keeps the rule until clear().
    if (count == 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The method is stored upper-cased and later compared exactly with the request's method.
    m_rules.append(Rule{kind, wholePath(pathPattern), method.toUpper(), count, status, body, amount});
}

// The lock is released first because releaseStalls takes the same non-recursive mutex again.
void FaultTable::clear()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.clear();
    }
    setBandwidth(0);
    releaseStalls();
}

// Caller must hold m_mutex; the returned pointer is valid only while it is held. Rules are tried
// in the order added, and spent ones stay in the list but are skipped: a count of 2 goes 2, 1, 0.
FaultTable::Rule *FaultTable::match(Kind kind, const QString &method, const QString &path)
{
    for (int i = 0; i < m_rules.size(); ++i) {
        Rule &r = m_rules[i];
        if (r.kind != kind || r.remaining == 0)
            continue;
        if (!r.method.isEmpty() && r.method != method)
            continue;
        if (!r.path.match(path).hasMatch())
            continue;
        if (r.remaining > 0)
            --r.remaining;
        return &r;
    }
    return nullptr;
}

std::optional<CannedAnswer> FaultTable::takeAnswer(const QString &method, const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Status and body are copied out while the lock is still held.
    if (Rule *r = match(Kind::Answer, method, path))
        return CannedAnswer{r->status, r->body};
    return std::nullopt;
}

std::optional<qint64> FaultTable::takeResetAfter(const QString &method, const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Rule *r = match(Kind::ResetAfter, method, path))
        return r->amount;
    return std::nullopt;
}

std::optional<int> FaultTable::takeDelay(const QString &method, const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Rule *r = match(Kind::Delay, method, path))
        return int(r->amount);
    return std::nullopt;
}

bool FaultTable::takeStall(const QString &method, const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return match(Kind::Stall, method, path) != nullptr;
}

bool FaultTable::holdStall()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_shutdown)
        return false;
    // Only requests already waiting when releaseStalls runs are let go; a request stalled after
    // that waits for the next release.
    const quint64 generation = m_stallGeneration;
    ++m_stalled;
    m_stallCv.wait(lock, [&] { return m_shutdown || m_stallGeneration != generation; });
    --m_stalled;
    return !m_shutdown;
}

void FaultTable::releaseStalls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stallGeneration;
    m_stallCv.notify_all();
}

int FaultTable::stalledCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stalled;
}

void FaultTable::shutdown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = true;
    m_stallCv.notify_all();
}

void FaultTable::reopen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shutdown = false;
}

void FaultTable::setBandwidth(qint64 bytesPerSecond)
{
    m_rate.setRate(bytesPerSecond);
}

void FaultTable::throttle(size_t bytes)
{
    m_rate.take(bytes);
}

void RequestLog::append(const RequestLogEntry &entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // At 100000 entries the oldest is dropped before the new one is added.
    if (m_entries.size() >= 100000)
        m_entries.removeFirst(); // bounded: the oldest go first
    m_entries.append(entry);
    m_cv.notify_all();
}

QList<RequestLogEntry> RequestLog::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

QList<RequestLogEntry> RequestLog::matching(const QString &pathPattern) const
{
    const QRegularExpression re = wholePath(pathPattern);
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<RequestLogEntry> out;
    for (const RequestLogEntry &e : m_entries)
        if (re.match(e.path).hasMatch())
            out.append(e);
    return out;
}

bool RequestLog::waitFor(const QString &pathPattern, int timeoutMs)
{
    const QRegularExpression re = wholePath(pathPattern);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto found = [&] {
        for (const RequestLogEntry &e : m_entries)
            if (re.match(e.path).hasMatch())
                return true;
        return false;
    };
    // The predicate is checked before waiting, so a request logged earlier returns true at once;
    // on timeout the predicate's last result is returned.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), found);
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

} // namespace devsvc
