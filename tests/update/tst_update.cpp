// The update check at start and the installer download, against the
// service emulator and, for the slow and length-less downloads, a small
// server of the test's own on 127.0.0.1.

#include "devservice/devservice.h"
#include "dialoghelper.h"
#include "eventloopwatch.h"
#include "net/releasedthreads.h"
#include "net/transferlimits.h"
#include "prefs/updatecheck.h"
#include "prefs/updatedialog.h"

#include <httplib.h>

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Tests the update check made at start and the installer download that follows it. checkForUpdate
// gets an UpdateEnvironment with the test's own version file, URL opener and installer starter, so
// opened pages and started installers are recorded instead of acted on, except in the last test.
// The service address comes from an environment variable and points at the emulator started in
// initTestCase, at a SlowServer for slow or length-less downloads, or at a closed port. init gives
// each test its own TMPDIR so that downloads can be found and counted, and cleanup resets every
// emulator fault and limit. DialogAnswerer handles message boxes, while DialogDriver steps through
// the modal update dialog by polling it.
const QString kInstallerName = QStringLiteral("ZavixUploadClient2019.exe");
// Version file content that init writes before each test; with it, the check treats the
// installation as intact.
const QByteArray kGoodVersionIni = "[General]\nVERSION=VjQuMS4yLjIwMTcxMTI4\n";

// Serves the version list and an installer that arrives slowly, with or
// without a content length.
class SlowServer final
{
public:
    // The slow installer is 40 chunks of 16 KiB, 655360 bytes in all, the size the length-less
    // test expects of the finished file.
    static constexpr int kChunk = 16 * 1024;
    static constexpr int kChunks = 40;

    SlowServer()
    {
        // The version list offers one version, so the update dialog comes up and its button starts
        // a download from this server.
        m_server.Get("/uc/video/getVersions", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"([{"version":"V9.9.9","description":"慢速下载"}])", "application/json");
        });
        m_server.Get("/soft/ZavixUploadClientSetup.exe", [this](const httplib::Request &, httplib::Response &res) {
            // httplib calls the provider again and again with the number of bytes already sent.
            // Each call waits the current pause and writes one full chunk, and a call at offset
            // 655360 or beyond ends the body. The pause is read per chunk, so setPauseMs takes
            // effect in the middle of a download.
            auto send = [this](size_t offset, httplib::DataSink &sink) {
                if (offset >= size_t(kChunk) * kChunks) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs.load()));
                const std::string chunk(kChunk, 'i');
                return sink.write(chunk.data(), chunk.size());
            };
            // With a length, the client learns the full size up front; the chunked provider sends
            // no Content-Length, which is what keeps the progress at zero in
            // withoutContentLengthTheLabelStaysAtZero.
            if (m_withLength.load())
                res.set_content_provider(size_t(kChunk) * kChunks, "application/octet-stream",
                                         [send](size_t offset, size_t, httplib::DataSink &sink) {
                                             return send(offset, sink);
                                         });
            else
                res.set_chunked_content_provider("application/octet-stream", send);
        });
        // Binding to port 0 on loopback picks a free port before the listening thread starts, so
        // baseUrl is valid as soon as the constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~SlowServer()
    {
        // stop makes listen_after_bind return, which lets the join below finish.
        m_server.stop();
        m_thread.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    void setWithLength(bool on) { m_withLength.store(on); }
    void setPauseMs(int ms) { m_pauseMs.store(ms); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    // Atomic because the server thread reads these while the test thread changes them.
    std::atomic_bool m_withLength{true};
    std::atomic_int m_pauseMs{20};
};

// Drives the update dialog while checkForUpdate runs it: the step function
// sees the dialog at every poll and says whether it is done.
class DialogDriver final
{
public:
    explicit DialogDriver(std::function<bool(QDialog *)> step)
        : m_step(std::move(step))
    {
        m_timer.setInterval(5);
        // Every 5 ms the timer looks at the active modal widget. Polls that find no visible dialog
        // named UpdateDialog are skipped and not counted; once step returns true the timer stops,
        // and the dialog is left as step left it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != QLatin1String("UpdateDialog") || !dialog->isVisible())
                return;
            ++m_polls;
            if (m_step(dialog))
                m_timer.stop();
        });
        m_timer.start();
    }
    int polls() const { return m_polls; }

private:
    std::function<bool(QDialog *)> m_step;
    QTimer m_timer;
    int m_polls = 0;
};

// The dialog's one action button: the tests click it to start the update, and during a download it
// becomes the cancel button.
QPushButton *button(QDialog *d) { return d->findChild<QPushButton *>(QStringLiteral("addBtn")); }
QLabel *label(QDialog *d, const char *name) { return d->findChild<QLabel *>(QLatin1String(name)); }
QProgressBar *bar(QDialog *d) { return d->findChild<QProgressBar *>(QStringLiteral("progressBar")); }

// A loopback port on which nobody listens (bound once, then released).
quint16 closedPort()
{
    // Binding to port 0 lets the system pick a free loopback port. The socket never listens, and
    // closing it releases the port, so nobody answers there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    // The port is read back in network byte order and converted.
    return ntohs(addr.sin_port);
}

} // namespace

class TestUpdate final : public QObject
{
    Q_OBJECT

private:
    // The emulator serves the version list and the installer for the whole test case; cleanup
    // resets its faults and content after each test.
    devsvc::DevService m_service;
    QTemporaryDir m_dir;
    QString m_versionFile;
    QString m_tempFolder;
    // TMPDIR as it was at the start, restored after each test.
    QByteArray m_oldTmp;
    // What the environment's hooks were asked to open or start; init clears both lists.
    QList<QUrl> m_opened;
    QStringList m_started;

    // With recordStarts false, startInstaller stays unset and the check starts the installer
    // itself, as installerStartsFromATemporaryFolderWithBlanks uses.
    UpdateEnvironment environment(bool recordStarts = true)
    {
        UpdateEnvironment env;
        env.versionFile = m_versionFile;
        env.openUrl = [this](const QUrl &url) { m_opened << url; };
        if (recordStarts)
            env.startInstaller = [this](const QString &path) {
                m_started << path;
                return true;
            };
        return env;
    }
    void writeVersionFile(const QByteArray &content)
    {
        QFile f(m_versionFile);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // checkForUpdate takes the service address from this variable, so each test can aim it at the
    // emulator, a SlowServer or a closed port.
    void useService(const QString &base) { qputenv("ZAVIX_SERVICE_URL", base.toUtf8()); }
    // Every file below the temporary folder (the download folders included).
    QStringList filesUnderTemp() const
    {
        QStringList files;
        // Hidden and system files are included, so nothing a download leaves behind escapes the
        // emptiness checks.
        QDirIterator it(m_tempFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }
    qint64 bytesUnderTemp() const
    {
        qint64 sum = 0;
        for (const QString &file : filesUnderTemp())
            sum += QFileInfo(file).size();
        return sum;
    }
    // The installer as the download left it: in a folder of its own below
    // the temporary folder, under the program's name. Empty when none.
    QString installerFile() const
    {
        // Returns the first match; the tests expect at most one installer below the folder.
        for (const QString &file : filesUnderTemp()) {
            if (QFileInfo(file).fileName() == kInstallerName)
                return file;
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        // Seeding from the demo file must succeed before the server starts.
        QVERIFY(m_service.seedFromFile(devsvc::DevService::demoSeedPath()).ok);
        QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
        m_versionFile = m_dir.filePath(QStringLiteral("version.ini"));
        m_oldTmp = qgetenv("TMPDIR");
    }
    void init()
    {
        m_opened.clear();
        m_started.clear();
        // Each test function gets a folder of its own, so files left by one test do not count in
        // another's checks.
        m_tempFolder = m_dir.filePath(QStringLiteral("tmp-%1").arg(QTest::currentTestFunction()));
        QDir().mkpath(m_tempFolder);
        qputenv("TMPDIR", m_tempFolder.toUtf8());
        useService(m_service.baseUrl());
        writeVersionFile(kGoodVersionIni);
    }
    void cleanup()
    {
        // Shortened limits, stalled requests, one-off answers and served content are all reset, so
        // none of them leaks into the next test.
        resetTransferLimitsForTest();
        m_service.clearFaults();
        m_service.releaseStalls();
        m_service.setVersions(QByteArray());
        m_service.setInstaller(QByteArray());
        m_service.clearRequestLog();
        qputenv("TMPDIR", m_oldTmp);
    }
    void cleanupTestCase() { m_service.stop(); }

    void brokenInstallationEndsWithTheDownloadPage_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no version file
        QTest::addColumn<QString>("message");
        const QString missing = QStringLiteral("检测版本失败，缺少文件\r\n无法使用客户端,请到官网重新下载");
        const QString damaged = QStringLiteral("检测版本失败，文件损坏\r\n无法使用客户端,请到官网重新下载");
        QTest::newRow("missing") << QByteArray() << missing;
        // A valid encoding of another version text and a value that is not base64 both count as a
        // damaged file; a removed file counts as missing.
        QTest::newRow("other version") << QByteArray("[General]\nVERSION=" + QByteArray("V4.2.1").toBase64() + "\n")
                                       << damaged;
        QTest::newRow("not base64") << QByteArray("[General]\nVERSION=V4.1.2.20171128\n") << damaged;
    }
    void brokenInstallationEndsWithTheDownloadPage()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // Removed first, so the missing row has no file; the other rows write their own content.
        QFile::remove(m_versionFile);
        if (!content.isEmpty())
            writeVersionFile(content);
        // The service is not even there.
        useService(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        DialogAnswerer answerer;
        answerer.clickWhenShown(QStringLiteral("addBtn"), QStringLiteral("MessageInfo"));
        // The answerer clicks the message's button; the check then opens the download page once
        // and returns error.
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("error"));
        QCOMPARE(answerer.answeredCount(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("提示"));
        QCOMPARE(answerer.last().message, message);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().path(), QStringLiteral("/download/"));
    }

    void sameVersionGoesStraightOn()
    {
        DialogAnswerer answerer;
        // Any dialog that shows is closed and counted, so a count of zero proves that none came
        // up.
        answerer.doWhenShown(QString(), [](QWidget *w) { w->close(); });
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("notUpdate"));
        QCOMPARE(answerer.answeredCount(), 0);
        answerer.clear();
        // Exactly one version request was made.
        QCOMPARE(m_service.requests(QStringLiteral("/uc/video/getVersions")).size(), 1);
        QVERIFY(m_opened.isEmpty());
    }

    void silentServiceGoesOnWithinTheLimit()
    {
        // The service takes the request and never answers. The check gives
        // up after its limit (shortened here) as with no answer, and the
        // thread's event loop keeps running meanwhile.
        TransferLimits limits;
        // With a 1500 ms limit the check must take at least 1400 ms and clearly less than 6000 ms.
        limits.versionCheckMs = 1500;
        setTransferLimitsForTest(limits);
        // The next version request is accepted but never answered.
        m_service.stallNext(QStringLiteral("/uc/video/getVersions"));
        DialogAnswerer answerer;
        answerer.doWhenShown(QString(), [](QWidget *w) { w->close(); });
        EventLoopWatch watch;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("notUpdate"));
        const qint64 elapsed = timer.elapsed();
        QVERIFY2(elapsed >= 1400 && elapsed < 6000, qPrintable(QString::number(elapsed)));
        // The longest pause of the event loop while the check waits must stay under 100 ms.
        QVERIFY2(watch.longestGapMs() < 100, qPrintable(watch.describe()));
        QCOMPARE(answerer.answeredCount(), 0);
        answerer.clear();
        QCOMPARE(m_service.stalledCount(), 1);
        QVERIFY(m_opened.isEmpty());
        // The abandoned request's thread ends by itself soon after.
        QTRY_COMPARE_WITH_TIMEOUT(releasedThreadCount(), 0, 5000);
    }

    void unusableAnswersGoOn_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Each row is an answer the check cannot use: an error status, a body that is no array,
        // and a version that is missing, null, a number or empty. All must go on as if no update
        // were offered.
        QTest::newRow("500") << 500 << QByteArray(R"([{"version":"V9","description":"x"}])");
        QTest::newRow("object") << 200 << QByteArray(R"({"version":"V9"})");
        QTest::newRow("version missing") << 200 << QByteArray(R"([{"description":"x"}])");
        QTest::newRow("version null") << 200 << QByteArray(R"([{"version":null,"description":"x"}])");
        QTest::newRow("version a number") << 200 << QByteArray(R"([{"version":9,"description":"x"}])");
        QTest::newRow("version empty") << 200 << QByteArray(R"([{"version":"","description":"x"}])");
    }
    void unusableAnswersGoOn()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_service.answerNext(QStringLiteral("/uc/video/getVersions"), status, body);
        // No update dialog comes up (one would be closed and counted here).
        DialogAnswerer answerer;
        answerer.doWhenShown(QString(), [](QWidget *w) { w->close(); });
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("notUpdate"));
        QCOMPARE(answerer.answeredCount(), 0);
        answerer.clear();
        QVERIFY(m_opened.isEmpty());
    }

    void olderVersionIsStillOffered()
    {
        // An offered version numbered below the installed one still brings up the update dialog
        // with its description.
        m_service.setVersions(R"([{"version":"V4.0.0.20170101","description":"旧版本说明"}])");
        QString title;
        QString content;
        bool buttonUpdate = false;
        bool hiddenAtFirst = false;
        DialogDriver driver([&](QDialog *d) {
            title = label(d, "titleLabel")->text();
            content = label(d, "contentLbl")->text();
            buttonUpdate = button(d)->property("update").toBool() && button(d)->text() == QStringLiteral("立即升级");
            // The progress label and the bar are hidden until a download starts.
            hiddenAtFirst = !label(d, "updateLbl")->isVisible() && !bar(d)->isVisible();
            // Leaving by the close button, not the action button, declines the update, so the
            // check returns notUpdate and nothing is started.
            d->findChild<QPushButton *>(QStringLiteral("close"))->click();
            return true;
        });
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("notUpdate"));
        QCOMPARE(title, QStringLiteral("发现新版本 - V4.2.1"));
        QCOMPARE(content, QStringLiteral("旧版本说明"));
        QVERIFY(buttonUpdate);
        QVERIFY(hiddenAtFirst);
        QVERIFY(m_started.isEmpty());
    }

    void cancelDuringTheDownloadRemovesThePartialFile()
    {
        SlowServer server;
        useService(server.baseUrl());
        bool pressed = false;
        QString cancelText;
        int percentSeen = 0;
        int quietFrom = -1;
        QString progressText;
        DialogDriver driver([&](QDialog *d) {
            // First poll: the click starts the download and turns the button into the cancel
            // button.
            if (!pressed) {
                button(d)->click();
                pressed = true;
                cancelText = button(d)->text();
                return false;
            }
            const QString text = label(d, "updateLbl")->text();
            // Once bytes are on disk and the bar has moved, the pause rises to 2 s per chunk, so
            // the transfer goes quiet after the chunk already on its way; the bar value at that
            // moment is remembered.
            if (quietFrom < 0 && bytesUnderTemp() > 0 && bar(d)->value() > 0) {
                // The transfer goes quiet after the chunk on its way.
                server.setPauseMs(2000);
                quietFrom = bar(d)->value();
                return false;
            }
            // When the bar passes the remembered value, the shown progress lies strictly between 0
            // and 100, and the cancel falls into the quiet period, before the next chunk arrives.
            if (quietFrom >= 0 && bar(d)->value() > quietFrom) {
                percentSeen = bar(d)->value();
                progressText = text;
                button(d)->click(); // now the cancel button, while nothing arrives
                return true;
            }
            return false;
        });
        // The cancel does not wait for the transfer to notice it.
        EventLoopWatch watch;
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("notUpdate"));
        // Cancelling during a quiet transfer must not stall the event loop for 100 ms or more.
        QVERIFY2(watch.longestGapMs() < 100, qPrintable(watch.describe()));
        QCOMPARE(cancelText, QStringLiteral("取消更新"));
        QVERIFY(percentSeen > 0 && percentSeen < 100);
        QVERIFY2(progressText.startsWith(QStringLiteral("正在下载更新，已完成")), qPrintable(progressText));
        // The label must have shown real progress, not the starting 0%.
        QVERIFY(progressText != QStringLiteral("正在下载更新，已完成0%"));
        // Neither the partial file nor its folder is left behind once the
        // transfer has ended.
        QTRY_VERIFY_WITH_TIMEOUT(filesUnderTemp().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QDir(m_tempFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                                  QStringList(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(releasedThreadCount(), 0, 10000);
        QVERIFY(m_started.isEmpty());
    }

    void failedDownloadOffersTheUpdateAgain()
    {
        m_service.setVersions(R"([{"version":"V9.0.0","description":"新版本"}])");
        // Only the first installer request fails with 404; the retry gets the emulator's
        // installer.
        m_service.answerNext(QStringLiteral("/soft/ZavixUploadClientSetup.exe"), 404, "not here");
        int presses = 0;
        bool failureShown = false;
        DialogDriver driver([&](QDialog *d) {
            if (presses == 0) {
                button(d)->click();
                ++presses;
                return false;
            }
            // After the failure the label shows the error text, the button is back in update mode,
            // the progress row is visible, the description is hidden, and no partial file remains.
            if (presses == 1 && label(d, "updateLbl")->text() == QStringLiteral("本次更新失败,请重新尝试更新")) {
                failureShown = button(d)->text() == QStringLiteral("立即升级") && button(d)->property("update").toBool()
                               && label(d, "updateLbl")->isVisible() && bar(d)->isVisible()
                               && !label(d, "contentLbl")->isVisible() && filesUnderTemp().isEmpty();
                button(d)->click(); // the retry succeeds
                ++presses;
                return true;
            }
            return false;
        });
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("update"));
        QVERIFY(failureShown);
        // The retry leaves exactly one file, the 1 MiB (1 << 20 bytes) installer, handed to
        // startInstaller; two installer requests show the retry went back to the server.
        QCOMPARE(m_started, QStringList{installerFile()});
        QCOMPARE(filesUnderTemp(), QStringList{installerFile()});
        QCOMPARE(QFileInfo(installerFile()).size(), qint64(1 << 20));
        QCOMPARE(m_service.requests(QStringLiteral("/soft/ZavixUploadClientSetup.exe")).size(), 2);
    }

    void withoutContentLengthTheLabelStaysAtZero()
    {
        SlowServer server;
        server.setWithLength(false);
        // At 5 ms per chunk, the 40 chunks last long enough for several polls.
        server.setPauseMs(5);
        useService(server.baseUrl());
        bool pressed = false;
        QSet<QString> texts;
        QSet<int> values;
        DialogDriver driver([&](QDialog *d) {
            if (!pressed) {
                button(d)->click();
                pressed = true;
            }
            texts.insert(label(d, "updateLbl")->text());
            values.insert(bar(d)->value());
            // Returning false keeps the driver polling until the dialog closes, collecting every
            // label text and bar value it sees.
            return false;
        });
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("update"));
        // Without a content length no percentage can be worked out, so every poll sees 0% and a
        // bar value of 0, yet all 655360 bytes are written.
        QCOMPARE(texts, QSet<QString>{QStringLiteral("正在下载更新，已完成0%")});
        QCOMPARE(values, QSet<int>{0});
        // More than two counted polls show that the label was seen during the download and not
        // only at its start.
        QVERIFY(driver.polls() > 2);
        QCOMPARE(QFileInfo(installerFile()).size(), qint64(SlowServer::kChunk) * SlowServer::kChunks);
        QCOMPARE(m_started.size(), 1);
    }

#ifndef Q_OS_WIN
    // Links planted in the temporary folder under the names a download
    // could use neither receive the download nor get started.
    void plantedLinksAreNeitherWrittenNorStarted()
    {
        // The victim lies outside the temporary folder; the links below point at it under the
        // installer's name and under a name a download folder could take.
        const QString victim = m_dir.filePath(QStringLiteral("victim.txt"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("keep me");
        }
        QVERIFY(QFile::link(victim, m_tempFolder + QLatin1Char('/') + kInstallerName));
        QVERIFY(QFile::link(victim, m_tempFolder + QStringLiteral("/zavix-update-000000")));
        m_service.setVersions(R"([{"version":"V9.2.0","description":"新版本"}])");
        DialogDriver driver([&](QDialog *d) {
            button(d)->click();
            return true;
        });
        QCOMPARE(checkForUpdate(nullptr, environment()), QStringLiteral("update"));
        QCOMPARE(m_started.size(), 1);
        const QFileInfo started(m_started.first());
        // The started installer is a regular file of the served size, reached through neither
        // link.
        QVERIFY(!started.isSymLink());
        QCOMPARE(started.fileName(), kInstallerName);
        QCOMPARE(started.size(), qint64(1 << 20));
        const QFileInfo folder(started.absolutePath());
        // The installer's folder lies directly below the temporary folder.
        QCOMPARE(folder.absolutePath(), QFileInfo(m_tempFolder).absoluteFilePath());
        QVERIFY(!folder.isSymLink());
        struct stat info {};
        // lstat does not follow links, so it checks the folder itself, whose mode must be exactly
        // 0700, owner only.
        QCOMPARE(::lstat(QFile::encodeName(folder.absoluteFilePath()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The victim still holds its original bytes, so the download wrote nothing through the
        // links.
        QCOMPARE(f.readAll(), QByteArray("keep me"));
    }

    void installerStartsFromATemporaryFolderWithBlanks()
    {
        // Blanks in the path check that the installer's path reaches it whole when it is started.
        m_tempFolder = m_dir.filePath(QStringLiteral("temp folder with blanks"));
        QDir().mkpath(m_tempFolder);
        qputenv("TMPDIR", m_tempFolder.toUtf8());
        const QString marker = m_dir.filePath(QStringLiteral("installer-ran.txt"));
        QFile::remove(marker);
        m_service.setVersions(R"([{"version":"V9.1.0","description":"新版本"}])");
        // The served installer is a shell script that writes its own path ($0) into the marker,
        // which shows that it ran and from where.
        m_service.setInstaller("#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.toUtf8() + "'\n");
        DialogDriver driver([&](QDialog *d) {
            button(d)->click();
            return true;
        });
        // The real start: made executable, started detached.
        QCOMPARE(checkForUpdate(nullptr, environment(false)), QStringLiteral("update"));
        // The detached script runs on its own time, so the marker is polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 10000);
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The path the script saw equals the downloaded installer's full path, blanks included.
        QCOMPARE(QString::fromUtf8(f.readAll()), installerFile());
    }
#endif
};

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
