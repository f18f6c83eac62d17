#pragma once

// An emulated network link in front of the service: a TCP relay on
// 127.0.0.1 that passes every connection on to the service's own port,
// bytes in both directions sharing one rate, and every byte held for the
// one-way delay before it is passed on. A request and its answer thus cost
// at least two delays (a new connection two more, for its handshake), and a
// body takes its size over the rate, as over a real uplink.

#include "devservice/rateline.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace devsvc {

struct LinkSettings
{
    qint64 bytesPerSecond = 0; // 0: no rate limit
    int oneWayDelayMs = 0;
    bool active() const { return bytesPerSecond > 0 || oneWayDelayMs > 0; }
};

class LinkEmulator final
{
public:
    LinkEmulator(const LinkSettings &settings, quint16 targetPort);
    ~LinkEmulator();

    // Listens on 127.0.0.1:port (0: a free port); false when it cannot.
    bool listen(quint16 port);
    quint16 port() const { return m_port; }
    // Closes the listener and every relayed connection, waits for the relay
    // threads.
    void stop();

    struct Connection;

private:
    Q_DISABLE_COPY(LinkEmulator)
    void acceptLoop();
    void relay(int clientFd);
    void startPump(const std::shared_ptr<Connection> &connection, int direction);

    const LinkSettings m_settings;
    const quint16 m_targetPort;
    RateLine m_rate;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_threads = 0; // pump threads still running
    std::list<std::weak_ptr<Connection>> m_connections;
};

// "100mbit", "512kbit", "1gbit" (decimal units, bits per second) to bytes
// per second; 0 when the text is not such a rate.
qint64 parseLinkRate(const QString &text);
// "25ms" (or a plain number of milliseconds); -1 when it is not.
int parseLinkDelay(const QString &text);

} // namespace devsvc
