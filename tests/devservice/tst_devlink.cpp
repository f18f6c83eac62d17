// The emulated link in front of the service: one rate shared by every
// connection and both directions, a one-way delay on every request and
// every answer, the program's options, and a relay that ends cleanly when
// a client vanishes mid-body. Times are checked as minimums, rates with a
// wide margin below the link's (a loaded machine only makes them slower).

#include "devhttp.h"

#include "devservice/devservice.h"
#include "devservice/linkemulator.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <thread>

using devhttp::Reply;

namespace {

QByteArray bytesOf(int size, int salt)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = 0x9e3779b9u * quint32(salt + 1);
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(x >> 24);
    }
    return b;
}

std::unique_ptr<devsvc::DevService> startService(qint64 bytesPerSecond, int delayMs)
{
    devsvc::DevService::Options options;
    options.digestOnly = true;
    options.logBodyDigest = false;
    options.linkBytesPerSecond = bytesPerSecond;
    options.linkDelayMs = delayMs;
    auto service = std::make_unique<devsvc::DevService>(options);
    if (!service->seedFromFile(devsvc::DevService::demoSeedPath()).ok || !service->start())
        return nullptr;
    return service;
}

} // namespace

class TestDevLink final : public QObject
{
    Q_OBJECT

private slots:
    void parseOptions_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::newRow("100mbit") << "100mbit" << qint64(12500000);
        QTest::newRow("1gbit") << "1gbit" << qint64(125000000);
        QTest::newRow("512kbit") << "512kbit" << qint64(64000);
        QTest::newRow("upper case") << "8MBit" << qint64(1000000);
        QTest::newRow("fraction") << "1.5mbit" << qint64(187500);
        QTest::newRow("no unit") << "100" << qint64(0);
        QTest::newRow("bytes unit") << "100mb" << qint64(0);
        QTest::newRow("negative") << "-5mbit" << qint64(0);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("absurd") << "99999gbit" << qint64(0);
    }
    void parseOptions()
    {
        QFETCH(QString, rate);
        QFETCH(qint64, bytesPerSecond);
        QCOMPARE(devsvc::parseLinkRate(rate), bytesPerSecond);
    }

    void parseDelay()
    {
        QCOMPARE(devsvc::parseLinkDelay(QStringLiteral("25ms")), 25);
        QCOMPARE(devsvc::parseLinkDelay(QStringLiteral("0ms")), 0);
        QCOMPARE(devsvc::parseLinkDelay(QStringLiteral("40")), 40);
        QCOMPARE(devsvc::parseLinkDelay(QStringLiteral("25s")), -1);
        QCOMPARE(devsvc::parseLinkDelay(QStringLiteral("-3ms")), -1);
        QCOMPARE(devsvc::parseLinkDelay(QStringLiteral("fast")), -1);
    }

    // 3 MiB up at 8 Mbit/s (1 MB/s): no faster than the link, and not far
    // below it either; the sink saw every byte.
    void rateHoldsForARequestBody()
    {
        const qint64 rate = 1000000;
        auto service = startService(rate, 0);
        QVERIFY(service);
        const QByteArray body = bytesOf(3 * 1048576, 1);
        QElapsedTimer t;
        t.start();
        const Reply r = devhttp::post(service->baseUrl().toUtf8() + "/sink", body);
        const double seconds = t.nsecsElapsed() / 1e9;
        QCOMPARE(r.status, 200L);
        QVERIFY2(r.body.contains(QByteArray::number(body.size())), r.body.constData());
        const double measured = body.size() / seconds;
        QVERIFY2(measured <= rate * 1.08, qPrintable(QString::number(measured)));
        QVERIFY2(measured >= rate * 0.5, qPrintable(QString::number(measured)));
    }

    // Two uploads and a download at once share the one rate: together they
    // take at least their summed size over the rate.
    void rateSharedByConnectionsAndDirections()
    {
        const qint64 rate = 1000000;
        auto service = startService(rate, 0);
        QVERIFY(service);
        const QByteArray installer = bytesOf(1048576, 2);
        service->setInstaller(installer);
        const QByteArray base = service->baseUrl().toUtf8();
        const QByteArray body = bytesOf(1048576, 3);
        QElapsedTimer t;
        t.start();
        Reply up1, up2, down;
        std::thread a([&] { up1 = devhttp::post(base + "/sink", body); });
        std::thread b([&] { up2 = devhttp::post(base + "/sink", body); });
        std::thread c([&] { down = devhttp::get(base + "/soft/ZavixUploadClientSetup.exe"); });
        a.join();
        b.join();
        c.join();
        const double seconds = t.nsecsElapsed() / 1e9;
        QCOMPARE(up1.status, 200L);
        QCOMPARE(up2.status, 200L);
        QCOMPARE(down.status, 200L);
        QCOMPARE(down.body, installer);
        const double measured = 3.0 * 1048576 / seconds;
        QVERIFY2(measured <= rate * 1.08, qPrintable(QString::number(measured)));
        QVERIFY2(measured >= rate * 0.5, qPrintable(QString::number(measured)));
    }

    // Every exchange costs at least a round trip, and one on a new
    // connection a second one for the handshake.
    void delayPerExchange_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<qint64>("rate");
        QTest::newRow("60 ms, no rate") << 60 << qint64(0);
        QTest::newRow("150 ms, no rate") << 150 << qint64(0);
        QTest::newRow("100 ms at 100 Mbit/s") << 100 << qint64(12500000);
    }
    void delayPerExchange()
    {
        QFETCH(int, delayMs);
        QFETCH(qint64, rate);
        auto service = startService(rate, delayMs);
        QVERIFY(service);
        const QByteArray url = service->baseUrl().toUtf8() + "/uc/video/getVersions";
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            QCOMPARE(devhttp::get(url).status, 200L);
            QVERIFY2(t.elapsed() >= 4 * delayMs - 2, qPrintable(QString::number(t.elapsed())));
        }
        // A refused request is answered through the link as well.
        service->answerNext(QStringLiteral("/uc/video/getVersions"), 503, "{}");
        QElapsedTimer t;
        t.start();
        QCOMPARE(devhttp::get(url).status, 503L);
        QVERIFY(t.elapsed() >= 2 * delayMs - 2);
        QCOMPARE(devhttp::get(url).status, 200L);
    }

    // A client that vanishes in the middle of a slow body neither hangs the
    // relay nor the service's stop.
    void clientGoneMidBody()
    {
        auto service = startService(200000, 20);
        QVERIFY(service);
        const QByteArray head = "POST /sink HTTP/1.1\r\nHost: "
                                "127.0.0.1\r\nContent-Length: 10000000\r\n\r\n";
        // Sends 300 kB of the announced 10 MB, waits 2 s for an answer, hangs up.
        const devhttp::SlowSend sent = devhttp::slowSend(service->port(), head, 300000, 3, 50, 2000);
        QVERIFY(sent.answer.isEmpty());
        // Later requests still go through.
        QCOMPARE(devhttp::get(service->baseUrl().toUtf8() + "/uc/video/getVersions").status, 200L);
        QElapsedTimer t;
        t.start();
        service->stop();
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    void programOptions()
    {
        const QString program = qEnvironmentVariable("ZAVIX_BUILD_DIR") + QStringLiteral("/devservice/devservice");
        if (!QFileInfo::exists(program))
            QSKIP("the devservice program is not built");
        QTemporaryDir data;
        {
            QProcess bad;
            bad.start(program,
                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path(),
                    QStringLiteral("--link-rate"), QStringLiteral("fast")});
            QVERIFY(bad.waitForFinished(10000));
            QCOMPARE(bad.exitCode(), 2);
        }
        QProcess p;
        p.start(program,
            {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), data.path(),
                QStringLiteral("--link-rate"), QStringLiteral("100mbit"), QStringLiteral("--link-delay"),
                QStringLiteral("40ms")});
        QVERIFY(p.waitForStarted(5000));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += p.readAllStandardOutput()).contains("zavix123"), 5000);
        QVERIFY2(out.contains("emulated link: 100.0 Mbit/s, 40 ms one way (80 ms round trip)"), out.constData());
        const QByteArray first = out.left(out.indexOf('\n'));
        const QByteArray base = first.mid(int(strlen("ZAVIX_SERVICE_URL=")));
        QElapsedTimer t;
        t.start();
        QCOMPARE(devhttp::get(base + "/uc/video/getVersions").status, 200L);
        QVERIFY(t.elapsed() >= 78);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDevLink)
#include "tst_devlink.moc"
