// Resumable uploads of the OSS client library against the in-process store.

#include "ossrig.h"

#include "oss/OssClient.h"
#include "oss/OssOperations.h"
#include "oss/UploadCheckpoint.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <mutex>
#include <vector>

using namespace AlibabaCloud::OSS;

namespace {

// Both constants are qint64, so size expressions such as 3 * MiB + 512 * KiB + 17 stay 64-bit and
// match the qint64 test columns without conversion.
constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * 1024;

// One recorded progress call: increment is the number of bytes newly reported, transferred is the
// running total, and total is the file size. The tests check that each increment equals the
// difference between consecutive transferred values.
struct ProgressCall
{
    size_t increment;
    int64_t transferred;
    int64_t total;
};

// Collects every progress call and can run a hook on each one. Its address travels as userData, so
// it must outlive the ResumableUploadObject call it is attached to.
struct ProgressLog
{
    // The handler takes this lock before appending, so calls arriving from more than one upload
    // thread do not race on the vector.
    std::mutex mutex;
    std::vector<ProgressCall> calls;
    // The tests use this to act at a chosen point of the transfer: stopping the client, changing
    // the file, or reading the checkpoint.
    std::function<void(int64_t transferred)> hook;

    // A static function with the callback signature that TransferProgress takes; it gets the log
    // back from userData.
    static void handler(size_t increment, int64_t transferred, int64_t total, void *userData)
    {
        auto *log = static_cast<ProgressLog *>(userData);
        {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->calls.push_back({increment, transferred, total});
        }
        // The hook runs after the lock is released, so a hook that blocks or calls into the client
        // never holds the mutex.
        if (log->hook)
            log->hook(transferred);
    }
    // Binds this object as userData, which is why each ProgressLog must stay alive until the
    // upload returns.
    TransferProgress progress() { return TransferProgress{&ProgressLog::handler, this}; }
};

// The callback description is sent base64-encoded, so the JSON built by the tests passes through
// here before setCallback.
std::string base64(const QByteArray &text)
{
    return text.toBase64().toStdString();
}

// Gathers the part numbers of all uploadPart records and sorts them, because with several threads
// the parts reach the store in any order. Duplicates are kept, so a part sent twice makes a
// comparison against a list of distinct numbers fail.
std::vector<int> partNumbersSent(const QList<devsvc::OssRequestRecord> &records)
{
    std::vector<int> numbers;
    for (const auto &r : records)
        if (r.operation == QLatin1String("uploadPart"))
            numbers.push_back(r.partNumber);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// A loopback port that nobody listens on.
int closedPort()
{
    // Binding to port 0 lets the system pick a free loopback port. The port is read back and the
    // socket is closed without ever listening, so a later connect there is refused. The function
    // returns 0 if bind or getsockname fails.
    const socket_t s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // getsockname reads this as the buffer size and writes back the length of the address it
    // filled in.
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
    return port;
}

// Counts the records whose operation name matches exactly, for example "initiate", "listParts" or
// "complete".
int countOf(const QList<devsvc::OssRequestRecord> &records, const char *operation)
{
    int n = 0;
    for (const auto &r : records)
        n += r.operation == QLatin1String(operation) ? 1 : 0;
    return n;
}

} // namespace

// Each slot writes a file into the temporary directory and uploads it to the rig's store. init()
// resets the store's faults, records, clock and callback behaviour before every test, so one
// test's leftovers do not skew the next.
class TestOssUpload : public QObject
{
    Q_OBJECT

private:
    // Holds files/ for the uploads and store/ for the rig; it is removed together with the test
    // object.
    QTemporaryDir m_dir;
    // Created in initTestCase after InitializeSdk, and destroyed in cleanupTestCase before
    // ShutdownSdk.
    std::unique_ptr<OssRig> m_rig;
    // Each call to newFilePath increments this, so every test and data row uploads from a fresh
    // path. A checkpoint left by an earlier row, kept as path plus .ucp, is therefore never picked
    // up by accident.
    int m_fileSeq = 0;

    ClientConfiguration config() const
    {
        ClientConfiguration c;
        // A 20 ms delay between retries keeps the fault rows that retry parts several times fast.
        c.retryDelayMs = 20; // the part digest check is on by default: exercised as the channel uses it
        return c;
    }
    // Empty overrides mean the store's own credentials are used. refusedRequests passes a wrong
    // secret or an unknown key id here.
    std::unique_ptr<OssClient> client(const std::string &secretOverride = std::string(),
                                      const std::string &idOverride = std::string()) const
    {
        const devsvc::OssCredentials c = m_rig->store().credentials();
        return std::make_unique<OssClient>(
            m_rig->endpoint(), idOverride.empty() ? c.accessKeyId.toStdString() : idOverride,
            secretOverride.empty() ? c.accessKeySecret.toStdString() : secretOverride, config());
    }
    QString newFilePath(const QString &suffix = QStringLiteral(".mp4"))
    {
        // For example, the third call returns files/video3.mp4 inside the temporary directory.
        return m_dir.filePath(QStringLiteral("files/video%1%2").arg(++m_fileSeq).arg(suffix));
    }
    // The placeholder key is replaced by setKey. The fourth argument is the file's own directory,
    // which is where checkpointOf expects the checkpoint.
    UploadObjectRequest request(const QString &path, const std::string &key, uint64_t partSize,
                                uint32_t threads) const
    {
        UploadObjectRequest r(m_rig->store().bucket().toStdString(), "provisional",
                              path.toLocal8Bit().toStdString(),
                              QFileInfo(path).absolutePath().toLocal8Bit().toStdString());
        r.setKey(key);
        r.setPartSize(partSize);
        r.setThreadNum(threads);
        return r;
    }
    // The checkpoint path that the tests read, damage and test for existence.
    static QString checkpointOf(const QString &path) { return path + QStringLiteral(".ucp"); }

    // Runs an upload that is stopped through DisableRequest once `stopAt`
    // bytes went out; returns the checkpoint it left.
    detail::UploadCheckpoint interruptedUpload(const QString &path, const std::string &key,
                                               uint64_t partSize, uint32_t threads, int64_t stopAt)
    {
        // A client of its own, so the DisableRequest below leaves the clients of later uploads
        // enabled.
        auto c = client();
        OssClient *raw = c.get();
        ProgressLog log;
        // The stop is requested from inside the progress callback once stopAt bytes are reported,
        // so parts that are already finished can still be in the checkpoint this returns.
        log.hook = [raw, stopAt](int64_t transferred) {
            if (transferred >= stopAt)
                raw->DisableRequest();
        };
        UploadObjectRequest r = request(path, key, partSize, threads);
        r.setTransferProgress(log.progress());
        const PutObjectOutcome outcome = c->ResumableUploadObject(r);
        // A part request that the stop dropped may still be read by the
        // store (slowly, at the part read rate); its record would land in
        // the next upload's log.
        QTest::qWaitFor([this] { return m_rig->store().openExchanges() == 0; }, 10000);
        // Stays default, with an empty uploadId, when the upload did not end with RequestDisabled,
        // for example because it finished before the stop. Callers check uploadId to catch that
        // case.
        detail::UploadCheckpoint cp;
        // The result of load is not checked; a failed load also leaves cp with an empty uploadId.
        if (!outcome.isSuccess() && outcome.error().Code() == ClientErrorCode::RequestDisabled)
            detail::UploadCheckpoint::load(checkpointOf(path).toStdString(), cp);
        return cp;
    }

private slots:
    // The SDK is initialised before the rig and any client exist. A positive port shows that the
    // rig is listening.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("files"))));
        InitializeSdk();
        m_rig = std::make_unique<OssRig>(m_dir.filePath(QStringLiteral("store")));
        QVERIFY(m_rig->port() > 0);
    }
    // The teardown runs in the reverse order of initTestCase: the rig goes first, then the SDK is
    // shut down.
    void cleanupTestCase()
    {
        m_rig.reset();
        ShutdownSdk();
    }
    // Restores the defaults that single tests change: no faults, no recorded requests, the real
    // clock, a 5000 ms callback timeout, and callbacks answered 200 at once. The connection count
    // is also reset, so completeUpload counts only its own connections.
    void init()
    {
        m_rig->store().clearFaults();
        m_rig->store().clearRequests();
        m_rig->store().setClock(nullptr);
        m_rig->store().setCallbackTimeoutMs(5000);
        m_rig->callbackStatus = 200;
        m_rig->callbackDelayMs = 0;
        m_rig->resetConnections();
    }

    // In the short tail row, 3 MiB + 512 KiB + 17 bytes with 1 MiB parts gives four parts, the
    // last of 524305 bytes.
    void completeUpload_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<int>("threads");
        QTest::addColumn<QString>("key");
        QTest::newRow("small file, one part") << qint64(1000) << 1000LL << 1 << "uploadvideo/20261210/v1.mp4";
        QTest::newRow("empty file") << qint64(0) << 0LL << 1 << "uploadvideo/20261210/empty.mp4";
        QTest::newRow("exact multiple, 2 threads") << 3 * MiB << MiB << 2 << "uploadvideo/20261210/v2.MP4";
        QTest::newRow("short tail, 3 threads") << 3 * MiB + 512 * KiB + 17 << MiB << 3 << "uploadvideo/20261210/v3.flv";
        // 2097157 bytes in 128 KiB parts gives 16 full parts and a 5-byte seventeenth.
        QTest::newRow("many parts, 1 thread") << 2 * MiB + 5 << 128 * KiB << 1 << "uploadvideo/20261210/v4.mkv";
        // The key holds non-ASCII text, a space, '+', '&' and '%'. It must reach the store
        // unchanged and come back percent-encoded in the callback body.
        QTest::newRow("key needing escapes") << 300 * KiB << 100 * KiB << 2
                                             << QStringLiteral("uploadvideo/20261210/测试 a+b&c%20.mp4");
    }
    void completeUpload()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, partSize);
        QFETCH(int, threads);
        QFETCH(QString, key);
        const QString path = newFilePath();
        // A seed of size + 7 gives each row different content. The returned MD5 is compared with
        // the stored object.
        const QByteArray md5 = writeRandomFile(path, size, quint32(size + 7));

        // The ${...} variables are filled in by the store when it calls the rig's callback URL.
        const QByteArray callbackJson =
            QStringLiteral("{\"callbackUrl\":\"%1\",\"callbackBody\":\"bucket=${bucket}&object=${object}"
                           "&size=${size}&etag=${etag}&mimeType=${mimeType}\",\"callbackBodyType\":"
                           "\"application/x-www-form-urlencoded\"}")
                .arg(m_rig->callbackUrl())
                .toUtf8();
        UploadObjectRequest r = request(path, key.toStdString(), uint64_t(partSize), uint32_t(threads));
        // The second argument is empty, so no custom callback variables are sent.
        r.setCallback(base64(callbackJson), std::string());
        ProgressLog log;
        r.setTransferProgress(log.progress());

        const PutObjectOutcome outcome = client()->ResumableUploadObject(r);
        QVERIFY2(outcome.isSuccess(), (outcome.error().Code() + ": " + outcome.error().Message()).c_str());
        // The rig's callback answer is handed back through the outcome.
        QCOMPARE(QString::fromStdString(outcome.result().CallbackResponse()), QStringLiteral("{\"Status\":\"OK\"}"));

        const devsvc::OssObjectInfo info = m_rig->store().object(key);
        QVERIFY(info.exists);
        QCOMPARE(info.size, size);
        QCOMPARE(info.md5, md5);
        // The expected number of parts is the size divided by the part size, rounded up. For
        // example, 3 MiB + 512 KiB + 17 gives 4 parts. An empty file counts as one part.
        const qint64 parts = size == 0 ? 1 : (size + partSize - 1) / partSize;
        QCOMPARE(qint64(info.partCount), parts);
        // A successful run deletes its checkpoint.
        QVERIFY2(!QFile::exists(checkpointOf(path)), "a finished upload leaves no checkpoint");

        // The parts went over at most one kept-alive connection per thread.
        QVERIFY2(m_rig->connectionCount() <= threads,
                 qPrintable(QStringLiteral("%1 connections").arg(m_rig->connectionCount())));

        // Progress: monotonic, increments add up, ends at the total.
        int64_t sum = 0;
        // Starting at 0 means the first increment must equal the first transferred value.
        int64_t previous = 0;
        for (const ProgressCall &call : log.calls) {
            QCOMPARE(call.total, int64_t(size));
            QVERIFY(call.transferred >= previous);
            // Each increment equals the growth of transferred, so no bytes are counted twice or
            // skipped.
            QCOMPARE(int64_t(call.increment), call.transferred - previous);
            previous = call.transferred;
            sum += int64_t(call.increment);
        }
        QCOMPARE(sum, int64_t(size));
        // An empty file may produce no progress calls at all, so back() is read only when size >
        // 0.
        if (size > 0)
            QCOMPARE(log.calls.back().transferred, int64_t(size));

        // The callback saw the stored object.
        const QList<QByteArray> bodies = m_rig->callbackBodies();
        // The last body is taken as the one from this upload, since it is the most recent
        // callback.
        QVERIFY(!bodies.isEmpty());
        const QByteArray body = bodies.last();
        // The trailing '&' keeps a key that is only a prefix of the expected one from passing.
        QVERIFY2(body.contains("object=" + QUrl::toPercentEncoding(key) + '&'), body.constData());
        QVERIFY(body.contains("&size=" + QByteArray::number(size) + '&'));
        QVERIFY(body.contains("bucket=" + m_rig->store().bucket().toUtf8()));
    }

    void resumeSendsOnlyMissingParts()
    {
        const qint64 size = 2 * MiB + 5;
        // 2097157 bytes in 128 KiB parts gives 17 parts, the last of 5 bytes.
        const qint64 partSize = 128 * KiB; // 17 parts
        const QString path = newFilePath();
        const QByteArray md5 = writeRandomFile(path, size, 99);
        const std::string key = "uploadvideo/20261210/resume.mp4";
        // Slowing the store's reading of parts makes the stop at a third of the file land while
        // parts are still in flight.
        m_rig->store().setPartReadRate(4 * MiB); // long enough to stop in the middle

        // size / 3 is 699052 bytes, a little over five parts' worth.
        const detail::UploadCheckpoint cp = interruptedUpload(path, key, partSize, 2, size / 3);
        QVERIFY2(!cp.uploadId.empty(), "the stopped upload keeps its checkpoint");
        QVERIFY(!cp.parts.empty());
        // Fewer than 17 parts in the checkpoint shows the stop came before the end of the upload.
        QVERIFY(cp.parts.size() < 17);
        QVERIFY(!m_rig->store().object(QString::fromStdString(key)).exists);

        // Clearing the records leaves only the resumed run in the log checked below.
        m_rig->store().clearFaults();
        m_rig->store().clearRequests();
        ProgressLog log;
        UploadObjectRequest r = request(path, key, partSize, 2);
        r.setTransferProgress(log.progress());
        const PutObjectOutcome outcome = client()->ResumableUploadObject(r);
        QVERIFY2(outcome.isSuccess(), outcome.error().Message().c_str());

        const auto records = m_rig->store().requests();
        // No initiate means the uploadId from the checkpoint is reused. The single listParts call
        // is where the client learns which parts the store holds.
        QCOMPARE(countOf(records, "initiate"), 0);
        QCOMPARE(countOf(records, "listParts"), 1);
        // The expected list is every part number that is absent from the checkpoint. For example,
        // if the checkpoint holds 1 to 5, the resumed run must send exactly 6 to 17.
        std::vector<int> expected;
        for (int n = 1; n <= 17; ++n)
            if (std::none_of(cp.parts.begin(), cp.parts.end(),
                             [n](const detail::CheckpointPart &p) { return int(p.number) == n; }))
                expected.push_back(n);
        QCOMPARE(partNumbersSent(records), expected);

        const devsvc::OssObjectInfo info = m_rig->store().object(QString::fromStdString(key));
        QCOMPARE(info.size, size);
        QCOMPARE(info.md5, md5);

        // The finished parts are reported once, at the start, without increment.
        QVERIFY(!log.calls.empty());
        int64_t finished = 0;
        for (const auto &p : cp.parts)
            finished += int64_t(p.size);
        // The resumed run reports the finished bytes first, with a zero increment, so the progress
        // continues from where the stopped run left it.
        QCOMPARE(log.calls.front().increment, size_t(0));
        QCOMPARE(log.calls.front().transferred, finished);
        QCOMPARE(log.calls.back().transferred, int64_t(size));
    }

    void checkpointFollowsEveryPart()
    {
        // Ten parts of 100 KiB, sent by one thread, so the parts finish in order.
        const qint64 partSize = 100 * KiB;
        const QString path = newFilePath();
        writeRandomFile(path, 10 * partSize, 17);
        QList<QPair<int64_t, int>> seen; // transferred, parts in the checkpoint file
        ProgressLog log;
        log.hook = [&](int64_t transferred) {
            // Only part boundaries are looked at; with one thread, a transferred value that is a
            // multiple of partSize marks the end of a part.
            if (transferred % partSize != 0)
                return;
            detail::UploadCheckpoint cp;
            const bool loaded = detail::UploadCheckpoint::load(checkpointOf(path).toStdString(), cp);
            // -1 records that the checkpoint could not be loaded at that moment.
            seen.append({transferred, loaded ? int(cp.parts.size()) : -1});
        };
        UploadObjectRequest r = request(path, "uploadvideo/20261210/steps.mp4", uint64_t(partSize), 1);
        r.setTransferProgress(log.progress());
        QVERIFY(client()->ResumableUploadObject(r).isSuccess());
        // Each finished part is in the checkpoint file before it is reported
        // (the last bytes count as transferred once sent, answer or not).
        QVERIFY(seen.size() >= 10);
        for (const auto &step : seen) {
            // Before the last boundary, the checkpoint must list exactly the finished parts; for
            // example, at 307200 bytes it holds 3. At the final boundary it may hold 9 or 10
            // parts.
            if (step.first < 10 * partSize)
                QCOMPARE(step.second, int(step.first / partSize));
            else
                QVERIFY(step.second >= 9);
        }
        QVERIFY(!QFile::exists(checkpointOf(path)));
    }

    void staleCheckpointGivesCleanUpload_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("file content and time changed") << "rewrite";
        QTest::newRow("file grew") << "grow";
        QTest::newRow("checkpoint damaged") << "damage";
        QTest::newRow("upload gone at the store") << "abort";
        QTest::newRow("other part size") << "partsize";
    }
    void staleCheckpointGivesCleanUpload()
    {
        QFETCH(QString, change);
        // 1355776 bytes in 128 KiB parts gives 11 parts, the last of 45056 bytes.
        const qint64 size = MiB + 300 * KiB;
        qint64 partSize = 128 * KiB;
        const QString path = newFilePath();
        writeRandomFile(path, size, 5);
        const std::string key = "uploadvideo/20261210/stale-" + change.toStdString() + ".mp4";
        // Counting the open uploads first makes the check at the end independent of uploads left
        // open by earlier tests.
        const int openBefore = m_rig->store().openUploadCount();
        m_rig->store().setPartReadRate(4 * MiB);
        // The stop comes at half the file, 677888 bytes.
        const detail::UploadCheckpoint cp = interruptedUpload(path, key, uint64_t(partSize), 2, size / 2);
        QVERIFY(!cp.uploadId.empty());
        m_rig->store().clearFaults();

        QByteArray md5;
        if (change == QLatin1String("rewrite")) {
            // New content of the same size. Moving the modification time 10 s ahead makes the file
            // time differ from the one the stopped run saw, whatever the file system's time
            // resolution.
            md5 = writeRandomFile(path, size, 6);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(10), QFileDevice::FileModificationTime));
        } else if (change == QLatin1String("grow")) {
            // A grown file of 1356776 bytes, still 11 parts at 128 KiB.
            md5 = writeRandomFile(path, size + 1000, 7);
        } else if (change == QLatin1String("damage")) {
            md5 = fileMd5(path);
            QFile f(checkpointOf(path));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray text = f.readAll();
            // Inserts a 1 before the stored part size; if the file holds "partSize": 131072, it
            // becomes 1131072. The new text is longer than the old, so writing it from offset 0
            // covers the whole old content.
            text.replace("\"partSize\": ", "\"partSize\": 1");
            f.seek(0);
            f.write(text);
        } else if (change == QLatin1String("abort")) {
            md5 = fileMd5(path);
            auto c = client();
            detail::ClientContext context(m_rig->endpoint(), m_rig->store().credentials().accessKeyId.toStdString(),
                                          m_rig->store().credentials().accessKeySecret.toStdString(), config());
            detail::HttpSession session(context);
            detail::OssOperations ops(context, session);
            QVERIFY(ops.abortUpload(cp.bucket, cp.key, cp.uploadId).isSuccess());
        } else {
            md5 = fileMd5(path);
            // The next run asks for 256 KiB parts, which no longer match the checkpoint; the file
            // then splits into 6 parts.
            partSize = 256 * KiB;
        }

        m_rig->store().clearRequests();
        const PutObjectOutcome outcome =
            client()->ResumableUploadObject(request(path, key, uint64_t(partSize), 2));
        QVERIFY2(outcome.isSuccess(), outcome.error().Message().c_str());
        const auto records = m_rig->store().requests();
        // Exactly one initiate shows that the checkpoint was dropped and a new upload started.
        QCOMPARE(countOf(records, "initiate"), 1);
        const qint64 newSize = QFileInfo(path).size();
        // The part count comes from the file size after the change; for example, the grown file of
        // 1356776 bytes in 128 KiB parts gives 11.
        const int parts = int((newSize + partSize - 1) / partSize);
        std::vector<int> all;
        for (int n = 1; n <= parts; ++n)
            all.push_back(n);
        QCOMPARE(partNumbersSent(records), all);
        const devsvc::OssObjectInfo info = m_rig->store().object(QString::fromStdString(key));
        QCOMPARE(info.size, newSize);
        QCOMPARE(info.md5, md5);
        // The old upload was freed, except when its checkpoint was unreadable.
        QCOMPARE(m_rig->store().openUploadCount(), openBefore + (change == QLatin1String("damage") ? 1 : 0));
    }

    void partFaults_data()
    {
        QTest::addColumn<int>("failCount");
        QTest::addColumn<int>("failStatus");
        QTest::addColumn<int>("resets");
        QTest::addColumn<int>("corrupted");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("partPuts");
        QTest::addColumn<QString>("code");
        // 6 parts each time.
        QTest::newRow("500 twice, then accepted") << 2 << 500 << 0 << 0 << true << 8 << "";
        // Every part fails, and the upload gives up after 4 PUTs of the first part, so the first
        // part is tried 4 times in all.
        QTest::newRow("503 beyond the retries") << 100 << 503 << 0 << 0 << false << 4 << "InternalError";
        // A 403 ends the upload after the single PUT, without a retry.
        QTest::newRow("403 fails at once") << 1 << 403 << 0 << 0 << false << 1 << "AccessDenied";
        // A reset costs one extra try, so 6 + 1 = 7 PUTs; two resets make 8.
        QTest::newRow("connection reset in a part") << 0 << 0 << 1 << 0 << true << 7 << "";
        QTest::newRow("two resets") << 0 << 0 << 2 << 0 << true << 8 << "";
        QTest::newRow("part damaged on the way") << 0 << 0 << 0 << 1 << true << 7 << "";
        // Damaged on every try, the first part fails its digest check 4 times and the upload ends
        // with DigestMismatch.
        QTest::newRow("part damaged on every try") << 0 << 0 << 0 << 100 << false << 4 << "DigestMismatch";
    }
    void partFaults()
    {
        QFETCH(int, failCount);
        QFETCH(int, failStatus);
        QFETCH(int, resets);
        QFETCH(int, corrupted);
        QFETCH(bool, succeeds);
        QFETCH(int, partPuts);
        QFETCH(QString, code);
        const qint64 size = 6 * 100 * KiB;
        const QString path = newFilePath();
        const QByteArray md5 = writeRandomFile(path, size, 11);
        // m_fileSeq was just incremented by newFilePath, so each row writes its own object.
        const std::string key = "uploadvideo/20261210/faults-" + std::to_string(m_fileSeq) + ".mp4";
        if (failCount)
            m_rig->store().failNextParts(failCount, failStatus);
        if (resets)
            m_rig->store().resetNextParts(resets, 50 * KiB);
        if (corrupted)
            m_rig->store().corruptNextParts(corrupted);

        ProgressLog log;
        UploadObjectRequest r = request(path, key, 100 * KiB, 1);
        r.setTransferProgress(log.progress());
        const PutObjectOutcome outcome = client()->ResumableUploadObject(r);
        QCOMPARE(outcome.isSuccess(), succeeds);
        QCOMPARE(m_rig->store().partPutCount(), partPuts);
        int64_t previous = 0;
        // Unlike completeUpload, transferred must grow strictly here, and increments must match
        // the differences. The bytes of a resent part are therefore never reported again.
        for (const ProgressCall &call : log.calls) { // a part sent again never counts twice
            QVERIFY(call.transferred > previous);
            QCOMPARE(int64_t(call.increment), call.transferred - previous);
            previous = call.transferred;
        }
        QVERIFY(previous <= size);
        if (succeeds) {
            QCOMPARE(previous, size);
            QCOMPARE(m_rig->store().object(QString::fromStdString(key)).md5, md5);
        } else {
            QCOMPARE(QString::fromStdString(outcome.error().Code()), code);
            // Even a failed outcome carries the store's request id.
            QVERIFY(!outcome.error().RequestId().empty());
            // Keeping the checkpoint lets a later run resume instead of starting over.
            QVERIFY2(QFile::exists(checkpointOf(path)), "a failed upload keeps its checkpoint");
            // A part the store does not hold as sent is never made into an object.
            QCOMPARE(countOf(m_rig->store().requests(), "complete"), 0);
            QVERIFY(!m_rig->store().object(QString::fromStdString(key)).exists);
        }
    }

    void refusedRequests_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("code");
        QTest::newRow("wrong secret") << "secret" << "SignatureDoesNotMatch";
        QTest::newRow("unknown key id") << "id" << "InvalidAccessKeyId";
        QTest::newRow("clock far off") << "clock" << "RequestTimeTooSkewed";
    }
    void refusedRequests()
    {
        QFETCH(QString, what);
        QFETCH(QString, code);
        const QString path = newFilePath();
        writeRandomFile(path, 200 * KiB, 3);
        if (what == QLatin1String("clock"))
            m_rig->store().setClock([] { return QDateTime::currentMSecsSinceEpoch() + 16 * 60 * 1000; });
        auto c = what == QLatin1String("secret") ? client("not-the-secret")
               : what == QLatin1String("id")     ? client(std::string(), "LTAIunknown")
                                                 : client();
        const PutObjectOutcome outcome = c->ResumableUploadObject(request(path, "uploadvideo/x/refused.mp4", 100 * KiB, 2));
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(QString::fromStdString(outcome.error().Code()), code);
        QCOMPARE(outcome.error().Status(), 403);
        QVERIFY(!outcome.error().Message().empty());
        QVERIFY(!outcome.error().RequestId().empty());
        QCOMPARE(m_rig->store().partPutCount(), 0);
        // Only the initiate reaches the store: the 403 is not retried and no part is sent.
        QCOMPARE(m_rig->store().requests().size(), 1); // refused at the initiate, not retried
    }

    void failedCallbackFailsUpload_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("callback answers 500") << "status";
        QTest::newRow("callback too slow") << "slow";
        QTest::newRow("callback unreachable") << "unreachable";
        QTest::newRow("callback outside loopback") << "foreign";
    }
    void failedCallbackFailsUpload()
    {
        QFETCH(QString, how);
        const QString path = newFilePath();
        const QByteArray md5 = writeRandomFile(path, 250 * KiB, 21);
        QString url = m_rig->callbackUrl();
        if (how == QLatin1String("status")) {
            // The rig answers the store's callback with 500.
            m_rig->callbackStatus = 500;
        } else if (how == QLatin1String("slow")) {
            // The rig delays its answer for 600 ms, past the store's 200 ms timeout.
            m_rig->store().setCallbackTimeoutMs(200);
            m_rig->callbackDelayMs = 600;
        } else if (how == QLatin1String("unreachable")) {
            // A 1000 ms timeout bounds the wait for a callback to a port where nothing listens.
            m_rig->store().setCallbackTimeoutMs(1000);
            url = QStringLiteral("http://127.0.0.1:%1/cb").arg(closedPort());
        } else {
            // A host outside loopback; this row expects the store to record that callback as
            // failed.
            url = QStringLiteral("http://192.0.2.10/uc/video/ossCallback");
        }
        const QByteArray json = QStringLiteral("{\"callbackUrl\":\"%1\",\"callbackBody\":\"object=${object}\"}")
                                    .arg(url).toUtf8();
        const std::string key = "uploadvideo/20261210/cb-" + how.toStdString() + ".mp4";
        UploadObjectRequest r = request(path, key, 100 * KiB, 2);
        // Only the callback description is passed here, with no custom variables.
        r.setCallback(base64(json));
        const PutObjectOutcome outcome = client()->ResumableUploadObject(r);
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(QString::fromStdString(outcome.error().Code()), QStringLiteral("CallbackFailed"));
        // The outcome carries status 203 and CallbackFailed, although the object itself is stored.
        QCOMPARE(outcome.error().Status(), 203);
        // The bytes are stored all the same; the service just never heard of them.
        QCOMPARE(m_rig->store().object(QString::fromStdString(key)).md5, md5);
        // Exactly one callback attempt is recorded, and it is marked as failed.
        QCOMPARE(m_rig->store().callbacks().size(), 1);
        QVERIFY(!m_rig->store().callbacks().first().succeeded);
    }

    void disabledBeforeStart()
    {
        const QString path = newFilePath();
        writeRandomFile(path, 300 * KiB, 8);
        auto c = client();
        // Disabled before the upload starts, the client sends no request at all.
        c->DisableRequest();
        const PutObjectOutcome outcome = c->ResumableUploadObject(request(path, "uploadvideo/x/d.mp4", 100 * KiB, 2));
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(outcome.error().Code(), std::string(ClientErrorCode::RequestDisabled));
        QVERIFY(m_rig->store().requests().isEmpty());
    }

    // The before-parts call comes once the upload is initiated and before
    // any part; a client disabled in it sends no part and keeps the
    // checkpoint, from which the next run goes on without a new initiate.
    void beforePartsComesBeforeTheFirstPart_data()
    {
        QTest::addColumn<bool>("disable");
        QTest::newRow("goes on") << false;
        QTest::newRow("disabled in the call") << true;
    }
    // The before-parts call takes a snapshot of the store's requests and checks that no progress
    // has been reported yet. With disable set, it stops the client at that point.
    void beforePartsComesBeforeTheFirstPart()
    {
        QFETCH(bool, disable);
        const QString path = newFilePath();
        const QByteArray md5 = writeRandomFile(path, 700 * KiB, 41);
        const std::string key = "uploadvideo/20261210/before.mp4";
        auto c = client();
        OssClient *raw = c.get();
        int calls = 0;
        QList<devsvc::OssRequestRecord> seen;
        ProgressLog log;
        UploadObjectRequest r = request(path, key, 200 * KiB, 2);
        r.setTransferProgress(log.progress());
        // Captures by reference; seen holds the requests the store had received at the moment of
        // the call.
        r.setBeforeParts([&] {
            ++calls;
            seen = m_rig->store().requests();
            QVERIFY(log.calls.empty());
            if (disable)
                raw->DisableRequest();
        });
        const PutObjectOutcome outcome = c->ResumableUploadObject(r);
        // The call runs exactly once for the upload.
        QCOMPARE(calls, 1);
        QCOMPARE(countOf(seen, "initiate"), 1);
        QCOMPARE(countOf(seen, "uploadPart"), 0);
        if (!disable) {
            QVERIFY2(outcome.isSuccess(), outcome.error().Message().c_str());
            QCOMPARE(m_rig->store().object(QString::fromStdString(key)).md5, md5);
            return;
        }
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(outcome.error().Code(), std::string(ClientErrorCode::RequestDisabled));
        QCOMPARE(countOf(m_rig->store().requests(), "uploadPart"), 0);
        QVERIFY(QFile::exists(checkpointOf(path)));

        m_rig->store().clearRequests();
        // Re-enabling the same client lets it resume from the checkpoint, without a new initiate.
        c->EnableRequest();
        QVERIFY(c->ResumableUploadObject(request(path, key, 200 * KiB, 2)).isSuccess());
        QCOMPARE(countOf(m_rig->store().requests(), "initiate"), 0);
        QCOMPARE(m_rig->store().object(QString::fromStdString(key)).md5, md5);
    }

    void disableEndsRunningPartPromptly()
    {
        // 16 MiB in two 8 MiB parts over two threads.
        const qint64 size = 16 * MiB;
        const QString path = newFilePath();
        const QByteArray md5 = writeRandomFile(path, size, 13);
        const std::string key = "uploadvideo/20261210/prompt.mp4";
        m_rig->store().setPartReadRate(2 * MiB); // one 8 MiB part takes 4 s, far beyond socket buffers

        auto c = client();
        OssClient *raw = c.get();
        QElapsedTimer sinceDisable;
        std::once_flag once;
        std::thread stopper;
        ProgressLog log;
        // The first progress call starts a thread that waits 300 ms and then disables the client.
        // The timer starts just before DisableRequest, so elapsed measures from the stop to the
        // return of ResumableUploadObject.
        log.hook = [&](int64_t) {
            std::call_once(once, [&] {
                stopper = std::thread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    sinceDisable.start();
                    raw->DisableRequest();
                });
            });
        };
        UploadObjectRequest r = request(path, key, 8 * MiB, 2);
        r.setTransferProgress(log.progress());
        const PutObjectOutcome outcome = c->ResumableUploadObject(r);
        // -1 when the stop never happened, which fails the check below.
        const qint64 elapsed = sinceDisable.isValid() ? sinceDisable.elapsed() : -1;
        // Joined before the lambda's referenced locals (once, sinceDisable, raw) go out of scope.
        if (stopper.joinable())
            stopper.join();
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(outcome.error().Code(), std::string(ClientErrorCode::RequestDisabled));
        // Under 1.5 s is far less than the roughly 4 s one 8 MiB part takes at 2 MiB/s.
        QVERIFY2(elapsed >= 0 && elapsed < 1500, qPrintable(QStringLiteral("ended %1 ms after the stop").arg(elapsed)));
        QVERIFY(QFile::exists(checkpointOf(path)));

        // Enabled again, the same client finishes the upload from its checkpoint.
        m_rig->store().clearFaults();
        m_rig->store().clearRequests();
        c->EnableRequest();
        QVERIFY(c->ResumableUploadObject(request(path, key, 8 * MiB, 2)).isSuccess());
        // One listParts call shows that the enabled client resumed from the checkpoint.
        QCOMPARE(countOf(m_rig->store().requests(), "listParts"), 1);
        QCOMPARE(m_rig->store().object(QString::fromStdString(key)).md5, md5);
    }

    void fileChangedDuringUpload()
    {
        const QString path = newFilePath();
        writeRandomFile(path, 800 * KiB, 31);
        const std::string key = "uploadvideo/20261210/changing.mp4";
        std::once_flag once;
        ProgressLog log;
        // On the first progress call, this overwrites the first 7 bytes of the file in place and
        // moves its time 5 s ahead. The size stays 800 KiB, so only the content and the time show
        // the change.
        log.hook = [&](int64_t) {
            std::call_once(once, [&] {
                QFile f(path);
                if (f.open(QIODevice::ReadWrite)) {
                    f.write("changed");
                    f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
                }
            });
        };
        UploadObjectRequest r = request(path, key, 100 * KiB, 2);
        r.setTransferProgress(log.progress());
        const PutObjectOutcome outcome = client()->ResumableUploadObject(r);
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(outcome.error().Code(), std::string(ClientErrorCode::FileChanged));
        // No object is made from a file that changed during the upload.
        QVERIFY(!m_rig->store().object(QString::fromStdString(key)).exists);
        // The next start sees the new file and uploads it whole.
        m_rig->store().clearRequests();
        QVERIFY(client()->ResumableUploadObject(request(path, key, 100 * KiB, 2)).isSuccess());
        // The changed file no longer matches the checkpoint, so the next run starts a new upload
        // and stores the new content.
        QCOMPARE(countOf(m_rig->store().requests(), "initiate"), 1);
        QCOMPARE(m_rig->store().object(QString::fromStdString(key)).md5, fileMd5(path));
    }

    void invalidRequests_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("code");
        QTest::newRow("missing file") << "missing" << ClientErrorCode::FileNotReadable;
        // Parts smaller than 100 KiB are refused.
        QTest::newRow("parts below 100 KiB") << "small" << ClientErrorCode::InvalidArgument;
        // More than 10000 parts are refused.
        QTest::newRow("more than 10000 parts") << "many" << ClientErrorCode::InvalidArgument;
    }
    void invalidRequests()
    {
        QFETCH(QString, what);
        QFETCH(QString, code);
        const QString path = newFilePath();
        uint64_t partSize = 100 * KiB;
        if (what == QLatin1String("small")) {
            writeRandomFile(path, 200 * KiB, 1);
            // 64 KiB parts are refused even though the 200 KiB file itself is valid.
            partSize = 64 * KiB;
        } else if (what == QLatin1String("many")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 10001 parts of 100 KiB is 1024102400 bytes, one part more than 10000. resize sets
            // the size without writing the data.
            QVERIFY(f.resize(qint64(10001) * 100 * KiB)); // sparse
        }
        const PutObjectOutcome outcome = client()->ResumableUploadObject(request(path, "uploadvideo/x/bad.mp4", partSize, 2));
        QVERIFY(!outcome.isSuccess());
        QCOMPARE(QString::fromStdString(outcome.error().Code()), code);
        // The checks reject the request before anything is sent to the store.
        QVERIFY(m_rig->store().requests().isEmpty());
        // Removes the test file, including the large one from the many row.
        QFile::remove(path);
    }
};

// Runs the tests under a QCoreApplication, with an event loop that QTest::qWaitFor can spin.
QTEST_GUILESS_MAIN(TestOssUpload)
#include "tst_ossupload.moc"
