/*
 * Relays loopback TCP connections to the service's port while holding every byte for a one-way
 * delay and charging it to one shared rate. The accept thread takes each connection, connects it
 * to the target port, and starts four detached threads over one shared Connection: a reader and a
 * writer for each direction. A reader pulls bytes from its socket, charges them to m_rate, stamps
 * them with a due time and queues them. The matching writer waits until each piece is due and
 * sends it to the other socket; an empty piece becomes a half-close. stop() blocks new
 * connections, breaks every live one and waits until the m_threads count of running pumps reaches
 * zero.
 */
#include "devservice/linkemulator.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <deque>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devsvc {

namespace {

using Clock = std::chrono::steady_clock;

// Largest single recv, and so the largest piece in a queue. It is also the margin added to the
// in-flight limit, because a reader checks the limit before it reads up to one more piece.
constexpr size_t kPiece = 64 * 1024;

// Turns off Nagle's algorithm so small writes leave at once and the emulated delay is the only one
// added; a failure is ignored.
void setNoDelay(int fd)
{
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

int connectLoopback(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    setNoDelay(fd);
    return fd;
}

// Loops over partial sends and retries on EINTR. MSG_NOSIGNAL turns a write to a closed peer into
// an error instead of SIGPIPE. Returns false on any error or a zero-byte send.
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// One relayed connection: two directions (0: client to service, 1: service
// to client), each a queue of pieces in flight with the time they are due.
struct LinkEmulator::Connection
{
    struct Piece
    {
        Clock::time_point due;
        std::vector<char> bytes; // empty: the sender closed its side
    };
    struct Direction
    {
        std::deque<Piece> queue;
        // Sum of the byte sizes in queue. The reader compares it with the limit before reading;
        // the writer subtracts each piece it takes.
        size_t queued = 0;
    };

    int fds[2] = {-1, -1}; // client, service
    std::mutex mutex;
    std::condition_variable changed;
    // Indexed by direction: direction d reads from fds[d] and writes to fds[1 - d].
    Direction directions[2];
    bool broken = false; // a side failed: both are shut down
    // The client's first bytes cannot leave before the handshake's round
    // trip: nothing arrives from the client before this.
    Clock::time_point open;

    // Runs when the last shared_ptr is released. m_connections holds only weak pointers, so that
    // is when the last pump thread ends; both sockets are then closed.
    ~Connection()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    // Sets the flag under the lock so that waiting pumps see it, then wakes them. Shutting down
    // both sockets makes any pump blocked in recv or send return. Called by a pump on error and by
    // stop().
    void breakOff()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            broken = true;
        }
        changed.notify_all();
        for (int fd : fds)
            ::shutdown(fd, SHUT_RDWR);
    }
};

LinkEmulator::LinkEmulator(const LinkSettings &settings, quint16 targetPort)
    : m_settings(settings), m_targetPort(targetPort)
{
    // RateLine is shared by all pumps of all connections, so both directions of every connection
    // draw on one rate.
    m_rate.setRate(settings.bytesPerSecond);
}

LinkEmulator::~LinkEmulator()
{
    stop();
}

// Binds to loopback only. With port 0 the kernel picks a port, and getsockname reads back the
// actual one into m_port. The accept thread starts only after bind and listen succeed.
bool LinkEmulator::listen(quint16 port)
{
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    int yes = 1;
    // Lets the port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listenFd, 128) != 0
        || getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void LinkEmulator::acceptLoop()
{
    // poll waits at most 100 ms, so m_stopping is checked at least that often even with no
    // clients. A failed accept is skipped.
    while (!m_stopping.load()) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        setNoDelay(fd);
        // relay runs on the accept thread, so each connection reaches the service before the next
        // one is accepted.
        relay(fd);
    }
}

void LinkEmulator::relay(int clientFd)
{
    // When the service cannot be reached, the client is closed at once and no pumps start.
    const int serviceFd = connectLoopback(m_targetPort);
    if (serviceFd < 0) {
        ::close(clientFd);
        return;
    }
    auto connection = std::make_shared<Connection>();
    connection->fds[0] = clientFd;
    connection->fds[1] = serviceFd;
    // Example: with a 40 ms delay, open is 80 ms after accept, and the client's first bytes are
    // due no sooner than 120 ms after accept.
    connection->open = Clock::now() + 2 * std::chrono::milliseconds(m_settings.oneWayDelayMs);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops entries for connections that have already ended, so the list does not grow with
        // every connection ever relayed.
        m_connections.remove_if([](const std::weak_ptr<Connection> &c) { return c.expired(); });
        m_connections.push_back(connection);
    }
    // Direction 0 carries client to service, direction 1 service to client.
    startPump(connection, 0);
    startPump(connection, 1);
}

// Each direction has a reader (takes the bytes off the sending side at the
// link's rate and stamps them with the time they arrive at the far end) and
// a writer (hands them to the receiving side when they are due).
void LinkEmulator::startPump(const std::shared_ptr<Connection> &connection, int direction)
{
    const auto delay = std::chrono::milliseconds(m_settings.oneWayDelayMs);
    // In flight at most what the link holds over the delay, and a margin.
    const size_t limit = size_t(qMax<qint64>(256 * 1024,
                             m_settings.bytesPerSecond > 0 ? m_settings.bytesPerSecond * m_settings.oneWayDelayMs / 500
                                                           : 16 * 1024 * 1024))
        + kPiece;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before either thread exists, so stop() cannot see zero while pumps are still
        // being created.
        m_threads += 2;
    }
    auto finished = [this, connection] {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_threads;
        m_idle.notify_all();
    };

    std::thread([this, connection, direction, delay, limit, finished] {
        Connection &c = *connection;
        Connection::Direction &d = c.directions[direction];
        const int from = c.fds[direction];
        std::vector<char> buffer(kPiece);
        while (true) {
            {
                std::unique_lock<std::mutex> lock(c.mutex);
                // While the queue is full the reader stops reading, so TCP flow control slows the
                // sender. The 100 ms timeout is needed because m_stopping is not signalled on this
                // condition variable.
                while (!c.broken && d.queued >= limit && !m_stopping.load())
                    c.changed.wait_for(lock, std::chrono::milliseconds(100));
                if (c.broken || m_stopping.load())
                    break;
            }
            // A return of 0 is an orderly close. It falls through and queues an empty piece, so
            // the close travels with the data.
            const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                c.breakOff();
                break;
            }
            if (n > 0)
                m_rate.take(size_t(n));
            // The send time never goes backwards in either queue, so pieces are due in queue order
            // and the writer only needs to look at the front.
            const Clock::time_point sent = direction == 0 ? std::max(Clock::now(), c.open) : Clock::now();
            Connection::Piece piece{sent + delay, std::vector<char>(buffer.data(), buffer.data() + n)};
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                d.queued += size_t(n);
                d.queue.push_back(std::move(piece));
            }
            c.changed.notify_all();
            // After queueing the close the reader ends. The writer keeps draining what is left,
            // and the other direction goes on.
            if (n == 0)
                break;
        }
        finished();
    }).detach();

    std::thread([this, connection, direction, finished] {
        Connection &c = *connection;
        Connection::Direction &d = c.directions[direction];
        const int to = c.fds[1 - direction];
        while (true) {
            Connection::Piece piece;
            {
                std::unique_lock<std::mutex> lock(c.mutex);
                // Waits for a piece, breakage or stop, checking m_stopping at least every 100 ms.
                while (!c.broken && d.queue.empty() && !m_stopping.load())
                    c.changed.wait_for(lock, std::chrono::milliseconds(100));
                if (c.broken || m_stopping.load())
                    break;
                const Clock::time_point due = d.queue.front().due;
                // When the front piece is not due yet, the writer sleeps until it is due, waking
                // at least every 100 ms to check for stop, then re-checks from the top.
                if (Clock::now() < due) {
                    c.changed.wait_until(lock, std::min(due, Clock::now() + std::chrono::milliseconds(100)));
                    continue;
                }
                piece = std::move(d.queue.front());
                d.queue.pop_front();
                d.queued -= piece.bytes.size();
            }
            // Wakes the reader of this direction if it is waiting for room in the queue.
            c.changed.notify_all();
            if (piece.bytes.empty()) {
                ::shutdown(to, SHUT_WR); // the close travels like the bytes
                break;
            }
            // A failed send breaks off both directions, not only this one.
            if (!sendAll(to, piece.bytes.data(), piece.bytes.size())) {
                c.breakOff();
                break;
            }
        }
        finished();
    }).detach();
}

// Does nothing unless listen succeeded and stop has not run, so the destructor can call it again.
// The accept thread is joined before the listener closes, so no new connection can start during
// teardown.
void LinkEmulator::stop()
{
    if (m_listenFd < 0)
        return;
    m_stopping.store(true);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    // m_mutex is held while the live connections are broken. wait_for releases it, which lets the
    // pumps' finished callbacks decrement m_threads.
    std::unique_lock<std::mutex> lock(m_mutex);
    for (const std::weak_ptr<Connection> &weak : m_connections)
        if (const std::shared_ptr<Connection> c = weak.lock())
            c->breakOff();
    m_connections.clear();
    m_rate.setRate(0); // sleeping readers go on at once
    // Every pump wakes within 100 ms of the flag; the bound is only a guard.
    m_idle.wait_for(lock, std::chrono::seconds(10), [this] { return m_threads == 0; });
}

// Example: "100mbit" is 1e8 bits, or 12,500,000 bytes per second, and " 512KBIT " matches after
// trimming, ignoring case. Text without a unit, or with a space between number and unit, gives 0.
qint64 parseLinkRate(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d+(?:\\.\\d+)?)(kbit|mbit|gbit)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return 0;
    const QString unit = m.captured(2).toLower();
    const double scale = unit == QLatin1String("kbit") ? 1e3 : unit == QLatin1String("mbit") ? 1e6 : 1e9;
    const double bits = m.captured(1).toDouble() * scale;
    // Rates below 8 bits or above 1e12 bits give 0. Example: "2000gbit" is 2e12 bits and is
    // refused.
    return bits >= 8 && bits <= 1e12 ? qint64(bits / 8) : 0;
}

// Takes one to five digits with an optional lowercase "ms", so "25ms" and "25" give 25, and "25
// ms", "25MS" or "100000" give -1. Zero is accepted.
int parseLinkDelay(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})(ms)?$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace devsvc
