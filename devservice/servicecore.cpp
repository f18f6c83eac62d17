/*
 * Owns the emulator's HTTP server, its data folder, state, fault table, request log and WCS store,
 * and starts and stops the server on a thread of its own. The OSS store is reached through
 * OssHook, which is made on the first ossHook() call and takes the bucket the state names at that
 * moment. start() calls ossHook() before configure(), because configure() dereferences m_oss to
 * register the bucket's routes and to keep the fallback routes off the bucket. Pre- and
 * post-routing handlers wrap every route: the first injects faults, the second writes the request
 * log. When the OSS module is not built in, OssHook keeps only a bucket name and a random key
 * pair, and registers no routes.
 */
#include "devservice/servicecore.h"

#include "devservice/bodygate.h"
#include "devservice/linkemulator.h"
#include "devservice/routes.h"
#include "devservice/wcs/wcsstore.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QRandomGenerator>

#if __has_include("devservice/oss/ossstore.h")
#include "devservice/oss/ossstore.h"
// Decides at compile time which members and bodies OssHook has; each of its methods below branches
// on it.
#define DEVSERVICE_HAS_OSS_STORE 1
#else
#define DEVSERVICE_HAS_OSS_STORE 0
#endif

#include <chrono>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace devsvc {

namespace {

// Makes `bytes` random bytes, then base64url-encodes them without padding. For example, 12 bytes
// give 16 characters and 24 bytes give 32. Only the build without the OSS store calls it, hence
// [[maybe_unused]].
[[maybe_unused]] QString randomText(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// The OSS store lives in its own module; this wraps whether it is built in.
class OssHook final
{
public:
    // With the store built in, it keeps its files under <dataDir>/oss and checks Date headers
    // against the clock passed in, which includes the service's clock offset. Without it, the key
    // pair is drawn once here, so every ossCoordinates() call hands out the same pair.
    OssHook(const QString &dataDir, bool digestOnly, const QString &bucket, std::function<qint64()> clock)
#if DEVSERVICE_HAS_OSS_STORE
        : m_store(dataDir + QStringLiteral("/oss"), digestOnly, bucket)
    {
        m_store.setClock(std::move(clock));
    }
#else
    {
        Q_UNUSED(dataDir)
        Q_UNUSED(digestOnly)
        Q_UNUSED(clock)
        m_bucket = bucket;
        m_id = randomText(12);
        m_secret = randomText(24);
    }
#endif

    QString bucket() const
    {
#if DEVSERVICE_HAS_OSS_STORE
        return m_store.bucket();
#else
        return m_bucket;
#endif
    }
    QPair<QString, QString> keys() const
    {
#if DEVSERVICE_HAS_OSS_STORE
        const OssCredentials c = m_store.credentials();
        return qMakePair(c.accessKeyId, c.accessKeySecret);
#else
        return qMakePair(m_id, m_secret);
#endif
    }
    void registerRoutes(httplib::Server &server)
    {
#if DEVSERVICE_HAS_OSS_STORE
        registerOssRoutes(server, m_store);
#else
        Q_UNUSED(server)
#endif
    }
    void setReadRate(qint64 rate)
    {
#if DEVSERVICE_HAS_OSS_STORE
        m_store.setPartReadRate(rate);
#else
        Q_UNUSED(rate)
#endif
    }
    void resetNextParts(int count, qint64 afterBytes)
    {
#if DEVSERVICE_HAS_OSS_STORE
        m_store.resetNextParts(count, afterBytes);
#else
        Q_UNUSED(count)
        Q_UNUSED(afterBytes)
#endif
    }
    // Empty when the store does not have the key, and in digest-only mode, where the store keeps
    // no whole-object MD5.
    QByteArray objectMd5(const QString &key) const
    {
#if DEVSERVICE_HAS_OSS_STORE
        return m_store.object(key).md5;
#else
        Q_UNUSED(key)
        return QByteArray();
#endif
    }
    void clearFaults()
    {
#if DEVSERVICE_HAS_OSS_STORE
        m_store.clearFaults();
#endif
    }
#if DEVSERVICE_HAS_OSS_STORE
    OssStore &store() { return m_store; }

private:
    OssStore m_store;
#else
private:
    QString m_bucket;
    QString m_id;
    QString m_secret;
#endif
};

// These free functions give code that sees only the forward declaration of OssHook in
// servicecore.h a way to reach its switches.
void ossSetReadRate(OssHook &oss, qint64 bytesPerSecond)
{
    oss.setReadRate(bytesPerSecond);
}

void ossResetNextParts(OssHook &oss, int count, qint64 afterBytes)
{
    oss.resetNextParts(count, afterBytes);
}

void ossClearFaults(OssHook &oss)
{
    oss.clearFaults();
}

QString ossBucketOf(OssHook &oss)
{
    return oss.bucket();
}

QByteArray ossObjectMd5(OssHook &oss, const QString &key)
{
    return oss.objectMd5(key);
}

// m_dataDir must be settled before the ticket file and the WcsStore use it. With no folder given,
// a QTemporaryDir owned by the core provides one, and that folder goes away with the core.
ServiceCore::ServiceCore(const DevService::Options &options) : m_options(options)
{
    if (m_options.dataDir.isEmpty()) {
        m_tempDir = std::make_unique<QTemporaryDir>();
        m_dataDir = m_tempDir->path();
    } else {
        // Made absolute so that later paths built from it do not depend on the working directory;
        // mkpath creates missing parents, and its result is not checked.
        m_dataDir = QDir(m_options.dataDir).absolutePath();
        QDir().mkpath(m_dataDir);
    }
    m_state.setEncodeDelay(m_options.encodeDelayMs);
    // Upload tokens and block states live in the data folder, so a batch
    // outlives a restart of the service on the same folder.
    m_state.keepTicketsIn(m_dataDir + QStringLiteral("/wcs-tickets.json"));
    m_wcs = std::make_unique<WcsStore>(m_dataDir, m_options.digestOnly);
}

ServiceCore::~ServiceCore()
{
    // stop() returns at once when the server was never started or is already stopped.
    stop();
}

// Empty values are skipped and duplicates are kept once, in first-seen order; the check is a
// linear search under m_secretMutex.
void ServiceCore::noteSecret(const QString &value)
{
    if (value.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_secretMutex);
    if (!m_secrets.contains(value))
        m_secrets.append(value);
}

QStringList ServiceCore::handedOutSecrets() const
{
    std::lock_guard<std::mutex> lock(m_secretMutex);
    return m_secrets;
}

qint64 ServiceCore::nowMs() const
{
    // The offset shifts every time the service reports, for example -60000 puts the service's
    // clock one minute behind the host's.
    return QDateTime::currentMSecsSinceEpoch() + m_clockOffsetMs.load();
}

QString ServiceCore::baseUrl() const
{
    return QStringLiteral("http://") + hostName();
}

QString ServiceCore::hostName() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port.load());
}

QString ServiceCore::errorString() const
{
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    return m_error;
}

bool ServiceCore::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    return m_server && m_server->is_running();
}

// The endpoint comes from the bound port, so the coordinates are only useful after start(); token
// is left empty.
OssCoordinates ServiceCore::ossCoordinates()
{
    OssCoordinates c;
    OssHook *oss = ossHook();
    c.bucket = oss->bucket();
    const auto keys = oss->keys();
    c.accessId = keys.first;
    c.accessKey = keys.second;
    c.endpoint = baseUrl();
    return c;
}

// The lock makes concurrent first calls build a single hook. The bucket is fixed when the hook is
// made, so a later change to the state's bucket does not reach the store. The clock lambda
// captures `this`, which is sound because the core owns the hook.
OssHook *ServiceCore::ossHook()
{
    // Made on first use, after seeding has named the bucket.
    std::lock_guard<std::mutex> lock(m_ossMutex);
    if (!m_oss)
        m_oss = std::make_unique<OssHook>(m_dataDir, m_options.digestOnly, m_state.ossBucket(),
                                          [this] { return nowMs(); });
    return m_oss.get();
}

void ServiceCore::configure(httplib::Server &server)
{
    // At least four worker threads, whatever the options ask for.
    const int threads = std::max(4, m_options.threads);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    // Answers go out at once (no waiting for the peer's delayed ACK); the
    // accepted sockets inherit these options from the listening one.
    server.set_socket_options([](socket_t sock) {
        httplib::default_socket_options(sock);
        int yes = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        int buffer = 4 * 1024 * 1024;
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    });
    // The body limit is 64 GiB; read and write timeouts are 10 s, and an idle keep-alive
    // connection lasts 5 s for up to 1000 requests.
    server.set_payload_max_length(size_t(64) * 1024 * 1024 * 1024);
    server.set_keep_alive_max_count(1000);
    server.set_keep_alive_timeout(5);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);

    // The order is canned answer, then delay, then stall. The delay loop checks port() every 10
    // ms, so stop(), which stores port 0, cuts injected delays short. A stalled request whose hold
    // returns false gets 503 and a closed connection.
    server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        // Cleared first, so the post-routing handler sees only what this request's handlers noted.
        resetBodyNote();
        const QString method = QString::fromStdString(req.method);
        const QString path = QString::fromStdString(req.path);
        if (const auto canned = m_faults.takeAnswer(method, path)) {
            answerAndClose(res, canned->status, canned->body.toStdString());
            return httplib::Server::HandlerResponse::Handled;
        }
        if (const auto delay = m_faults.takeDelay(method, path)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(*delay);
            while (std::chrono::steady_clock::now() < until && port() != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_faults.takeStall(method, path) && !m_faults.holdStall()) {
            answerAndClose(res, 503, R"({"code":503,"status":"error","message":"service stopping"})");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Logged just before the answer is written, so a client that has its
    // answer finds its request in the log.
    server.set_post_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        BodyNote &note = currentBodyNote();
        // A request whose handler already logged it is not logged a second time.
        if (note.logged)
            return;
        RequestLogEntry e;
        e.receivedMs = nowMs();
        e.method = QString::fromStdString(req.method);
        e.path = QString::fromStdString(req.path);
        const auto q = req.target.find('?');
        if (q != std::string::npos)
            e.query = QString::fromStdString(req.target.substr(q + 1));
        for (const auto &h : req.headers)
            e.headers.append(qMakePair(QByteArray::fromStdString(h.first), QByteArray::fromStdString(h.second)));
        // Sizes come from three places. Streamed bodies take size and MD5 from the note. Empty
        // bodies with a Content-Length header take the announced size. Buffered bodies take their
        // real size, with an MD5 only when digests are enabled and the body is at most 256 KiB; a
        // 300 KiB body, for example, logs 307200 and no MD5.
        if (note.streamed) {
            e.bodySize = note.size;
            e.bodyMd5 = note.md5;
        } else if (req.body.empty() && req.has_header("Content-Length")) {
            // Read by a handler of its own (the OSS store): the announced size.
            e.bodySize = QByteArray::fromStdString(req.get_header_value("Content-Length")).toLongLong();
        } else {
            e.bodySize = qint64(req.body.size());
            if (!req.body.empty() && m_options.logBodyDigest && req.body.size() <= 256 * 1024)
                e.bodyMd5 = QCryptographicHash::hash(QByteArray::fromStdString(req.body), QCryptographicHash::Md5).toHex();
        }
        e.status = res.status;
        m_log.append(e);
        note.logged = true;
    });

    // The bucket routes and the catch-all fallback routes come after the specific ones, so the
    // fallback's patterns get only what earlier routes leave. m_oss must already exist at this
    // point.
    registerApiRoutes(server, *this);
    registerWebRoutes(server, *this);
    registerWcsRoutes(server, *this);
    m_oss->registerRoutes(server);
    registerFallbackRoutes(server, *this, m_oss->bucket());
}

bool ServiceCore::start(quint16 port)
{
    // Called before m_lifeMutex is taken and before configure(), which dereferences m_oss.
    OssHook *oss = ossHook();
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    // A second start() returns true without binding again, even when it asks for another port.
    if (m_server)
        return true;
    Q_UNUSED(oss)
    m_faults.reopen();
    m_server = std::make_unique<httplib::Server>();
    configure(*m_server);
    const LinkSettings link{m_options.linkBytesPerSecond, m_options.linkDelayMs};
    int bound = -1;
    // With the link emulator active, the server binds any free port and the relay listens on the
    // asked-for port. The relay's port then becomes the service's address.
    if (port == 0 || link.active())
        bound = m_server->bind_to_any_port("127.0.0.1");
    else if (m_server->bind_to_port("127.0.0.1", port))
        bound = port;
    if (bound > 0 && link.active()) {
        // The server listens on a port of its own; the link relay takes the
        // asked-for port and is the service's address.
        m_link = std::make_unique<LinkEmulator>(link, quint16(bound));
        bound = m_link->listen(port) ? m_link->port() : -1;
        if (bound <= 0)
            m_link.reset();
    }
    // On failure, m_error keeps the reason and m_server is dropped, so a later start() can try
    // again.
    if (bound <= 0) {
        m_error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port);
        m_server.reset();
        return false;
    }
    m_port.store(quint16(bound));
    m_error.clear();
    httplib::Server *server = m_server.get();
    m_thread = std::thread([server] { server->listen_after_bind(); });
    // Waits up to 500 × 2 ms = 1 s for the server to listen, and returns true even if it is not
    // listening yet.
    for (int i = 0; i < 500 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void ServiceCore::stop()
{
    // The server, link and thread are moved out under the lock, so the blocking stop and join run
    // without holding m_lifeMutex.
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<LinkEmulator> link;
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_lifeMutex);
        if (!m_server)
            return;
        server = std::move(m_server);
        link = std::move(m_link);
        thread = std::move(m_thread);
    }
    // The order matters: port 0 ends the delay loops, the link is stopped, and shutting down the
    // faults releases stalled handlers, so server->stop() and join() do not wait on them.
    m_port.store(0);     // ends injected delays
    if (link)
        link->stop();
    m_faults.shutdown(); // releases held answers
    server->stop();
    if (thread.joinable())
        thread.join();
}

} // namespace devsvc
