/*
 * Drives the WCS channel against the local development service. runTokenThread is tested alone for
 * its check, insert and init requests and their outcome codes; whole rows are then run through
 * init, mkblk, bput and mkfile. Each test scripts the service with answerNext, stallNext,
 * resetAfterBytes, space or token changes, then counts its request log to prove which requests
 * went out, how often and with which headers. Rows report through deleteFile, true when the file
 * reached the store and false when it was dropped, and through uploadError codes; RowWatch records
 * both in order.
 */
#include "wcsfixture.h"

#include "net/api.h"
#include "net/closingflag.h"
#include "net/transferlimits.h"
#include "upload/uploadrecord.h"
#include "upload/wcs/wcsprotocol.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include <QRegularExpression>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// What a row told the queue.
struct RowWatch
{
    QList<bool> deleted;
    QList<int> errors;

    explicit RowWatch(UploadWidget &row)
    {
        // Values are appended in emission order, so tests compare whole lists and a signal sent
        // twice shows up as a second entry.
        QObject::connect(&row, &UploadWidget::deleteFile, &row, [this](bool ok) { deleted.append(ok); });
        QObject::connect(&row, &UploadWidget::uploadError, &row, [this](int code) { errors.append(code); });
    }
};

// The request paths of mkblk for each block index.
QMap<int, int> mkblkPerBlock(const devsvc::DevService &service)
{
    QMap<int, int> perBlock;
    // The last path segment is the block index: a request to /mkblk/<n>/2 counts toward block 2;
    // paths not in this form are skipped.
    const QRegularExpression re(QStringLiteral("^/mkblk/\\d+/(\\d+)$"));
    for (const devsvc::RequestLogEntry &e : service.requests(QStringLiteral("/mkblk/.*"))) {
        const auto m = re.match(e.path);
        if (m.hasMatch())
            ++perBlock[m.captured(1).toInt()];
    }
    return perBlock;
}

// No chunk that the store confirmed was sent a second time: every bput
// continues from a distinct ctx and offset, and every answered chunk
// request was answered once.
bool noConfirmedChunkResent(const devsvc::DevService &service)
{
    QSet<QString> seen;
    for (const devsvc::RequestLogEntry &e : service.requests(QStringLiteral("/bput/.*"))) {
        // Only answered chunks count, because failed ones are expected to be sent again with the
        // same path.
        if (e.status != 200)
            continue;
        if (seen.contains(e.path))
            return false;
        seen.insert(e.path);
    }
    return true;
}

} // namespace

class TestWcsChannel final : public QObject
{
    Q_OBJECT

private slots:
    // ---- token thread --------------------------------------------------

    void checkAnswer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("secondPass");
        // Only the exact body 1 means a second pass; a leading space or a line end makes the check
        // count as not known.
        QTest::newRow("exactly 1") << QByteArray("1") << true;
        QTest::newRow("space then 1") << QByteArray(" 1") << false;
        QTest::newRow("1 and line end") << QByteArray("1\n") << false;
        QTest::newRow("0") << QByteArray("0") << false;
    }
    void checkAnswer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, secondPass);
        WcsFixture f;
        QVERIFY(f.start());
        std::unique_ptr<UploadTask> task(f.makeTask(f.makeFile(QStringLiteral("clip.mp4"), 1000)));
        f.prepareInit(task.get());
        f.service.answerNext(QStringLiteral("/uc/video/checkUploadingVideo"), 200, answer);

        const TokenOutcome r = runTokenThread(task.get());
        QCOMPARE(f.count(QStringLiteral("/uc/video/checkUploadingVideo")), 1);
        if (secondPass) {
            QCOMPARE(r.ok, true);
            // Code 4 ends the thread right after the check: no insert, no init, and everUploaded
            // stays false because nothing was registered.
            QCOMPARE(r.code, 4);
            QCOMPARE(f.count(QStringLiteral("/uc/video/insertUploadingVideo")), 0);
            QCOMPARE(f.count(QStringLiteral("/v2/uploadvideo_wcs/.*")), 0);
            QVERIFY(!task->everUploaded);
        } else {
            QCOMPARE(r.ok, true);
            QCOMPARE(r.code, 2);
            QCOMPARE(f.count(QStringLiteral("/uc/video/insertUploadingVideo")), 1);
            QCOMPARE(f.count(QStringLiteral("/v2/uploadvideo_wcs/10002/init")), 1);
            QVERIFY(task->everUploaded);
            QVERIFY(!task->fileid.isEmpty());
            QVERIFY(!task->dateStr.isEmpty());
            QVERIFY(!task->uploadToken.isEmpty());
            QVERIFY(!task->uploadHost.isEmpty());
            // The insert registered the vid with the service, which is what sets everUploaded and
            // lets a later start skip the check and insert.
            QVERIFY(f.service.isUploadRegistered(task->vid));
        }
    }

    void everUploadedSendsOnlyTheInit()
    {
        WcsFixture f;
        QVERIFY(f.start());
        std::unique_ptr<UploadTask> task(f.makeTask(f.makeFile(QStringLiteral("again.mp4"), 5000)));
        task->everUploaded = true;
        f.prepareInit(task.get());
        const TokenOutcome r = runTokenThread(task.get());
        QCOMPARE(r.ok, true);
        QCOMPARE(r.code, 2);
        const QList<devsvc::RequestLogEntry> log = f.service.requestLog();
        // The log holds only the init: a task already registered skips both the check and the
        // insert.
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().path, QStringLiteral("/v2/uploadvideo_wcs/10002/init"));
    }

    void spaceRule_data()
    {
        QTest::addColumn<qint64>("extra"); // remain space minus the file size
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("code");
        QTest::newRow("no space at all") << qint64(-5000) << false << 1;
        QTest::newRow("exactly the file") << qint64(0) << false << 1;
        QTest::newRow("one byte more: warning") << qint64(1) << true << 5;
        QTest::newRow("plenty") << qint64(400) * kMiB << true << 2;
    }
    void spaceRule()
    {
        QFETCH(qint64, extra);
        QFETCH(bool, ok);
        QFETCH(int, code);
        WcsFixture f;
        QVERIFY(f.start());
        std::unique_ptr<UploadTask> task(f.makeTask(f.makeFile(QStringLiteral("space.mp4"), 5000)));
        // Remaining space is the 5000-byte file plus extra, clamped at 0; so -5000 gives 0 and 1
        // gives 5001. Space equal to the file fails with code 1, and one spare byte passes with
        // the warning code 5.
        f.service.setRemainSpace(QStringLiteral("10002"), std::max<qint64>(0, 5000 + extra));
        f.prepareInit(task.get());
        const TokenOutcome r = runTokenThread(task.get());
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.code, code);
        // Only an initialised start stores the WCS coordinates.
        QCOMPARE(task->fileid.isEmpty(), !ok);
        QCOMPARE(task->dateStr.isEmpty(), !ok);
        QCOMPARE(task->uploadToken.isEmpty(), !ok);
        QCOMPARE(task->uploadHost.isEmpty(), !ok);
    }

    void rejectedInit_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // Only the message about ptime gives code 3; any other rejection, an HTTP 500 or a body
        // that is not JSON gives 0.
        QTest::newRow("time stamp")
            << 200 << QByteArray(R"({"code":400,"status":"error","message":"ptime is too old."})") << 3;
        QTest::newRow("other rejection")
            << 200 << QByteArray(R"({"code":400,"status":"error","message":"sign is illegal."})") << 0;
        QTest::newRow("http 500") << 500 << QByteArray("{}") << 0;
        QTest::newRow("not json") << 200 << QByteArray("<html>") << 0;
    }
    void rejectedInit()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        WcsFixture f;
        QVERIFY(f.start());
        std::unique_ptr<UploadTask> task(f.makeTask(f.makeFile(QStringLiteral("r.mp4"), 100)));
        f.prepareInit(task.get());
        f.service.answerNext(QStringLiteral("/v2/uploadvideo_wcs/.*"), status, body);
        const TokenOutcome r = runTokenThread(task.get());
        QCOMPARE(r.ok, false);
        QCOMPARE(r.code, code);
        QVERIFY(task->everUploaded); // the insert went out
        QVERIFY(task->fileid.isEmpty());
    }

    // ---- whole uploads through the row ----------------------------------

    void completeUpload_data()
    {
        QTest::addColumn<qint64>("size");
        // 2 * kBlockSize + 12345 gives three blocks with a short last one; 6 * kBlockSize + 1
        // gives seven, the last holding a single byte.
        QTest::newRow("three blocks, last one short") << 2 * wcs::kBlockSize + 12345;
        QTest::newRow("under one chunk") << qint64(777);
        QTest::newRow("exactly one block") << wcs::kBlockSize;
        QTest::newRow("more blocks than threads") << 6 * wcs::kBlockSize + 1;
    }
    void completeUpload()
    {
        QFETCH(qint64, size);
        WcsFixture f;
        QVERIFY(f.start());
        const QString path = f.makeFile(QStringLiteral("whole.mp4"), size);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        f.startRow(row);
        // The list must be exactly one true: the row reported success once and never reported
        // dropping the file.
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 30000);
        QVERIFY(watch.errors.isEmpty());

        const devsvc::VideoState video = f.service.video(row.task()->vid);
        QVERIFY(video.exists);
        QCOMPARE(video.size, size);
        QCOMPARE(video.md5, WcsFixture::md5Of(path));
        QVERIFY(f.service.videoIds(QStringLiteral("10002")).contains(row.task()->vid));

        const qint64 blocks = wcs::blockCount(size);
        QCOMPARE(qint64(row.task()->blocks.size()), blocks);
        for (const UploadBlock &b : qAsConst(row.task()->blocks)) {
            // Every block ends with status 2 and a ctx from the store; mkfile needs the ctx of
            // each block.
            QCOMPARE(b.status, 2);
            QVERIFY(!b.ctx.isEmpty());
        }
        QCOMPARE(row.task()->alreadyUploadSize, size);
        QCOMPARE(row.progressText(), QStringLiteral("100%"));
        QCOMPARE(f.count(QStringLiteral("/mkfile/.*")), 1);
        // One key per block index shows every block was opened with mkblk.
        QCOMPARE(qint64(mkblkPerBlock(f.service).size()), blocks);
        // Every request to the store carries the token and the batch.
        for (const devsvc::RequestLogEntry &e : f.service.requests(QStringLiteral("/(mkblk|bput|mkfile)/.*"))) {
            bool token = false;
            bool batch = false;
            for (const auto &h : e.headers) {
                // Header names are compared case-insensitively, as HTTP treats them; values must
                // match the task's token and uuid byte for byte.
                token |= h.first.compare("Authorization", Qt::CaseInsensitive) == 0
                         && h.second == row.task()->uploadToken.toUtf8();
                batch |= h.first.compare("uploadBatch", Qt::CaseInsensitive) == 0
                         && h.second == row.task()->uuid.toUtf8();
            }
            QVERIFY2(token && batch, qPrintable(e.path));
        }
    }

    // An upload host that is not a web address, or a token that would
    // break the header, fails the row's transfer (code 10) before any
    // request reaches the store.
    void unusableHostOrTokenFailsBeforeTheStore_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("token");
        QTest::newRow("file host") << QStringLiteral("file:///etc") << QStringLiteral("wcs-ok");
        QTest::newRow("ftp host") << QStringLiteral("ftp://127.0.0.1:1") << QStringLiteral("wcs-ok");
        // An empty host here means the service's own address is sent, so only the token is
        // unusable.
        QTest::newRow("token with a line break") << QString() << QStringLiteral("wcs-ok\r\nX-Evil: 1");
        QTest::newRow("token with a control character") << QString() << QStringLiteral("wcs\x01ok");
    }
    void unusableHostOrTokenFailsBeforeTheStore()
    {
        QFETCH(QString, host);
        QFETCH(QString, token);
        WcsFixture f;
        QVERIFY(f.start());
        UploadWidget row(f.makeTask(f.makeFile(QStringLiteral("hostile.mp4"), 1000)));
        RowWatch watch(row);
        // remainSpace is set high so the space rule passes and the failure can come only from the
        // host or the token.
        QJsonObject data{{QStringLiteral("remainSpace"), 1e12},
                         {QStringLiteral("fileid"), QStringLiteral("F1")},
                         {QStringLiteral("dateStr"), QStringLiteral("20260101")},
                         {QStringLiteral("uploadToken"), token},
                         {QStringLiteral("host"), host.isEmpty() ? f.service.baseUrl() : host}};
        const QJsonObject answer{{QStringLiteral("code"), 200}, {QStringLiteral("status"), QStringLiteral("success")},
                                 {QStringLiteral("data"), data}};
        f.service.answerNext(QStringLiteral("/v2/uploadvideo_wcs/.*"), 200,
                             QJsonDocument(answer).toJson(QJsonDocument::Compact));
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{10}, 10000);
        // No request may reach the store: the row must refuse the host or token before sending
        // anything.
        QCOMPARE(f.count(QStringLiteral("/(mkblk|bput|mkfile)/.*")), 0);
    }

    void secondPassRowFinishes()
    {
        WcsFixture f;
        QVERIFY(f.start());
        UploadWidget row(f.makeTask(f.makeFile(QStringLiteral("known.mp4"), 1000)));
        RowWatch watch(row);
        f.service.answerNext(QStringLiteral("/uc/video/checkUploadingVideo"), 200, "1");
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 10000);
        QVERIFY(row.isSecondPass());
        QCOMPARE(f.count(QStringLiteral("/mkblk/.*")), 0);
    }

    void spaceShortageStopsTheRow()
    {
        WcsFixture f;
        QVERIFY(f.start());
        f.service.setRemainSpace(QStringLiteral("10002"), 0);
        UploadWidget row(f.makeTask(f.makeFile(QStringLiteral("big.mp4"), 1000)));
        RowWatch watch(row);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{1}, 10000);
        // A space shortage leaves the row in the waiting state with no fileid or token, so a later
        // start must begin with a fresh init.
        QCOMPARE(row.statusText(), QStringLiteral("等待中"));
        QVERIFY(row.task()->fileid.isEmpty());
        QVERIFY(row.task()->uploadToken.isEmpty());
        QCOMPARE(f.count(QStringLiteral("/mkblk/.*")), 0);
    }

    void pauseInsideABlockAndResume()
    {
        WcsFixture f;
        QVERIFY(f.start());
        const qint64 size = 2 * wcs::kBlockSize;
        const QString path = f.makeFile(QStringLiteral("pause.mp4"), size);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        // Hold the second chunk of both blocks until the pause is in place.
        f.service.stallNext(QStringLiteral("/bput/.*"), 2);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.stalledCount(), 2, 10000);
        // The pause is set while both chunks are held, then they are released; the row may finish
        // those two chunks but must not start new ones.
        row.pauseBlockTransfer(true);
        f.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(f.count(QStringLiteral("/bput/.*")), 2, 10000);

        // Held at the chunk boundary: nothing more goes out, for longer than
        // the service keeps an idle connection open.
        const int before = f.service.requestLog().size();
        QTest::qWait(5500);
        QCOMPARE(f.service.requestLog().size(), before);
        QVERIFY(watch.deleted.isEmpty());
        QVERIFY(watch.errors.isEmpty());
        // Four chunk requests were confirmed at this point, one mkblk and one bput per block, 4
        // MiB in all.
        QCOMPARE(row.task()->alreadyUploadSize, 4 * kMiB);

        row.pauseBlockTransfer(false);
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 30000);
        // After resuming, each block was opened only once and six bput requests were sent in
        // total, so the pause did not restart any block.
        QCOMPARE(mkblkPerBlock(f.service), (QMap<int, int>{{0, 1}, {1, 1}}));
        QCOMPARE(f.count(QStringLiteral("/bput/.*")), 6);
        QVERIFY(noConfirmedChunkResent(f.service));
        QCOMPARE(f.service.video(row.task()->vid).md5, WcsFixture::md5Of(path));
    }

    void stopThenRestoredStartSkipsStoredBlocks()
    {
        WcsFixture f;
        QVERIFY(f.start());
        const qint64 size = 3 * wcs::kBlockSize - 100;
        const QString path = f.makeFile(QStringLiteral("resume.mp4"), size);
        auto row = std::make_unique<UploadWidget>(f.makeTask(path));
        RowWatch watch(*row);
        // Only the mkblk of block 2 is held, so blocks 0 and 1 complete and the wait below ends
        // when both are stored.
        f.service.stallNext(QStringLiteral("/mkblk/\\d+/2"), 1);
        f.startRow(*row);
        QTRY_COMPARE_WITH_TIMEOUT(row->task()->blocks.size(), 2, 20000);
        // stopUpload(false) must end the row with code 6 and the paused status, and no video may
        // exist yet.
        row->stopUpload(false);
        f.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{6}, 10000);
        QCOMPARE(row->statusText(), QStringLiteral("暂停中"));
        QVERIFY(!f.service.video(row->task()->vid).exists);

        // The record as it is saved and read back at the next start.
        const uploadrecord::BlockStrings strings = uploadrecord::blockStrings(row->task()->blocks);
        // Each stored index is followed by a comma, so blocks 0 and 1 give "0,1,".
        QCOMPARE(strings.indexStr, QStringLiteral("0,1,"));
        const QJsonObject object = uploadrecord::recordObject(*row->task(), WcsChannel, strings);
        uploadrecord::RestoreContext context;
        context.channel = WcsChannel;
        // restoreTask receives the current ptime and today's date through the context.
        context.ptime = currentPtime();
        context.today = QDate::currentDate();
        const uploadrecord::RestoredTask back = uploadrecord::restoreTask(object, context);
        QVERIFY(back.fileExists);
        auto *restored = new UploadTask(back.task);
        QCOMPARE(restored->blocks.keys(), (QList<qint64>{0, 1}));
        QCOMPARE(restored->uuid, row->task()->uuid);
        QCOMPARE(restored->fileid, row->task()->fileid);
        // The first row is destroyed before the restored one starts, so the two never run at once.
        row.reset();

        f.service.clearRequestLog();
        UploadWidget again(restored);
        RowWatch watchAgain(again);
        f.startRow(again);
        QTRY_COMPARE_WITH_TIMEOUT(watchAgain.deleted, QList<bool>{true}, 30000);
        // Only block 2 is sent again; no check is made, and the single init carries the kept
        // fileid, so the stored blocks 0 and 1 are reused.
        QCOMPARE(mkblkPerBlock(f.service), (QMap<int, int>{{2, 1}}));
        QCOMPARE(f.count(QStringLiteral("/uc/video/checkUploadingVideo")), 0);
        const QList<devsvc::RequestLogEntry> inits = f.service.requests(QStringLiteral("/v2/uploadvideo_wcs/.*"));
        QCOMPARE(inits.size(), 1);
        QVERIFY(inits.first().query.contains(QStringLiteral("fileid=") + restored->fileid));
        QCOMPARE(f.service.video(restored->vid).md5, WcsFixture::md5Of(path));
        QCOMPARE(again.task()->alreadyUploadSize, size);
    }

    void storeFaultsAreRetried_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The chunk is answered with a crc32 that does not match the data sent, so the row must
        // send it again instead of keeping the ctx.
        QTest::newRow("wrong crc32")
            << QStringLiteral("/bput/.*") << 200
            << QByteArray(R"({"ctx":"0123456789abcdef","checksum":"0","crc32":12345,"offset":2097152})");
        QTest::newRow("503 on mkblk") << QStringLiteral("/mkblk/.*") << 503 << QByteArray(R"({"code":503})");
        QTest::newRow("500 on bput") << QStringLiteral("/bput/.*") << 500 << QByteArray(R"({"code":500})");
        QTest::newRow("502 on mkfile") << QStringLiteral("/mkfile/.*") << 502 << QByteArray(R"({"code":502})");
    }
    void storeFaultsAreRetried()
    {
        QFETCH(QString, pattern);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        WcsFixture f;
        QVERIFY(f.start());
        const QString path = f.makeFile(QStringLiteral("faults.mp4"), wcs::kBlockSize + 5);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        f.service.answerNext(pattern, status, body);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 30000);
        QVERIFY(watch.errors.isEmpty());
        QCOMPARE(f.service.video(row.task()->vid).md5, WcsFixture::md5Of(path));
        QCOMPARE(row.task()->alreadyUploadSize, wcs::kBlockSize + 5);
        // The faulty answer and the request sent again.
        const QList<devsvc::RequestLogEntry> hits = f.service.requests(pattern);
        // At least the faulty request and the one sent again must both be in the log.
        QVERIFY(hits.size() >= 2);
    }

    void brokenConnectionIsRetried()
    {
        WcsFixture f;
        QVERIFY(f.start());
        const QString path = f.makeFile(QStringLiteral("reset.mp4"), 3 * kMiB);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        // Each bput connection is cut after 100000 bytes of its body, partway through the 3 MiB
        // upload.
        f.service.resetAfterBytes(QStringLiteral("/bput/.*"), 100000);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 30000);
        QCOMPARE(f.service.video(row.task()->vid).md5, WcsFixture::md5Of(path));
        QList<int> statuses;
        for (const devsvc::RequestLogEntry &e : f.service.requests(QStringLiteral("/bput/.*")))
            statuses.append(e.status);
        // The cut chunk, sent again, then the last chunk.
        QCOMPARE(statuses.size(), 3);
        QVERIFY(statuses.first() != 200);
    }

    void silentStoreIsRetried()
    {
        // The store takes a chunk and then says nothing: once nothing moved
        // for the low-speed time (a second here) the chunk counts as a
        // network failure and is sent again; no closing flag is needed.
        TransferLimits limits;
        // The low-speed time is cut to one second so that the silent chunk times out quickly; it
        // is reset after the row finishes so that later tests use the usual limits.
        limits.lowSpeedSeconds = 1;
        setTransferLimitsForTest(limits);
        WcsFixture f;
        QVERIFY(f.start());
        const QString path = f.makeFile(QStringLiteral("silent.mp4"), 3 * kMiB);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        f.service.stallNext(QStringLiteral("/bput/.*"), 1);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.stalledCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 30000);
        resetTransferLimitsForTest();
        QVERIFY(watch.errors.isEmpty());
        QCOMPARE(f.service.video(row.task()->vid).md5, WcsFixture::md5Of(path));
        QCOMPARE(row.task()->alreadyUploadSize, 3 * kMiB);
        QCOMPARE(f.service.stalledCount(), 1); // the silent one is still held
        QVERIFY(noConfirmedChunkResent(f.service));
    }

    void persistentFaultFails()
    {
        WcsFixture f;
        QVERIFY(f.start());
        UploadWidget row(f.makeTask(f.makeFile(QStringLiteral("down.mp4"), 1000)));
        RowWatch watch(row);
        // With -1 the 579 answer stays in place; the single mkblk counted below shows that this
        // status is not retried, unlike the 503 in storeFaultsAreRetried.
        f.service.answerNext(QStringLiteral("/mkblk/.*"), 579, R"({"code":579})", -1);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{10}, 30000);
        QVERIFY(row.isFailed());
        QCOMPARE(row.statusText(), QStringLiteral("失败"));
        QCOMPARE(f.count(QStringLiteral("/mkblk/.*")), 1);
    }

    void expiredTokenFailsAndRetryCompletes()
    {
        WcsFixture f;
        QVERIFY(f.start());
        const QString path = f.makeFile(QStringLiteral("expire.mp4"), wcs::kBlockSize + 3000);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        f.service.stallNext(QStringLiteral("/mkblk/.*"), 1);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.stalledCount(), 1, 10000);
        // The token expires while the first mkblk is held, so every store request after the
        // release is refused and the row fails with code 10 while keeping its fileid and dateStr.
        f.service.expireWcsTokens();
        f.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{10}, 20000);
        QVERIFY(row.isFailed());
        const QString fileid = row.task()->fileid;
        const QString dateStr = row.task()->dateStr;
        QVERIFY(!fileid.isEmpty());
        QVERIFY(!f.service.requests(QStringLiteral("/(mkblk|bput)/.*")).isEmpty());

        // The queue's retry: a fresh init that sends the kept fileid and dateStr.
        f.service.clearRequestLog();
        // Starting the same row again plays the queue's retry.
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{true}, 30000);
        const QList<devsvc::RequestLogEntry> inits = f.service.requests(QStringLiteral("/v2/uploadvideo_wcs/.*"));
        QCOMPARE(inits.size(), 1);
        QVERIFY(inits.first().query.contains(QStringLiteral("fileid=") + fileid));
        QVERIFY(inits.first().query.contains(QStringLiteral("dateStr=") + dateStr));
        QCOMPARE(row.task()->fileid, fileid);
        QCOMPARE(f.service.video(row.task()->vid).md5, WcsFixture::md5Of(path));
    }

    void fileGoneMidUpload_data()
    {
        QTest::addColumn<bool>("remove"); // else: cut short
        QTest::newRow("removed") << true;
        QTest::newRow("truncated") << false;
    }
    void fileGoneMidUpload()
    {
        QFETCH(bool, remove);
        WcsFixture f;
        QVERIFY(f.start());
        const QString path = f.makeFile(QStringLiteral("gone.mp4"), 2 * wcs::kBlockSize);
        UploadWidget row(f.makeTask(path));
        RowWatch watch(row);
        // Both blocks' second chunks are held; the file is then removed or cut to kMiB + 10 bytes,
        // shorter than the two blocks, before they are released.
        f.service.stallNext(QStringLiteral("/bput/.*"), 2);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.stalledCount(), 2, 10000);
        if (remove) {
            QVERIFY(QFile::remove(path));
        } else {
            QFile file(path);
            QVERIFY(file.resize(kMiB + 10));
        }
        f.service.releaseStalls();
        // A vanished or shortened file ends the row with deleteFile(false) and no error code, and
        // mkfile is never sent.
        QTRY_COMPARE_WITH_TIMEOUT(watch.deleted, QList<bool>{false}, 20000);
        QVERIFY(watch.errors.isEmpty());
        QVERIFY(!f.service.video(row.task()->vid).exists);
        QCOMPARE(f.count(QStringLiteral("/mkfile/.*")), 0);
    }

    void closingEndsTheTransfer()
    {
        WcsFixture f;
        QVERIFY(f.start());
        UploadWidget row(f.makeTask(f.makeFile(QStringLiteral("closing.mp4"), 3 * kMiB)));
        RowWatch watch(row);
        f.service.stallNext(QStringLiteral("/bput/.*"), 1);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.stalledCount(), 1, 10000);
        row.pauseBlockTransfer(true);
        // The closing flag is set while the pause holds the row; it must still end within 5 s with
        // code 6.
        setClosing();
        f.service.releaseStalls();
        // Held by the pause and still ended: like a pause, the stored blocks stay usable.
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{6}, 5000);
        // The closing flag is reset by hand because this class has no cleanup slot.
        resetClosingForTest();
        QCOMPARE(f.count(QStringLiteral("/mkfile/.*")), 0);
    }

    void requeueStopReports11()
    {
        WcsFixture f;
        QVERIFY(f.start());
        UploadWidget row(f.makeTask(f.makeFile(QStringLiteral("requeue.mp4"), 3 * kMiB)));
        RowWatch watch(row);
        f.service.stallNext(QStringLiteral("/bput/.*"), 1);
        f.startRow(row);
        QTRY_COMPARE_WITH_TIMEOUT(f.service.stalledCount(), 1, 10000);
        // A pause first; the stop must still end the held threads.
        row.pauseBlockTransfer(true);
        // stopUpload(true) must end the row with code 11 and the waiting status, even though the
        // pause is holding it.
        row.stopUpload(true);
        f.service.releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(watch.errors, QList<int>{11}, 10000);
        QCOMPARE(row.statusText(), QStringLiteral("等待中"));
        // After 300 ms the list is checked again: the held threads ending later must not report a
        // second code.
        QTest::qWait(300);
        QCOMPARE(watch.errors, QList<int>{11});
    }
};

QTEST_MAIN(TestWcsChannel)
#include "tst_wcschannel.moc"
