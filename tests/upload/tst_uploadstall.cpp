// Rows whose bookkeeping or token request hangs on a silent service: removing
// them, clearing the list, logging out and closing the window never wait for
// the held request. The window's event loop keeps turning (no gap of 100 ms
// or more), the rows' threads end within about a second, and the record
// file written at the end still holds every row with its stored blocks.

#include "app/shell/programchannels.h"
#include "queuefixture.h"

#include "demoservice.h"
#include "dialoghelper.h"
#include "eventloopwatch.h"
#include "hostedwindow.h"
#include "devservice/devservice.h"
#include "net/closingflag.h"
#include "prefs/settingsrecord.h"
#include "upload/retiredthreads.h"
#include "upload/uploadinit.h"
#include "upload/uploadrecord.h"
#include "account/userdatafile.h"

#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Releases the held requests after a while, from its own thread, so that a
// client that blocks its GUI thread on them still comes back (and fails the
// test) instead of hanging it.
class StallSafetyNet final
{
public:
    StallSafetyNet(devsvc::DevService &service, int afterMs)
        : m_thread([this, &service, afterMs] {
              std::unique_lock<std::mutex> lock(m_mutex);
              // With a predicate, wait_for returns false only when the time ran out with m_done
              // still false; spurious wakeups recheck the flag instead of ending the wait.
              if (!m_cv.wait_for(lock, std::chrono::milliseconds(afterMs), [this] { return m_done; }))
                  service.releaseStalls();
          })
    {
    }
    // m_done is set under the mutex before notify_all, so the waiting thread cannot miss it; join
    // then ensures the thread no longer touches the service once this object is gone.
    ~StallSafetyNet()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    // Declared last, so the mutex, condition and flag already exist when the thread's lambda
    // starts using them.
    std::thread m_thread;
};

struct ServiceUser
{
    QString userId;
    QString secretKey;
};

ServiceUser userOf(int channel)
{
    // Channel 0 gets user 10001; any other channel gets user 10002, the same pairs tst_uploadreal
    // uses.
    return channel == 0 ? ServiceUser{QStringLiteral("10001"), QStringLiteral("sk-oss-5f2c9d1a")}
                        : ServiceUser{QStringLiteral("10002"), QStringLiteral("sk-wcs-8b47e0c3")};
}

// Request paths that stallNext is told to hold; the init path below is a pattern whose .* covers
// the varying middle segment.
const char *const kCheck = "/uc/video/checkUploadingVideo";
const char *const kInsert = "/uc/video/insertUploadingVideo";

QString initPath(int channel)
{
    return channel == 0 ? QStringLiteral("/v2/aliyunoss/.*/init") : QStringLiteral("/v2/uploadvideo_wcs/.*/init");
}

} // namespace

class TestUploadStall final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // userDataFolder builds folders under the current directory, so moving it here keeps every
        // account folder and record file these tests write inside the temporary directory.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        startDemoService(m_service);
        if (QTest::currentTestFailed())
            return;
        installProgramChannels();
        // The variable is pointed at /bin/true, a command that does nothing and exits
        // successfully.
        qputenv("ZAVIX_SHUTDOWN_COMMAND", "/bin/true");
    }
    void cleanupTestCase() { m_service.stop(); }
    void cleanup()
    {
        // Held requests and faults are dropped first so that threads still waiting on them can end
        // within finishAll's 5000 ms; the closing flag is then cleared for the next test.
        m_service.releaseStalls();
        m_service.clearFaults();
        retiredthreads::finishAll(5000);
        resetClosingForTest();
    }

    void removingAStalledRow_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QString>("stalled");
        QTest::addColumn<bool>("clear");
        // Twelve rows in all: two channels times three request paths, each once for a single
        // delete and once for clearing the list.
        for (int channel : {0, 1}) {
            const char *name = channel == 0 ? "oss" : "wcs";
            const QList<QPair<const char *, QString>> requests{
                {"check", QLatin1String(kCheck)}, {"insert", QLatin1String(kInsert)}, {"init", initPath(channel)}};
            for (const auto &request : requests) {
                QTest::addRow("%s %s, delete", name, request.first) << channel << request.second << false;
                QTest::addRow("%s %s, clear", name, request.first) << channel << request.second << true;
            }
        }
    }
    void removingAStalledRow()
    {
        QFETCH(int, channel);
        QFETCH(QString, stalled);
        QFETCH(bool, clear);
        QueueFixture f(channel, 1);
        setUploadChannelFactory(nullptr); // the program's channels
        const ServiceUser user = userOf(channel);
        f.queue()->setAccount(f.serviceAccount(user.userId, user.secretKey));
        f.category = {QStringLiteral("1"), QStringLiteral("全部")};

        // Only the next request on the chosen path is held; the safety net below releases it after
        // 10 s if the client never lets go.
        m_service.stallNext(stalled, 1);
        StallSafetyNet net(m_service, 10000);
        QVERIFY(f.add({f.makeFile(QStringLiteral("held%1.mp4").arg(QTest::currentDataTag()), 300000)}));
        // Waiting until the request is really held ensures the removal below happens while the row
        // is stuck on it.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.stalledCount(), 1, 10000);

        DialogAnswerer answerer;
        // If a dialog appears during the removal, its button named addBtn is pressed so the test
        // does not wait for a person.
        answerer.clickWhenShown(QStringLiteral("addBtn"));
        // The watch is started only now, so the longest gap covers the removal and the threads
        // ending, not the setup.
        EventLoopWatch watch;
        QElapsedTimer clock;
        clock.start();
        if (clear)
            f.page->on_clearListBtn_clicked();
        else
            f.queue()->row(0)->deleteButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.queue()->rowCount(), 0, 15000);
        // A pending count of 0 means the row's thread has left the held request and been finished.
        QTRY_COMPARE_WITH_TIMEOUT(retiredthreads::pendingCount(), 0, 15000);
        const qint64 ended = clock.elapsed();
        const qint64 gap = watch.longestGapMs();
        qDebug("threads ended after %lld ms, longest event loop gap %lld ms", ended, gap);
        // A gap of 100 ms or more means the removal blocked the event loop while waiting for the
        // held request.
        QVERIFY2(gap < 100, qPrintable(QStringLiteral("event loop blocked for %1 ms").arg(gap)));
        QVERIFY2(ended < 2500, qPrintable(QStringLiteral("took %1 ms").arg(ended)));
        // The count is still 1 because the service never answered; the row's thread ended without
        // waiting for a reply.
        QCOMPARE(m_service.stalledCount(), 1); // it was the client that gave up
    }

    void leavingWithStalledRows_data()
    {
        QTest::addColumn<bool>("logOut");
        QTest::newRow("close") << false;
        QTest::newRow("log out") << true;
    }
    void leavingWithStalledRows()
    {
        QFETCH(bool, logOut);
        // The address includes the row's flag, so the close and log-out rows use separate account
        // folders and record files.
        AccountRecord account = hostedAccount(QStringLiteral("stall%1@example.com").arg(logOut));
        account.uid = account.userId = QStringLiteral("10002");
        account.secretKey = QStringLiteral("sk-wcs-8b47e0c3");
        account.uploadType = QStringLiteral("1");
        const QString folder = userdata::userDataFolder(account.email);
        QVERIFY(userdata::ensureFolder(folder));
        SettingsRecord settings;
        // With auto start and two parallel tasks, both restored rows start on their own as soon as
        // the window opens.
        settings.autoStart = true;
        settings.parallelTask = 2;
        QVERIFY(saveSettingsFile(folder + settingsFileName(), settings));

        // Two restored rows: one hangs in its check, one (already
        // registered, with a stored block) in its init.
        UploadAccount upload;
        upload.userId = upload.uid = account.userId;
        // The WCS channel with user 10002, matching the key and upload type set on the account
        // above.
        upload.channel = WcsChannel;
        upload.accountWebHost = m_service.baseUrl();
        upload.uploadHostName = QStringLiteral("127.0.0.1:%1").arg(m_service.port());
        QJsonArray records;
        for (int i = 0; i < 2; ++i) {
            const QString path = m_dir.filePath(QStringLiteral("leaving%1-%2.mp4").arg(logOut).arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The files are 5000 and 5001 bytes; record 1 claims all 5001 bytes as stored, in
            // block 0 with ctx c0.
            file.write(QByteArray(5000 + i, char('a' + i)));
            file.close();
            const QString vid = QStringLiteral("10002leaving%1%2_1").arg(logOut).arg(i);
            const BookkeepingUrls urls = makeBookkeepingUrls(upload, vid, QStringLiteral("leaving"), QStringLiteral("1"));
            // everUploaded is true only for record 1, so its token request skips check and insert
            // and goes straight to init; record 0 stops at the check. That is why one check and
            // one init are held.
            records.append(QJsonObject{{"path", path}, {"vid", vid}, {"uploadType", 1}, {"cataid", "1"},
                                       {"checkUrl", urls.checkUrl}, {"insertUrl", urls.insertUrl},
                                       {"deleteUrl", urls.cancelUrl}, {"everUploaded", i == 1},
                                       {"uuid", QStringLiteral("u%1").arg(i)},
                                       {"ctxStr", i == 1 ? "c0," : ""}, {"indexStr", i == 1 ? "0," : ""},
                                       {"alreadyUploadSize", i == 1 ? 5001 : 0}});
        }
        QVERIFY(userdata::writeFile(folder + uploadrecord::fileName(), QJsonDocument(records)));

        m_service.stallNext(QLatin1String(kCheck), 1);
        m_service.stallNext(initPath(WcsChannel), 1);
        StallSafetyNet net(m_service, 10000);
        auto window = makeHostedWindow(&account);
        DialogAnswerer answerer; // notices about the category answer
        // Dialogs shown while the rows restore are answered with addBtn.
        answerer.clickWhenShown(QStringLiteral("addBtn"), 3);
        window->show();
        auto *uploads = window->findChild<UploadPage *>();
        QVERIFY(uploads);
        QTRY_COMPARE(uploads->queue()->rowCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_service.stalledCount(), 2, 10000);

        answerer.clear();
        answerer.clickWhenShown(QStringLiteral("addBtn"), QStringLiteral("MessageInfo"));
        EventLoopWatch watch;
        QElapsedTimer clock;
        clock.start();
        if (logOut)
            QVERIFY(QMetaObject::invokeMethod(window.get(), "changeAccountSlot"));
        else
            QVERIFY(window->close());
        QTRY_VERIFY(!window->isVisible());
        // The gap is taken before finishThreads, because that call blocks the thread on purpose
        // and would otherwise count as a gap.
        const qint64 gap = watch.longestGapMs();
        // What the program does after its event loop: the rows' threads end.
        QVERIFY(finishThreads());
        const qint64 ended = clock.elapsed();
        qDebug("threads ended after %lld ms, longest event loop gap %lld ms", ended, gap);
        QVERIFY2(gap < 100, qPrintable(QStringLiteral("event loop blocked for %1 ms").arg(gap)));
        QVERIFY2(ended < 2500, qPrintable(QStringLiteral("took %1 ms").arg(ended)));
        // Both held requests are still held: the client left them without an answer.
        QCOMPARE(m_service.stalledCount(), 2);

        // The record file written while leaving must keep both rows in their original order, with
        // row 1's index, ctx and everUploaded unchanged despite its init never being answered.
        const QJsonArray saved = userdata::readFile(folder + uploadrecord::fileName()).document.array();
        QCOMPARE(saved.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(saved.at(i).toObject().value("vid").toString(), records.at(i).toObject().value("vid").toString());
        QCOMPARE(saved.at(1).toObject().value("indexStr").toString(), QStringLiteral("0,"));
        QCOMPARE(saved.at(1).toObject().value("ctxStr").toString(), QStringLiteral("c0,"));
        QCOMPARE(saved.at(1).toObject().value("everUploaded").toBool(), true);
        window.reset();
    }

private:
    // Waits up to 5000 ms for every retired thread and reports whether all of them ended.
    static bool finishThreads() { return retiredthreads::finishAll(5000); }

    QTemporaryDir m_dir;
    devsvc::DevService m_service;
};

QTEST_MAIN(TestUploadStall)
#include "tst_uploadstall.moc"
