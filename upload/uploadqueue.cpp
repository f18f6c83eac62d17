/*
 * Runs the upload list: the rows shown in the list widget, an overflow list of tasks beyond
 * kMaxRows, and m_currentLinks, the count of busy slots held against m_limit. Files are added in
 * batches read by one or two worker threads; their results are applied in file order and become
 * tasks, then rows. autoStartNextUpload hands free slots to waiting rows and is called after adds,
 * pauses, deletions, limit changes and retry runs. Rows report pause, delete, error and near-end
 * through queued signals, and failures pass through a back-off served by one single-shot retry
 * timer. m_queueMutex guards only the overflow list and the list of queued vids; the WCS and OSS
 * channels pause and resume differently.
 */
#include "upload/uploadqueue.h"

#include "app/widgets/messageinfo.h"
#include "upload/uploaddisplay.h"
#include "upload/uploadwidget.h"

#include <QDebug>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMovie>
#include <QPushButton>
#include <QTimer>

#include <climits>
#include <utility>

namespace {
// The start button's "status" property holds the inverse of the running state: true means stopped.
// Qt reads an unset property as false, so a button never given it counts as running.
const char *const kStatusProperty = "status";
// A retry run also starts rows that are due within this many milliseconds.
constexpr qint64 kRetrySlackMs = 20;
// Failures this close after a pending retry run are handled by one later run.
constexpr qint64 kRetryCoalesceMs = 1000;
} // namespace

UploadQueue::UploadQueue(const UploadQueueWidgets &widgets, QObject *parent)
    : QObject(parent), m_widgets(widgets)
{
    // Registered so the queued fileReady signal can carry AddedFileFacts from the worker threads
    // to this object's thread.
    qRegisterMetaType<AddedFileFacts>("AddedFileFacts");
}

UploadQueue::~UploadQueue()
{
    // Each add worker is interrupted, cut off from this object so no queued result lands on a
    // half-destroyed queue, waited for and only then deleted. The QPointer skips threads already
    // deleted by addBatchFinishedSlot.
    for (const QPointer<AddFilesThread> &thread : qAsConst(m_addThreads)) {
        if (!thread)
            continue;
        thread->requestInterruption();
        thread->disconnect(this);
        thread->wait();
        delete thread.data();
    }
    // Tasks still in overflow have no row to own them, so they are freed here under the same lock
    // as every other overflow access.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    qDeleteAll(m_overflow);
    m_overflow.clear();
}

// ---- State ----------------------------------------------------------------

bool UploadQueue::isRunning() const
{
    // setQueueRunning(true) stores false, so this returns true; setQueueRunning(false) stores true
    // and this returns false.
    return !m_widgets.allStartBtn->property(kStatusProperty).toBool();
}

void UploadQueue::setQueueRunning(bool running)
{
    // The property and the button text change together, so the label always matches what isRunning
    // reports.
    m_widgets.allStartBtn->setProperty(kStatusProperty, !running);
    m_widgets.allStartBtn->setText(running ? tr("全部暂停") : tr("全部开始"));
}

int UploadQueue::rowCount() const
{
    return m_widgets.list->count();
}

UploadWidget *UploadQueue::row(int index) const
{
    QListWidgetItem *item = m_widgets.list->item(index);
    // Yields null for an out-of-range index or an item whose widget is not an UploadWidget.
    return item ? qobject_cast<UploadWidget *>(m_widgets.list->itemWidget(item)) : nullptr;
}

QList<UploadWidget *> UploadQueue::rows() const
{
    // Items without an UploadWidget are skipped, so the result can be shorter than rowCount().
    QList<UploadWidget *> result;
    const int count = rowCount();
    result.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (UploadWidget *w = row(i))
            result.append(w);
    }
    return result;
}

int UploadQueue::overflowCount() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_overflow.size();
}

QStringList UploadQueue::queuedVids() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queuedVids;
}

QList<UploadTask> UploadQueue::overflowSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Returns copies of the tasks, so the caller holds no pointers into the overflow list after
    // the lock is released.
    QList<UploadTask> copies;
    copies.reserve(m_overflow.size());
    for (const UploadTask *task : m_overflow)
        copies.append(*task);
    return copies;
}

void UploadQueue::registerVid(const QString &vid)
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queuedVids.append(vid);
}

// Raising the limit while the queue runs hands the new slots out at once; lowering it stops
// nothing that already runs.
void UploadQueue::setLimit(int limit)
{
    m_limit = limit;
    if (m_currentLinks < m_limit && isRunning())
        autoStartNextUpload();
}

void UploadQueue::logLinks(const char *text) const
{
    qDebug() << text << m_currentLinks;
}

void UploadQueue::decrementLinks()
{
    // Keeps the slot count from going below zero when a slot is released twice.
    if (m_currentLinks > 0)
        --m_currentLinks;
}

int UploadQueue::askUser(QWidget *parent, const QString &text, bool question)
{
    // The QPointer goes null if the dialog is destroyed while exec() runs its own event loop, and
    // deleting null is harmless, so the dialog is freed exactly once.
    QPointer<MessageInfo> dialog = new MessageInfo(parent ? parent : m_widgets.dialogParent,
                                                   tr("提示"), text, tr("确定"),
                                                   question ? tr("取消") : QString());
    const int answer = dialog->exec();
    delete dialog.data();
    return answer;
}

// ---- Rows -------------------------------------------------------------------

UploadWidget *UploadQueue::appendRow(UploadTask *task)
{
    // Cleared so that a shutdown deferred while files were being added is not run once this row
    // exists.
    m_shutDownDeferred = false; // the list is no longer empty
    auto *item = new QListWidgetItem(m_widgets.list);
    auto *row = new UploadWidget(task);
    // Queued connections make these slots run after the row's emitting code has returned, which
    // matters because deleteCurrentFileSlot deletes the emitting row.
    connect(row, &UploadWidget::suspendUpload, this, &UploadQueue::suspendCurrentFileSlot,
            Qt::QueuedConnection);
    connect(row, &UploadWidget::deleteFile, this, &UploadQueue::deleteCurrentFileSlot,
            Qt::QueuedConnection);
    connect(row, &UploadWidget::uploadError, this, &UploadQueue::errorCurrentFileSlot,
            Qt::QueuedConnection);
    connect(row, &UploadWidget::nearingEnd, this, &UploadQueue::prepareNextStart,
            Qt::QueuedConnection);
    item->setSizeHint(QSize(row->width(), 60));
    m_widgets.list->setItemWidget(item, row);
    // Rows are shown with their list and buttons (the list may have emptied
    // meanwhile, or the row comes from a restore).
    m_widgets.uploadFrame->show();
    m_widgets.allStartBtn->show();
    m_widgets.clearListBtn->show();
    emit rowCountChanged(rowCount());
    return row;
}

void UploadQueue::appendTask(UploadTask *task)
{
    // With kMaxRows rows already shown, the task waits in overflow; deleteCurrentFileSlot later
    // moves it into a row as rows go.
    if (rowCount() > kMaxRows - 1) {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_overflow.append(task);
    } else {
        appendRow(task);
    }
}

void UploadQueue::removeRow(UploadWidget *row)
{
    // The upload is stopped before its vid is released, so the vid is free again only once the row
    // no longer sends.
    row->stopUpload(false);
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queuedVids.removeAll(row->task()->vid);
    }
    for (int i = 0; i < rowCount(); ++i) {
        QListWidgetItem *item = m_widgets.list->item(i);
        if (m_widgets.list->itemWidget(item) == row) {
            // The widget is deleted before its item is taken out and deleted; the loop stops at
            // the first match, so a row is removed at most once.
            delete row;
            delete m_widgets.list->takeItem(i);
            break;
        }
    }
}

void UploadQueue::deleteUcpFileWhenStopped(UploadWidget *row) const
{
    row->removeFileWhenStopped(row->task()->path + QStringLiteral(".ucp"));
}

bool UploadQueue::isHeldForRetry(const UploadWidget *row)
{
    // A row due within kRetrySlackMs (20 ms) counts as not held, so a run that fires a little
    // early still starts it.
    return row->retryHoldMs() > kRetrySlackMs;
}

bool UploadQueue::hasPendingRetry() const
{
    for (const UploadWidget *row : rows()) {
        if (row->isWaiting() && isHeldForRetry(row))
            return true;
    }
    return false;
}

void UploadQueue::armRetryTimer(qint64 delayMs)
{
    // The timer is created on first use and reused; being single-shot, it serves one retry run per
    // arming.
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        m_retryTimer->setTimerType(Qt::PreciseTimer);
        connect(m_retryTimer, &QTimer::timeout, this, &UploadQueue::tryAginTimeoutSlot);
    }
    delayMs = qMax<qint64>(0, delayMs);
    // Coalescing: with 3000 ms left, a request for 3500 ms re-arms at 3500 because it lies within
    // the 1000 ms window, while 5000 ms is refused and the earlier run keeps its time; that run
    // arms again for rows still held.
    if (m_retryTimer->isActive()) {
        // A run that comes clearly sooner starts what is due then and arms
        // the timer again for the rows still held.
        if (delayMs > m_retryFiresAt.remainingTime() + kRetryCoalesceMs)
            return;
    }
    // The deadline is kept beside the timer because QTimer does not report its remaining time
    // precisely enough for the comparison above; the interval is clamped to what an int can hold.
    m_retryFiresAt = QDeadlineTimer(delayMs, Qt::PreciseTimer);
    m_retryTimer->start(int(qMin<qint64>(delayMs, INT_MAX)));
}

void UploadQueue::noteFailure(UploadWidget *row, int code)
{
    // The back-off records the failure together with the bytes already sent and decides, under
    // m_retryPolicy, whether to retry and after what delay.
    const RetryDecision decision =
        row->retryBackoff().recordFailure(row->task()->alreadyUploadSize, m_retryPolicy);
    if (decision.retry) {
        row->holdForRetry(decision.delayMs);
        qDebug() << row->task()->vid << "  retry in" << decision.delayMs << "ms, failures:"
                 << decision.failures;
        // The slot is free now: the next run (after the first delay) gives it
        // to another waiting row while this one is held; a later run comes
        // for this row when it is due.
        armRetryTimer(qMin(decision.delayMs, m_retryPolicy.firstDelayMs));
        return;
    }
    // A row that has given up is no longer held, and it leaves automatic retries until a manual
    // start clears it through noteManualStart.
    row->clearRetryHold();
    row->setGivenUp(true, tr("已连续失败%1次，不再自动重试，请点击“开始”重新上传").arg(decision.failures));
    qCritical() << row->task()->vid << "  uploading given up after" << decision.failures
                << "failures, last response:" << code;
    // The other rows go on.
    armRetryTimer(m_retryPolicy.firstDelayMs);
}

void UploadQueue::noteManualStart(UploadWidget *row)
{
    // A manual start forgets earlier failures, so the next failure starts the back-off from its
    // first step.
    row->retryBackoff().reset();
    row->clearRetryHold();
    if (row->hasGivenUp()) {
        row->setGivenUp(false);
        row->setFailed(false);
    }
}

bool UploadQueue::hasNeverRun(const UploadWidget *row)
{
    // True for a row that neither uploads nor has failed, whose start therefore needs a fresh init
    // rather than a resume.
    return !row->isUploading() && !row->isFailed();
}

void UploadQueue::setInitRequest(UploadWidget *row)
{
    UploadTask *task = row->task();
    // The init request is built from the account and the task's ids; the URL and announced size
    // are stored on the task for the row to send.
    const InitRequest init = buildCurrentInitRequest(m_account, task->path, task->cataid, task->vid,
                                                     task->fileid, task->dateStr);
    task->initUrl = init.url;
    task->initSize = init.fileSize;
}

void UploadQueue::freshStart(UploadWidget *row)
{
    // A start prepared ahead has sent its init already (and the block
    // layout follows the size it announced).
    if (!row->hasPreparedStart()) {
        // Only when no usable prepared start exists: a stale one is dropped and a new init is
        // built. A prepared start keeps its init, because its block layout follows the size it
        // announced.
        row->cancelPreparedStart();
        setInitRequest(row);
    }
    row->prepareUpload();
    row->startUpload();
}

bool UploadQueue::startsFreshWhenDue(const UploadWidget *row) const
{
    // Rows that are not waiting, are held, have given up, or are finishing never get a prepared
    // start.
    if (!row->isWaiting() || isHeldForRetry(row) || row->hasGivenUp() || row->isFinishing())
        return false;
    // On WCS a row whose block transfer has stopped also starts fresh, because resume falls back
    // to freshStart for it.
    if (m_account.channel == WcsChannel)
        return hasNeverRun(row) || !row->hasRunningBlockTransfer();
    return !row->isUploading() && !row->isFailed();
}

void UploadQueue::prepareNextStart()
{
    // Triggered when a running row nears its end, so the next row's init is sent before the slot
    // frees.
    if (!isRunning())
        return;
    // Each running row prepares at most one start: the row the scheduler
    // takes when a slot comes free.
    int prepared = 0;
    const QList<UploadWidget *> all = rows();
    for (const UploadWidget *row : all)
        prepared += row->hasPreparedStart() ? 1 : 0;
    // Prepared starts never outnumber running slots: with 2 links and 1 prepared start, one more
    // row is prepared; with 2 already prepared, none is.
    if (prepared >= m_currentLinks)
        return;
    QList<UploadWidget *> candidates = all;
    // The preferred row is tried first, matching the order autoStartNextUpload uses when a slot
    // frees.
    if (m_preferredRow)
        candidates.prepend(m_preferredRow.data());
    for (UploadWidget *row : qAsConst(candidates)) {
        if (row->hasPreparedStart() || !startsFreshWhenDue(row))
            continue;
        row->cancelPreparedStart(); // one that went stale
        setInitRequest(row);
        if (row->prepareStart())
            qDebug() << row->task()->vid << "  start prepared ahead";
        // Only the first eligible row is prepared per call, even if it fails to prepare.
        return;
    }
}

void UploadQueue::resume(UploadWidget *row)
{
    // A row whose block transfer has ended (failed, stopped) has nothing
    // that could go on: it starts afresh, resuming on the service's side
    // with its kept fileid and stored blocks.
    if (!row->hasRunningBlockTransfer()) {
        freshStart(row);
        return;
    }
    // The row keeps its running block transfer and only leaves the paused state: the start offer
    // is withdrawn, the status text set, and waiting cleared.
    row->setOffersStart(false);
    row->assignStatusText(tr("上传中"));
    row->setWaiting(false);
    row->pauseBlockTransfer(false);
}

void UploadQueue::hideQueueWidgets()
{
    m_widgets.uploadFrame->hide();
    m_widgets.allStartBtn->hide();
    m_widgets.clearListBtn->hide();
}

void UploadQueue::showAddingState(bool adding)
{
    // The list and its buttons show during an add even while no row exists yet, with the loading
    // label and its animation as the sign of progress.
    if (adding) {
        m_widgets.uploadFrame->show();
        m_widgets.allStartBtn->show();
        m_widgets.clearListBtn->show();
        m_widgets.loadingLbl->show();
        if (m_widgets.loadingMovie)
            m_widgets.loadingMovie->start();
    } else {
        if (m_widgets.loadingMovie)
            m_widgets.loadingMovie->stop();
        m_widgets.loadingLbl->hide();
    }
}

void UploadQueue::resetStatusLine()
{
    m_widgets.statusLbl->setText(uploaddisplay::statusLineReset());
}

void UploadQueue::showStatusCounts(int running, int waiting)
{
    // Shows counts with the network rating for zero speed, before the first tick has measured any
    // speed.
    m_widgets.statusLbl->setText(
        uploaddisplay::statusLine(running, waiting, uploaddisplay::networkRating(0), 0));
}

void UploadQueue::showLoading(bool on)
{
    showAddingState(on);
}

void UploadQueue::startStatusTimer(QTimer *timer)
{
    if (!timer)
        return;
    // Each second totalTimeoutSlot recounts slots and rewrites the status line; UniqueConnection
    // stops a repeated call from connecting the slot twice.
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &UploadQueue::totalTimeoutSlot, Qt::UniqueConnection);
    timer->start();
}

// ---- Adding -------------------------------------------------------------------

void UploadQueue::addUploadTask(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // The category is read once, at the time of adding, and travels with the batch; without a
    // category id nothing is queued and the user is told.
    const UploadCategory category = m_categorySource ? m_categorySource() : UploadCategory();
    if (category.cataid.isEmpty()) {
        askUser(nullptr, tr("无法上传视频\r\n请检查网络或刷新目录"), false);
        return;
    }
    showAddingState(true);
    m_adding = true;
    m_pendingAdds.append({paths, category});
    // Batches queue behind the one being read; a new batch starts only when no workers are
    // running, otherwise addBatchFinishedSlot starts it.
    if (m_addThreads.isEmpty())
        startNextBatch();
}

void UploadQueue::startNextBatch()
{
    if (m_pendingAdds.isEmpty()) {
        finishAdding();
        return;
    }
    const PendingAdd next = m_pendingAdds.takeFirst();
    // Each batch resets the reorder buffer, because indices restart at 0 per batch.
    m_addCategory = next.category;
    m_arrived.clear();
    m_nextToApply = 0;
    // The files are read and hashed in workers; their results are applied
    // here strictly in the order of the batch, so the window stays
    // responsive and the rows keep the order of the files.
    const int workers = next.paths.size() > 1 ? 2 : 1;
    // Counts the Result signals still to come; addBatchFinishedSlot acts only when it reaches
    // zero.
    m_runningAddThreads = workers;
    for (int w = 0; w < workers; ++w) {
        auto *thread = new AddFilesThread(next.paths, m_account.userId, next.category.cataid, w,
                                          workers);
        connect(thread, &AddFilesThread::fileReady, this, &UploadQueue::addedFileSlot,
                Qt::QueuedConnection);
        connect(thread, &AddFilesThread::Result, this, &UploadQueue::addBatchFinishedSlot,
                Qt::QueuedConnection);
        m_addThreads.append(thread);
    }
    for (const QPointer<AddFilesThread> &thread : qAsConst(m_addThreads))
        thread->start();
}

void UploadQueue::addedFileSlot(const AddedFileFacts &facts)
{
    // Results arrive from two workers out of order and are buffered by index until the next
    // expected index is present. Example: 1 arrives and waits; 0 then arrives, and 0 and 1 are
    // applied in turn, leaving m_nextToApply at 2.
    m_arrived.insert(facts.index, facts);
    for (auto it = m_arrived.find(m_nextToApply); it != m_arrived.end();
         it = m_arrived.find(m_nextToApply)) {
        const AddedFileFacts ready = it.value();
        m_arrived.erase(it);
        ++m_nextToApply;
        applyAddedFile(ready);
    }
    // A free slot takes the first new rows while the rest of the batch is
    // still being read, so the link does not wait for the whole batch.
    if (m_currentLinks < m_limit) {
        const int before = m_currentLinks;
        autoStartNextUpload();
        if (m_currentLinks > before)
            setQueueRunning(true);
    }
}

void UploadQueue::applyAddedFile(const AddedFileFacts &facts)
{
    // The folder is remembered even for a skipped empty file.
    m_lastFolder = facts.folder;
    if (facts.fileSize == 0)
        return;

    auto *task = new UploadTask;
    if (m_account.channel == WcsChannel) {
        task->uuid = makeUuid(facts.fileName);
        task->alreadyUploadSize = 0;
        task->uploadType = WcsChannel;
    } else {
        task->uploadType = OssChannel;
        task->date = makeOssDate();
        task->alreadyUploadSize = 0;
    }
    const QString title = titleOfFileName(facts.fileName);
    qDebug() << "file name:" << facts.path << ",file vid:" << facts.vid;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // A vid already queued, as a row, in overflow or earlier in this batch, drops the new
        // task, so one file is never queued twice.
        if (m_queuedVids.contains(facts.vid)) {
            delete task;
            return;
        }
        m_queuedVids.append(facts.vid);
    }
    const BookkeepingUrls urls =
        makeBookkeepingUrls(m_account, facts.vid, title, m_addCategory.cataid);
    task->path = facts.path;
    task->fileName = facts.fileName;
    task->fileSize = facts.fileSize;
    task->title = title;
    task->vid = facts.vid;
    // The task takes the batch's category, not the one current when the file is applied.
    task->cataid = m_addCategory.cataid;
    task->cataStr = m_addCategory.name;
    task->insertUrl = urls.insertUrl;
    task->deleteUrl = urls.cancelUrl;
    task->checkUrl = urls.checkUrl;
    task->everUploaded = false;
    appendTask(task);
}

void UploadQueue::addBatchFinishedSlot()
{
    // Only the last worker's Result goes on; earlier ones just lower the count.
    if (--m_runningAddThreads > 0)
        return;
    for (const QPointer<AddFilesThread> &thread : qAsConst(m_addThreads)) {
        if (thread) {
            // Each thread has emitted Result, but wait() makes sure its run has returned before it
            // is deleted.
            thread->wait();
            delete thread.data();
        }
    }
    m_addThreads.clear();
    // Every file of the batch has been reported by now (each worker's
    // reports precede its Result), so nothing is left in m_arrived.
    m_arrived.clear();
    if (m_currentLinks < m_limit) {
        autoStartNextUpload();
        setQueueRunning(true);
        logLinks("addUploadTask  currentLinks:");
    }
    // Either the next waiting batch starts, or finishAdding closes the adding state when none is
    // left.
    startNextBatch();
}

void UploadQueue::finishAdding()
{
    showAddingState(false);
    // An add that produced no rows (every file empty or duplicate) hides the list again.
    if (rowCount() == 0)
        hideQueueWidgets();
    m_adding = false;
    emit rowCountChanged(rowCount());
    emit addingFinished();
    // The list ran empty while files were still being added, and none of
    // them became a row: the automatic shutdown that waited comes now
    // (after this turn of the event loop, like a finished row's).
    const bool deferred = std::exchange(m_shutDownDeferred, false);
    if (deferred && rowCount() == 0 && m_autoShutDown && m_shutDownHandler) {
        // The handler runs on a later event loop turn, and the list, adding state and setting are
        // checked again then, since any of them may have changed.
        QMetaObject::invokeMethod(this, [this] {
            if (rowCount() == 0 && !isFilling() && m_autoShutDown && m_shutDownHandler)
                m_shutDownHandler();
        }, Qt::QueuedConnection);
    }
}

// ---- Scheduler ----------------------------------------------------------------

void UploadQueue::autoStartNextUpload()
{
    // Nothing to do with an empty list or no free slot.
    if (rowCount() == 0 || m_currentLinks >= m_limit)
        return;
    const bool wcs = m_account.channel == WcsChannel;

    // A row chosen by a manual start takes the free slot ahead of the list order. On WCS it always
    // starts or resumes; on OSS an uploading or failed preferred row ends the call without
    // starting anyone, and stays preferred.
    if (m_preferredRow) {
        UploadWidget *row = m_preferredRow.data();
        if (wcs) {
            ++m_currentLinks;
            logLinks("autoStartNextUpload  currentLinks:");
            if (hasNeverRun(row))
                freshStart(row);
            else
                resume(row);
            m_preferredRow = nullptr;
            return;
        }
        if (row->isUploading() || row->isFailed())
            return;
        ++m_currentLinks;
        logLinks("autoStartNextUpload  currentLinks:");
        freshStart(row);
        m_preferredRow = nullptr;
        return;
    }

    for (UploadWidget *row : rows()) {
        // The limit is checked each pass because every start takes a slot.
        if (m_currentLinks >= m_limit)
            break;
        // A row that failed waits for its back-off to pass.
        if (!row->isWaiting() || isHeldForRetry(row))
            continue;
        // On WCS any waiting, unheld row takes a slot, starting fresh or resuming; on OSS only a
        // row that neither uploads nor has failed does.
        if (wcs) {
            ++m_currentLinks;
            logLinks("autoStartNextUpload  currentLinks:");
            if (hasNeverRun(row))
                freshStart(row);
            else
                resume(row);
        } else if (!row->isUploading() && !row->isFailed()) {
            ++m_currentLinks;
            logLinks("autoStartNextUpload  currentLinks:");
            freshStart(row);
        }
    }
}

void UploadQueue::on_allStartBtn_clicked()
{
    if (rowCount() == 0)
        return;
    const bool wcs = m_account.channel == WcsChannel;
    // Starting: every row is marked waiting and its failures are forgotten; paused rows start only
    // while slots remain, the rest are left to the scheduler.
    if (!isRunning()) {
        setQueueRunning(true);
        for (UploadWidget *row : rows()) {
            noteManualStart(row);
            if (wcs) {
                row->setWaiting(true);
                // A running row keeps its slot; the others start only while
                // a slot is free and otherwise wait for the scheduler, so
                // that starting all never runs more than the limit.
                if (!row->offersStart() || m_currentLinks >= m_limit)
                    continue;
                ++m_currentLinks;
                if (hasNeverRun(row))
                    freshStart(row);
                else
                    resume(row);
            } else {
                const bool paused = row->offersStart();
                // The stop result of the pause that may still be on its way
                // is older than this start.
                if (paused)
                    row->dropPendingResult();
                row->setWaiting(true);
                // On OSS a paused row takes a free slot at once; others stay waiting and, if not
                // uploading, show the waiting text.
                if (m_currentLinks < m_limit && paused) {
                    ++m_currentLinks;
                    freshStart(row);
                } else if (!row->isUploading()) {
                    row->setStatusText(tr("等待中"));
                }
            }
        }
    } else {
        // Pausing: prepared starts are cancelled first, so no row starts from an init sent before
        // the pause.
        setQueueRunning(false);
        for (UploadWidget *row : rows()) {
            row->cancelPreparedStart();
            if (wcs) {
                row->setWaiting(false);
                // On WCS only rows holding a slot give it back and have their block transfer
                // paused, keeping their progress.
                if (!row->offersStart()) {
                    decrementLinks();
                    row->setOffersStart(true);
                    row->assignStatusText(tr("暂停中"));
                    row->setSpeed(0);
                    row->pauseBlockTransfer(true);
                }
            } else {
                row->setWaiting(false);
                row->setFailed(false);
                row->setOffersStart(true);
                row->assignStatusText(tr("暂停中"));
                row->setSpeed(0);
                // On OSS every row is stopped and marked paused, so all slots are free and the
                // count is reset to zero below.
                row->stopUpload(false);
            }
        }
        if (!wcs)
            m_currentLinks = 0;
    }
    logLinks("on_allStartBtn_clicked  currentLinks:");
}

void UploadQueue::suspendCurrentFileSlot()
{
    // The sender is the row whose button was pressed; a call not coming from a row is ignored.
    auto *row = qobject_cast<UploadWidget *>(sender());
    if (!row)
        return;
    const bool wcs = m_account.channel == WcsChannel;

    // A running row (not offering start) is paused: its slot is freed and may go to another
    // waiting row at once.
    if (!row->offersStart()) {
        decrementLinks();
        logLinks("suspendCurrentFileSlot  currentLinks:");
        row->setOffersStart(true);
        row->assignStatusText(tr("暂停中"));
        row->setWaiting(false);
        row->setSpeed(0);
        if (wcs)
            row->pauseBlockTransfer(true);
        else
            row->stopUpload(false);
        if (isRunning())
            autoStartNextUpload();
        // On WCS the queue counts as stopped once no slot is in use.
        if (wcs && m_currentLinks == 0)
            setQueueRunning(false);
        return;
    }

    // Otherwise the row is being started; its back-off and any give-up are cleared first.
    noteManualStart(row);
    if (m_currentLinks < m_limit) {
        if (wcs) {
            ++m_currentLinks;
            logLinks("suspendCurrentFileSlot  currentLinks:");
            if (hasNeverRun(row))
                freshStart(row);
            else
                resume(row);
        } else {
            row->setFailed(false);
            logLinks("suspendCurrentFileSlot  currentLinks:");
            if (hasNeverRun(row)) {
                ++m_currentLinks;
                freshStart(row);
            }
        }
    } else {
        // With every slot busy, all running rows give up their slots: on WCS they pause, on OSS
        // they are stopped and re-queued as waiting, so the pressed row can go first.
        for (UploadWidget *other : rows()) {
            if (other->offersStart())
                continue;
            decrementLinks();
            logLinks("suspendCurrentFileSlot  currentLinks:");
            other->setOffersStart(true);
            if (wcs) {
                other->assignStatusText(tr("暂停中"));
                other->setWaiting(false);
                other->setSpeed(0);
                other->pauseBlockTransfer(true);
            } else {
                other->assignStatusText(tr("等待中"));
                other->setWaiting(true);
                other->setSpeed(0);
                other->stopUpload(true);
            }
        }
        // The pressed row becomes preferred so the scheduler gives it the freed slot before the
        // rows just re-queued.
        if (hasNeverRun(row))
            m_preferredRow = row;
        if (isRunning())
            autoStartNextUpload();
    }
    if (wcs && m_currentLinks == m_limit)
        setQueueRunning(true);
}

void UploadQueue::deleteCurrentFileSlot(bool success)
{
    // Held in a QPointer because the confirmation dialog below runs an event loop during which the
    // row may be deleted.
    QPointer<UploadWidget> row = qobject_cast<UploadWidget *>(sender());
    if (!row)
        return;
    if (success) {
        if (m_finishedHandler)
            m_finishedHandler(*row->task(), row->isSecondPass() ? tr("已秒传") : tr("已完成"));
    } else {
        const QString text = row->isUploading() ? tr("当前任务正在运行，确定删除吗？")
                                                : tr("确定删除吗？");
        const int answer = askUser(row.data(), text, true);
        // A row destroyed while the question was open, or a refused answer, ends the call without
        // touching anything.
        if (!row || answer != QDialog::Accepted)
            return;
        row->cancelOnServer();
        if (m_account.channel == OssChannel)
            deleteUcpFileWhenStopped(row.data());
    }
    // Only a row holding a slot releases one.
    if (!row->offersStart() && m_currentLinks > 0) {
        --m_currentLinks;
        logLinks("deleteCurrentFileSlot  currentLinks:");
    }
    removeRow(row.data());

    UploadTask *next = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // The first overflow task takes the freed row place, keeping the shown rows at kMaxRows
        // while overflow has tasks.
        if (!m_overflow.isEmpty())
            next = m_overflow.takeFirst();
    }
    if (next)
        appendRow(next);

    if (rowCount() > 0) {
        if (isRunning())
            autoStartNextUpload();
        // The queue stays marked running while a held row waits for its retry run, even with no
        // slot in use.
        if (m_currentLinks == 0 && !hasPendingRetry())
            setQueueRunning(false);
        return;
    }
    // An open clear-list question is closed, because the list it asks about is already empty.
    if (m_clearConfirmation)
        m_clearConfirmation->reject();
    hideQueueWidgets();
    setQueueRunning(false);
    resetStatusLine();
    emit rowCountChanged(0);
    // Not while files are still being added: their rows are on their way.
    // Should none of them come, the end of the adding asks again.
    if (isFilling()) {
        m_shutDownDeferred = true;
        return;
    }
    if (m_autoShutDown && m_shutDownHandler)
        m_shutDownHandler();
}

void UploadQueue::errorCurrentFileSlot(int response)
{
    // Codes 1 and 3 pause the whole queue after the message, code 5 only warns and keeps the slot,
    // code 6 frees the slot, and any other code frees it and goes to the back-off.
    switch (response) {
    case 1:
    case 3:
        askUser(nullptr,
                response == 1 ? tr("上传空间不足，无法进行上传\r\n请联系管理员")
                              : tr("系统时间戳失效\r\n请检查您的系统时间"),
                false);
        decrementLinks();
        // Marked as running, so that the call below pauses the whole queue.
        m_widgets.allStartBtn->setProperty(kStatusProperty, false);
        m_widgets.allStartBtn->setText(tr("全部开始"));
        on_allStartBtn_clicked();
        break;
    case 5:
        askUser(nullptr, tr("上传空间即将用完\r\n请及时联系管理员"), false);
        break;
    case 6:
        decrementLinks();
        break;
    default: {
        decrementLinks();
        // A re-queued row is not a failure; every other code is one.
        auto *row = qobject_cast<UploadWidget *>(sender());
        if (row && response != 11)
            noteFailure(row, response);
        else
            armRetryTimer(m_retryPolicy.firstDelayMs);
        break;
    }
    }
}

void UploadQueue::tryAginTimeoutSlot()
{
    // Stopped in case the slot was reached while the timer still runs, so no second run follows on
    // its own.
    if (m_retryTimer)
        m_retryTimer->stop();
    if (isRunning())
        autoStartNextUpload();
    // Rows still held for their back-off get a run of their own.
    qint64 next = -1;
    // The shortest remaining hold among waiting held rows sets the next run; rows that became due
    // were just started above.
    for (const UploadWidget *row : rows()) {
        if (row->isWaiting() && isHeldForRetry(row))
            next = next < 0 ? row->retryHoldMs() : qMin(next, row->retryHoldMs());
    }
    if (next >= 0)
        armRetryTimer(next);
    // The queue is marked stopped only when no slot is in use and no row awaits a retry run.
    if (m_currentLinks == 0 && next < 0)
        setQueueRunning(false);
    logLinks("errorCurrentFileSlot  currentLinks:");
}

void UploadQueue::on_clearListBtn_clicked()
{
    // Clearing during an add is refused, because its rows are still arriving.
    if (isFilling()) {
        askUser(nullptr, tr("上传任务添加中，请您稍后清空"), false);
        return;
    }
    if (rowCount() == 0) {
        resetStatusLine();
        hideQueueWidgets();
        return;
    }
    // Kept in m_clearConfirmation so deleteCurrentFileSlot can reject the question if the list
    // empties while it is open.
    m_clearConfirmation = new MessageInfo(m_widgets.dialogParent, tr("提示"),
                                          tr("当前上传列表有任务，是否要清空列表"), tr("确定"),
                                          tr("取消"));
    QPointer<MessageInfo> dialog = m_clearConfirmation;
    const int answer = dialog->exec();
    delete dialog.data();
    m_clearConfirmation = nullptr;
    // The list may have emptied itself while the question was open.
    if (answer != QDialog::Accepted || rowCount() == 0)
        return;

    // Every row is stopped and cancelled on the service first; then all widgets are deleted and
    // the list cleared, so no row is deleted while others still refer to its state.
    for (UploadWidget *row : rows()) {
        row->stopUpload(false);
        row->cancelOnServer();
        deleteUcpFileWhenStopped(row);
    }
    for (UploadWidget *row : rows())
        delete row;
    m_widgets.list->clear();
    {
        // Overflow tasks and every queued vid go too, so the same files can be added again.
        std::lock_guard<std::mutex> lock(m_queueMutex);
        qDeleteAll(m_overflow);
        m_overflow.clear();
        m_queuedVids.clear();
    }
    m_preferredRow = nullptr;
    setQueueRunning(false);
    m_currentLinks = 0;
    resetStatusLine();
    hideQueueWidgets();
    emit rowCountChanged(0);
}

void UploadQueue::totalTimeoutSlot()
{
    if (rowCount() == 0)
        return;
    int sum = 0;
    int running = 0;
    // Only uploading rows count: their positive speeds sum into the network rating, and those not
    // offering start are counted as running.
    for (const UploadWidget *row : rows()) {
        if (!row->isUploading())
            continue;
        if (row->speed() > 0)
            sum += row->speed();
        if (!row->offersStart())
            ++running;
    }
    // The slot count is reset each tick from what the rows report, correcting any drift in the
    // increments and decrements.
    m_currentLinks = running;
    const QString rating = uploaddisplay::networkRating(sum);
    // Waiting counts overflow plus shown rows not running: 3 in overflow, 5 rows and 2 running
    // give 6.
    const int waiting = overflowCount() + rowCount() - m_currentLinks;
    if (sum == 0) {
        // With no measured speed, the line is rewritten only when nothing runs; otherwise the last
        // line stays.
        if (m_currentLinks == 0)
            m_widgets.statusLbl->setText(uploaddisplay::statusLine(0, waiting, rating, 0));
        return;
    }
    m_widgets.statusLbl->setText(uploaddisplay::statusLine(m_currentLinks, waiting, rating, sum));
}

// ---- Teardown -------------------------------------------------------------------

void UploadQueue::stopRunningUploads()
{
    for (UploadWidget *row : rows()) {
        if (row->isUploading())
            row->stopUpload(false);
    }
}

void UploadQueue::tearDownQueue()
{
    // Records are saved before the rows and their tasks are destroyed.
    if (m_recordSaver)
        m_recordSaver();
    for (UploadWidget *row : rows()) {
        row->stopUpload(false);
        delete row;
    }
    m_widgets.list->clear();
    // All rows are gone, so no slot is in use.
    m_currentLinks = 0;
}
