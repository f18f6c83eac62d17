/*
 * Runs the token request of one upload task on its own thread. It copies what it needs from the
 * task when made; then, unless the file was uploaded before, it asks the check URL whether the
 * file is already stored and posts the insert URL. After that it posts the init URL and weighs the
 * answer against the file size. Changes to the record are gathered in Writes and applied on the
 * GUI thread before Result is emitted.
 */
#include "upload/wcs/wstokenthread.h"

#include "net/threadstart.h"
#include "net/transfer.h"
#include "upload/uploadinit.h"

#include <QDebug>
#include <QMetaObject>

// A null task gives empty URLs and size 0, and run reads only these copies, never the record.
WsTokenThread::WsTokenThread(UploadTask *task, QObject *parent)
    : TokenChannelThread(parent),
      m_task(task),
      m_vid(task ? task->vid : QString()),
      m_everUploaded(task && task->everUploaded),
      m_checkUrl(task ? task->checkUrl : QString()),
      m_insertUrl(task ? task->insertUrl : QString()),
      m_initUrl(task ? task->initUrl : QString()),
      // The space rule weighs the size the init announces.
      m_fileSize(task ? (task->initSize >= 0 ? task->initSize : task->fileSize) : 0)
{
}

WsTokenThread::~WsTokenThread()
{
    // Blocks until run returns, so the thread never reads members of a destroyed object.
    wait();
}

void WsTokenThread::abandon()
{
    // Every post gets this flag, so a running request ends; with m_task cleared, the queued writes
    // below return without touching the record.
    m_stop.store(true);
    m_task = nullptr;
}

void WsTokenThread::report(const Writes &writes, bool ok, int code)
{
    if (!isAbandoned() && (writes.everUploaded || writes.coordinates)) {
        // Queued to this object, which lives in the GUI thread; posted before
        // the Result below, so it is applied first. Dropped with the object,
        // and when the row has abandoned the thread meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this, writes]() {
                UploadTask *task = m_task;
                if (!task)
                    return;
                if (writes.everUploaded)
                    task->everUploaded = true;
                if (writes.coordinates) {
                    task->fileid = writes.fileid;
                    task->dateStr = writes.dateStr;
                    task->uploadToken = writes.uploadToken;
                    task->uploadHost = writes.uploadHost;
                }
            },
            Qt::QueuedConnection);
    }
    emit Result(ok, code);
}

void WsTokenThread::run()
{
    prepareThread();
    Writes writes;
    bool ok = false;
    int code = 0;

    CurlEasy easy;
    if (easy) {
        if (!m_everUploaded) {
            const PostResult check =
                postOnHandle(easy.get(), m_checkUrl.toUtf8(), QByteArray(), &m_stop);
            // Only the exact body "1" counts as already stored: code 4 is reported as success with
            // nothing written.
            if (check.ok && check.body == "1") {
                qDebug() << m_vid << "  This file has been uploaded";
                report(writes, true, 4);
                return;
            }
            if (isAbandoned()) {
                report(writes, false, 0);
                return;
            }
            // The insert answer is not looked at; everUploaded is still set, so a later start
            // skips both check and insert.
            postOnHandle(easy.get(), m_insertUrl.toUtf8(), QByteArray(), &m_stop);
            writes.everUploaded = true;
        }
        if (isAbandoned()) {
            report(writes, false, 0);
            return;
        }

        const PostResult init = postOnHandle(easy.get(), m_initUrl.toUtf8(), QByteArray(), &m_stop);
        const InitAnswer answer =
            evaluateInitAnswer(init.ok, QString::fromUtf8(init.body), m_fileSize);
        ok = answer.ok;
        code = answer.code;
        // Without an accepted, ok answer, the record keeps its earlier token and host.
        if (answer.accepted && answer.ok) {
            writes.coordinates = true;
            writes.fileid = answer.text("fileid");
            writes.dateStr = answer.text("dateStr");
            writes.uploadToken = answer.text("uploadToken");
            writes.uploadHost = answer.text("host");
        }
    }

    qDebug() << m_vid << "  WsTokenThread ret:" << ok << "  response:" << code;
    report(writes, ok, code);
}
