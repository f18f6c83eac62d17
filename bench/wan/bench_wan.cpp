// Uploads over an emulated WAN link: the service program runs with
// --link-rate and --link-delay, and three senders take turns on the same
// link: the OSS channel (AliyunUploadThread with its check, insert and init
// requests, the multipart upload and its callback), the WCS channel (the
// token thread, then the block threads with mkblk/bput/mkfile) and
// `curl -T` into the service's plain sink. Cases: one large file, and a
// queue of files through UploadQueue with the default parallel count.
// Prints seconds, MiB/s and the ratio to the link rate of each.
//
//     bench_wan [--rounds N] [--file MiB] [--queue COUNTxMiB] [--link RATE/RTT]...
//               [--oss-plan PARTMiB:THREADS] [--no-kernel] [--smoke]
//
// Defaults: one round, a 256 MiB file, a queue of 24x8 MiB, the links
// 100mbit/50ms and 1gbit/20ms. --oss-plan adds a run of the OSS store
// upload with another part plan (the same SDK call the channel makes, for
// comparison only; the channel keeps its plan). Where the machine allows a
// network namespace with a tbf queue (root, unshare, tc), curl -T is also
// timed against the kernel's own rate limit next to the emulated one.
// --smoke: a few KiB over a fast link, figures not checked (for ctest).

#include "app/shell/programchannels.h"
#include "oss/OssClient.h"
#include "upload/oss/aliyunuploadthread.h"
#include "upload/uploadchannel.h"
#include "upload/uploadinit.h"
#include "upload/uploadpage.h"
#include "upload/uploadqueue.h"
#include "upload/uploadtask.h"
#include "upload/wcs/wcsblocktransfer.h"
#include "upload/wcs/wstokenthread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kMiB = 1048576;

struct Link
{
    QString rate; // "100mbit"
    int rttMs = 0; // round trip; each way is half
    double mibPerSecond() const
    {
        const QString t = rate.toLower();
        const double n = t.left(t.size() - 4).toDouble();
        const double scale = t.endsWith(QLatin1String("gbit")) ? 1e9 : t.endsWith(QLatin1String("mbit")) ? 1e6 : 1e3;
        return n * scale / 8 / kMiB;
    }
    QString text() const { return QStringLiteral("%1 @ %2 ms RTT").arg(rate).arg(rttMs); }
};

struct Run
{
    bool ok = false;
    double seconds = 0;
    QString note;
};

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll().trimmed());
}

// Incompressible bytes; `salt` makes files of the same size differ.
bool writeFile(const QString &path, qint64 size, quint32 salt)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(int(kMiB), Qt::Uninitialized);
    quint32 x = 0x12345678u ^ (salt * 2654435761u);
    for (int i = 0; i + 4 <= chunk.size(); i += 4) {
        x = x * 1664525u + 1013904223u;
        memcpy(chunk.data() + i, &x, 4);
    }
    for (qint64 done = 0, i = 0; done < size; ++i) {
        const qint64 n = std::min<qint64>(chunk.size(), size - done);
        memcpy(chunk.data(), &i, sizeof i); // no two MiB alike
        memcpy(chunk.data() + 8, &salt, sizeof salt);
        if (file.write(chunk.constData(), n) != n)
            return false;
        done += n;
    }
    return file.flush();
}

// The service program on an emulated link (rate text empty: no link).
class Service final
{
public:
    Service(const QString &dataDir, const QString &rate, int oneWayMs)
    {
        QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dataDir,
            QStringLiteral("--seed"), QStringLiteral(DEVSERVICE_SEED), QStringLiteral("--digest-only")};
        if (!rate.isEmpty())
            args << QStringLiteral("--link-rate") << rate;
        if (oneWayMs > 0)
            args << QStringLiteral("--link-delay") << QStringLiteral("%1ms").arg(oneWayMs);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(DEVSERVICE_PROGRAM), args);
        QElapsedTimer wait;
        wait.start();
        while (m_baseUrl.isEmpty() && wait.elapsed() < 20000 && m_process.state() != QProcess::NotRunning) {
            m_process.waitForReadyRead(200);
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith("ZAVIX_SERVICE_URL="))
                    m_baseUrl = QString::fromUtf8(line.mid(18));
            }
        }
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_process.readAllStandardOutput(); });
    }
    ~Service()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    QString baseUrl() const { return m_baseUrl; }

private:
    Q_DISABLE_COPY(Service)
    QProcess m_process;
    QString m_baseUrl;
};

UploadAccount accountFor(int channel, const QString &baseUrl)
{
    UploadAccount account;
    // The demo seed's OSS and WCS accounts.
    account.userId = channel == OssChannel ? QStringLiteral("10001") : QStringLiteral("10002");
    account.uid = account.userId;
    account.secretKey = channel == OssChannel ? QStringLiteral("sk-oss-5f2c9d1a") : QStringLiteral("sk-wcs-8b47e0c3");
    account.channel = channel;
    account.apiHost = baseUrl;
    account.accountWebHost = baseUrl;
    account.uploadHostName = QUrl(baseUrl).authority();
    return account;
}

// A task made the way the queue makes it.
UploadTask taskFor(const UploadAccount &account, const QString &path)
{
    UploadTask task;
    const QFileInfo info(path);
    task.uploadType = account.channel;
    task.fileName = info.fileName();
    task.fileSize = info.size();
    task.title = titleOfFileName(task.fileName);
    task.path = path;
    task.cataid = QStringLiteral("1");
    task.vid = makeVid(account.userId, task.fileName, task.cataid, task.fileSize, path);
    task.uuid = makeUuid(task.fileName);
    task.date = makeOssDate();
    const BookkeepingUrls urls = makeBookkeepingUrls(account, task.vid, task.title, task.cataid);
    task.checkUrl = urls.checkUrl;
    task.insertUrl = urls.insertUrl;
    task.deleteUrl = urls.cancelUrl;
    task.initUrl = buildInitUrl(account, path, task.cataid, task.vid, QString(), QString());
    return task;
}

Run runOss(const UploadAccount &account, const QString &path)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    AliyunUploadThread thread(taskFor(account, path));
    QList<QPair<bool, int>> results;
    QObject::connect(
        &thread, &OssChannelThread::Result, &thread,
        [&results](bool status, int code) { results.append(qMakePair(status, code)); }, Qt::QueuedConnection);
    QEventLoop loop;
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start();
    loop.exec();
    thread.wait();
    QCoreApplication::sendPostedEvents();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = !results.isEmpty() && results.last() == qMakePair(true, 0);
    if (!run.ok && !results.isEmpty())
        run.note = QStringLiteral("code %1").arg(results.last().second);
    return run;
}

Run runWcs(const UploadAccount &account, const QString &path)
{
    Run run;
    QElapsedTimer clock;
    clock.start();
    UploadTask task = taskFor(account, path);
    {
        WsTokenThread token(&task);
        QEventLoop loop;
        bool ok = false;
        QObject::connect(&token, &WsTokenThread::Result, &loop, [&](bool status, int) {
            ok = status;
            loop.quit();
        });
        token.start();
        loop.exec();
        token.wait();
        QCoreApplication::sendPostedEvents();
        if (!ok) {
            run.note = QStringLiteral("no token");
            return run;
        }
    }
    QEventLoop loop;
    const QList<BlockChannelThread *> threads = createWcsBlockThreads(&task);
    int code = -1;
    for (BlockChannelThread *t : threads) {
        QObject::connect(t, &BlockChannelThread::Result, &loop, [&](bool status, int c) {
            run.ok = status;
            code = c;
            loop.quit();
        });
        t->start();
    }
    loop.exec();
    for (BlockChannelThread *t : threads)
        t->wait();
    run.seconds = clock.nsecsElapsed() / 1e9;
    qDeleteAll(threads);
    if (!run.ok)
        run.note = QStringLiteral("code %1").arg(code);
    return run;
}

// The files through the upload page's queue, parallel count as a new
// installation has it; from adding them until the last row has finished.
Run runQueue(const UploadAccount &account, const QStringList &paths)
{
    Run run;
    UploadPage page(nullptr);
    page.resize(900, 600);
    page.show();
    UploadQueue *queue = page.queue();
    queue->setAccount(account);
    queue->setCategorySource([]() { return UploadCategory{QStringLiteral("1"), QStringLiteral("默认分类")}; });
    int finished = 0;
    int done = 0;
    queue->setFinishedHandler([&](const UploadTask &, const QString &status) {
        ++finished;
        if (status == QStringLiteral("已完成"))
            ++done;
    });
    QElapsedTimer clock;
    clock.start();
    queue->addUploadTask(paths);
    QEventLoop loop;
    QTimer poll;
    bool added = false;
    QObject::connect(queue, &UploadQueue::addingFinished, &loop, [&] { added = true; });
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if ((added && queue->rowCount() == 0) || clock.elapsed() > 600000)
            loop.quit();
    });
    poll.start(20);
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = done == paths.size();
    if (!run.ok)
        run.note = QStringLiteral("%1 of %2 finished, %3 rows left").arg(done).arg(paths.size()).arg(queue->rowCount());
    queue->tearDownQueue();
    return run;
}

Run runCurl(const QStringList &paths, const QString &url)
{
    Run run;
    QStringList args{QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-f"), QStringLiteral("-o"),
        QStringLiteral("/dev/null")};
    for (const QString &p : paths)
        args << QStringLiteral("-T") << p << url;
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForStarted(10000)) {
        run.note = QStringLiteral("curl did not start");
        return run;
    }
    curl.waitForFinished(-1);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    if (!run.ok)
        run.note = QStringLiteral("exit %1").arg(curl.exitCode());
    return run;
}

// The store upload with another part plan: the same SDK call as the channel,
// keys from an OSS init of the bookkeeping service.
Run runOssPlan(const UploadAccount &account, const QString &path, quint64 partSize, int threads)
{
    using namespace AlibabaCloud::OSS;
    Run run;
    QElapsedTimer clock;
    clock.start();
    const UploadTask task = taskFor(account, path);
    QProcess curl;
    curl.start(
        QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-X"), QStringLiteral("POST"), task.initUrl});
    curl.waitForFinished(60000);
    const InitAnswer answer = evaluateInitAnswer(true, QString::fromUtf8(curl.readAllStandardOutput()), task.fileSize);
    ClientConfiguration configuration;
    configuration.isCname = false;
    OssClient client(answer.text("endpoint").toStdString(), answer.text("accessId").toStdString(),
        answer.text("accessKey").toStdString(), configuration);
    const std::string file = QFile::encodeName(path).toStdString();
    UploadObjectRequest request(answer.text("bucketName").toStdString(), ossObjectKey(task).toStdString(), file,
        QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
    request.setPartSize(partSize);
    request.setThreadNum(threads);
    const PutObjectOutcome outcome = client.ResumableUploadObject(request);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.ok = outcome.isSuccess();
    if (!run.ok)
        run.note = QString::fromStdString(outcome.error().Code());
    return run;
}

void printRun(const QString &what, const Run &r, qint64 bytes, const Link &link)
{
    const double mibs = r.seconds > 0 ? double(bytes) / kMiB / r.seconds : 0;
    std::printf("  %-26s %s %8.2f s %8.2f MiB/s  %.2f of the link%s%s\n", qPrintable(what), r.ok ? "ok    " : "FAILED",
        r.seconds, mibs, mibs / link.mibPerSecond(), r.note.isEmpty() ? "" : "  ", qPrintable(r.note));
    std::fflush(stdout);
}

// curl -T under the kernel's tbf rate limit in a network namespace of its
// own, against the emulated link at the same rate (no delay). False with a
// reason when the machine does not allow it.
void compareWithKernel(const QString &rate, const QString &path, const QString &folder)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"),
        {QStringLiteral("-n"), QStringLiteral("tc"), QStringLiteral("qdisc"), QStringLiteral("show"),
            QStringLiteral("dev"), QStringLiteral("lo")});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        std::printf("kernel rate limit: not measured (a network namespace with tc is not available here: %s)\n",
            probe.error() == QProcess::FailedToStart
                ? "unshare not found"
                : qPrintable(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed()));
        return;
    }
    // Inside the namespace: lo up, tbf on it, the service without a link,
    // one curl -T into its sink; prints curl's seconds.
    const QString script = QStringLiteral(
        "set -e; ip link set lo up; tc qdisc add dev lo root tbf rate \"$1\" burst 256kb latency 100ms;"
        "d=\"$4\"; \"$2\" --port 0 --data \"$d/data\" --digest-only > \"$d/out\" 2>&1 & pid=$!;"
        "for i in $(seq 200); do grep -q ZAVIX_SERVICE_URL \"$d/out\" && break; sleep 0.05; done;"
        "url=$(sed -n 's/^ZAVIX_SERVICE_URL=//p' \"$d/out\");"
        "curl -s -S -f -o /dev/null -w '%{time_total}\\n' -T \"$3\" \"$url/sink\"; kill $pid; wait $pid || true");
    QProcess kernel;
    kernel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    kernel.start(QStringLiteral("unshare"),
        {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), rate,
            QStringLiteral(DEVSERVICE_PROGRAM), path, folder});
    kernel.waitForFinished(300000);
    const double kernelSeconds = QString::fromLatin1(kernel.readAllStandardOutput()).trimmed().toDouble();
    Run emulated;
    {
        Service service(folder + QStringLiteral("/emulated"), rate, 0);
        emulated = runCurl({path}, service.baseUrl() + QStringLiteral("/sink"));
    }
    const Link link{rate, 0};
    const double mib = double(QFileInfo(path).size()) / kMiB;
    std::printf("rate check, curl -T of %.0f MiB at %s:\n", mib, qPrintable(rate));
    if (kernelSeconds > 0)
        std::printf("  kernel tbf (own namespace)  %8.2f s %8.2f MiB/s  %.2f of the rate\n", kernelSeconds,
            mib / kernelSeconds, mib / kernelSeconds / link.mibPerSecond());
    else
        std::printf("  kernel tbf: the run in the namespace failed\n");
    printRun(QStringLiteral("emulated link"), emulated, QFileInfo(path).size(), link);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rounds = 1;
    qint64 fileMiB = 256;
    int queueFiles = 24;
    qint64 queueMiB = 8;
    QList<Link> links;
    quint64 planPart = 0;
    int planThreads = 0;
    bool kernel = true;
    bool smoke = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == QLatin1String("--rounds")) {
            rounds = std::max(1, next.toInt());
            ++i;
        } else if (a == QLatin1String("--file")) {
            fileMiB = next.toLongLong();
            ++i;
        } else if (a == QLatin1String("--queue")) {
            queueFiles = next.section(QLatin1Char('x'), 0, 0).toInt();
            queueMiB = next.section(QLatin1Char('x'), 1, 1).toLongLong();
            ++i;
        } else if (a == QLatin1String("--link")) {
            links.append(Link{next.section(QLatin1Char('/'), 0, 0),
                next.section(QLatin1Char('/'), 1, 1).remove(QStringLiteral("ms")).toInt()});
            ++i;
        } else if (a == QLatin1String("--oss-plan")) {
            planPart = next.section(QLatin1Char(':'), 0, 0).toULongLong() * kMiB;
            planThreads = next.section(QLatin1Char(':'), 1, 1).toInt();
            ++i;
        } else if (a == QLatin1String("--no-kernel")) {
            kernel = false;
        } else if (a == QLatin1String("--smoke")) {
            smoke = true;
        } else {
            std::fprintf(stderr,
                "usage: bench_wan [--rounds N] [--file MiB] [--queue COUNTxMiB] [--link RATE/RTTms]...\n"
                "                 [--oss-plan PARTMiB:THREADS] [--no-kernel] [--smoke]\n");
            return 2;
        }
    }
    qint64 fileBytes = fileMiB * kMiB;
    qint64 queueBytes = queueMiB * kMiB;
    if (smoke) {
        fileBytes = 3 * kMiB + 77;
        queueFiles = 3;
        queueBytes = 40 * 1024;
        links = {Link{QStringLiteral("1gbit"), 4}};
        kernel = false;
    }
    if (links.isEmpty())
        links = {Link{QStringLiteral("100mbit"), 50}, Link{QStringLiteral("1gbit"), 20}};
    if (fileBytes <= 0 || queueFiles <= 0 || queueBytes <= 0) {
        std::fprintf(stderr, "sizes must be positive\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The channels' own log lines are not wanted on the terminal; with
    // ZAVIX_BENCH_TRACE=FILE they go to that file with the time of each.
    static QFile trace(qEnvironmentVariable("ZAVIX_BENCH_TRACE"));
    static QElapsedTimer traceClock;
    traceClock.start();
    if (!trace.fileName().isEmpty() && trace.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            trace.write(QByteArray::number(traceClock.elapsed()) + ' ' + text.toUtf8() + '\n');
            trace.flush();
        });
    } else {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    }
    AlibabaCloud::OSS::InitializeSdk();
    setUploadChannelFactory(nullptr);
    installProgramChannels();

    const QString bigFile = dir.filePath(QStringLiteral("big.mp4"));
    if (!writeFile(bigFile, fileBytes, 1)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(bigFile));
        return 1;
    }
    std::printf("load before: %s\n", qPrintable(loadAverage()));
    std::printf("one file of %.1f MiB; a queue of %d x %.2f MiB (parallel count 2); %d round(s), senders take turns\n",
        double(fileBytes) / kMiB, queueFiles, double(queueBytes) / kMiB, rounds);
    std::fflush(stdout);

    bool allOk = true;
    int serial = 0;
    for (const Link &link : links) {
        Service service(dir.filePath(QStringLiteral("service%1").arg(++serial)), link.rate, link.rttMs / 2);
        if (service.baseUrl().isEmpty()) {
            std::fprintf(stderr, "devservice did not start (%s)\n", DEVSERVICE_PROGRAM);
            return 1;
        }
        const QString sink = service.baseUrl() + QStringLiteral("/sink");
        const UploadAccount oss = accountFor(OssChannel, service.baseUrl());
        const UploadAccount wcs = accountFor(WcsChannel, service.baseUrl());
        std::printf("link %s (%.2f MiB/s):\n", qPrintable(link.text()), link.mibPerSecond());
        for (int round = 0; round < rounds; ++round) {
            // Each upload is a video of its own: a new copy under a new name.
            auto copyOf = [&](const QString &name) {
                const QString path = dir.filePath(name);
                QFile::remove(path);
                QFile::link(bigFile, path);
                return path;
            };
            const QString tag = QStringLiteral("%1-%2").arg(serial).arg(round);
            QList<QPair<QString, Run>> runs;
            runs.append({QStringLiteral("OSS channel"), runOss(oss, copyOf(QStringLiteral("oss%1.mp4").arg(tag)))});
            runs.append({QStringLiteral("WCS channel"), runWcs(wcs, copyOf(QStringLiteral("wcs%1.mp4").arg(tag)))});
            runs.append({QStringLiteral("curl -T"), runCurl({bigFile}, sink)});
            if (planPart > 0)
                runs.append({QStringLiteral("OSS store, %1 MiB x %2").arg(planPart / kMiB).arg(planThreads),
                    runOssPlan(oss, copyOf(QStringLiteral("plan%1.mp4").arg(tag)), planPart, planThreads)});
            std::printf(" round %d, one file:\n", round + 1);
            for (const auto &r : runs) {
                printRun(r.first, r.second, fileBytes, link);
                allOk = allOk && r.second.ok;
            }

            // The queue: fresh files per round and channel (the service knows
            // the ones it has stored).
            auto makeQueue = [&](const QString &prefix) {
                QStringList paths;
                for (int i = 0; i < queueFiles; ++i) {
                    paths.append(
                        dir.filePath(QStringLiteral("%1%2-%3.mp4").arg(prefix, tag).arg(i, 2, 10, QLatin1Char('0'))));
                    writeFile(paths.last(), queueBytes,
                        quint32(1000 + serial * 100000 + round * 1000 + i + prefix.size() * 37));
                }
                return paths;
            };
            std::printf(" round %d, queue:\n", round + 1);
            const qint64 total = queueBytes * queueFiles;
            const QStringList ossPaths = makeQueue(QStringLiteral("qoss"));
            Run q = runQueue(oss, ossPaths);
            printRun(QStringLiteral("OSS queue"), q, total, link);
            allOk = allOk && q.ok;
            const QStringList wcsPaths = makeQueue(QStringLiteral("qwcs"));
            q = runQueue(wcs, wcsPaths);
            printRun(QStringLiteral("WCS queue"), q, total, link);
            allOk = allOk && q.ok;
            q = runCurl(ossPaths, sink);
            printRun(QStringLiteral("curl -T, one after another"), q, total, link);
            allOk = allOk && q.ok;
            for (const QString &p : ossPaths + wcsPaths)
                QFile::remove(p);
        }
    }
    if (kernel) {
        const QString sample = dir.filePath(QStringLiteral("rate.mp4"));
        writeFile(sample, 32 * kMiB, 7);
        compareWithKernel(links.first().rate, sample, dir.path());
    }
    std::printf("load after: %s\n", qPrintable(loadAverage()));
    AlibabaCloud::OSS::ShutdownSdk();
    return allOk ? 0 : 1;
}
