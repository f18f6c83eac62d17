/*
 * A speed-test dialog. A one-second timer drives the shown text from opening, while the
 * constructor queues startTest, which makes the test file and fetches credentials on a background
 * call. credentialsArrived either reports failure through Result or starts a NetTestUploadThread;
 * timeoutSlot stops that upload after ten counted seconds, and the ResultA slot turns the bytes
 * sent into a per-second speed that finish reports. closeEvent sets m_closed, which makes later
 * callbacks return early, and reapThread hands the upload thread off so the dialog never waits for
 * it.
 */
#include "upload/nettest/nettestdialog.h"

#include "ui_nettestdialog.h"

#include "account/accountrecord.h"
#include "net/backgroundcall.h"
#include "net/releasedthreads.h"
#include "net/servicehosts.h"
#include "net/transferlimits.h"
#include "upload/nettest/nettestuploadthread.h"

#include <QCloseEvent>
#include <QDir>
#include <QMetaObject>
#include <QTimer>
#include <QtDebug>

namespace {
// Seconds of upload counted before the thread is asked to stop; also the divisor of a full
// measurement.
constexpr int kCountedSeconds = 10;
}

NetTestDialog::NetTestDialog(QWidget *parent, AccountRecord *account)
    : QDialog(parent)
    , m_ui(new Ui::NetTestDialog)
    , m_account(account)
    , m_timer(new QTimer(this))
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    resize(340, 240);
    m_ui->customTitle->setTitle(tr("提示"));
    m_ui->messageLbl->setText(runningText(0));

    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &NetTestDialog::timeoutSlot);
    // addBtn is the only button wired here; before and after the result it closes the dialog.
    connect(m_ui->addBtn, &QPushButton::clicked, this, &NetTestDialog::on_cancelBtn_clicked);
    m_timer->start();

    m_filePath = QDir::currentPath() + QStringLiteral("/NetSpeedTest.mp4");
    // A null account gives an empty upload type and so OSS mode.
    m_mode = nettest::modeOfUploadType(m_account ? m_account->uploadType : QString());

    // The credential request runs once the dialog's own event loop has
    // started, so that whoever opened the dialog has connected Result.
    QMetaObject::invokeMethod(this, &NetTestDialog::startTest, Qt::QueuedConnection);
}

NetTestDialog::~NetTestDialog()
{
    reapThread(true);
    delete m_ui;
}

QString NetTestDialog::runningText(int seconds)
{
    return tr("正在进行网络测速，获取最优上传方案\r\n\r\n最多耗时20s左右，已耗时( %1 )秒\r\n\r\n停止测速将采用默认上传方案")
        .arg(seconds);
}

QString NetTestDialog::finishedText(int seconds)
{
    return tr("完成测速，已为您选择最优上传方案\r\n\r\n本次测速耗时( %1 )秒").arg(seconds);
}

void NetTestDialog::startTest()
{
    if (m_closed)
        return;
    nettest::TestAccount account;
    if (m_account) {
        account.uid = m_account->uid;
        account.userId = m_account->userId;
        account.secretKey = m_account->secretKey;
    }
    account.apiHost = hosts::apiHost();

    // The test file and the credentials are made on a thread of their own;
    // the window keeps working. No answer within the limit counts as a
    // refused request.
    const nettest::Mode mode = m_mode;
    const QString filePath = m_filePath;
    // The worker lambda captures copies only, never this; both of the other callbacks lead to
    // credentialsArrived, a timeout as a refused request.
    background::start<nettest::Credentials>(
        this, int(transferLimits().speedTestRequestMs),
        [mode, account, filePath](const std::atomic_bool &stop) {
            // A file that cannot be made is only logged; the credential request is still sent.
            if (!nettest::ensureTestFile(filePath))
                qWarning() << "net test file cannot be created:" << filePath;
            return nettest::requestCredentials(mode, account, filePath, &stop);
        },
        [this](nettest::Credentials credentials) { credentialsArrived(credentials); },
        [this] {
            qWarning() << "net test credential request: no answer in time";
            credentialsArrived(nettest::Credentials());
        });
}

void NetTestDialog::credentialsArrived(const nettest::Credentials &credentials)
{
    if (m_closed)
        return;
    // m_speedA and m_speedB are still 0 here, so a refusal reports Result(false, 0, 0).
    if (!credentials.accepted) {
        if (m_mode == nettest::WcsMode)
            qCritical() << "ws net test token get fail";
        else
            qCritical() << "aliyun net test token get fail";
        emit Result(false, m_speedA, m_speedB);
        m_timer->stop();
        m_ui->messageLbl->setText(tr("网络异常"));
        return;
    }

    m_measuring = true;
    // Counting starts when the credentials arrive, while m_elapsed keeps counting from the
    // dialog's opening.
    m_counted = 0;
    auto *thread = new NetTestUploadThread(credentials.params);
    m_thread = thread;
    connect(thread, &NetTestUploadThread::ResultA, this, &NetTestDialog::NetTestThreadResultASlot);
    if (m_mode == nettest::OssMode)
        connect(thread, &NetTestUploadThread::ResultB, this, &NetTestDialog::NetTestThreadResultBSlot);
    thread->start(QThread::InheritPriority);
}

void NetTestDialog::timeoutSlot()
{
    ++m_elapsed;
    m_ui->messageLbl->setText(runningText(m_elapsed));
    if (m_measuring) {
        ++m_counted;
        // On the tenth tick while measuring, the thread is asked to stop and m_counted stays at 10
        // for the division in the ResultA slot.
        if (m_counted >= kCountedSeconds) {
            if (m_thread)
                m_thread->setStop();
            m_measuring = false;
        }
    }
}

void NetTestDialog::NetTestThreadResultASlot(bool ret, int sendByte)
{
    // Released before the closed check, so a thread that reports after the dialog was closed is
    // still handed off.
    reapThread(false);
    if (m_closed)
        return;
    // m_counted > 0 keeps a result that arrives before the first counted tick from dividing by
    // zero; e.g. 5 242 880 bytes over 10 seconds gives 524 288 bytes per second, logged as 512.
    if (ret && sendByte > 0 && m_counted > 0) {
        m_speedA = sendByte / m_counted;
        m_measuring = false;
        qDebug() << "api upload speed A:" << m_speedA / 1024 << "kb/s";
    } else {
        m_speedA = 0;
        m_measuring = false;
        qDebug() << "api upload speed A:" << " 0kb/s";
    }
    // Both modes end here: the OSS account's store gets the same single
    // measurement as the WCS one (speedB is not measured).
    finish(ret);
}

void NetTestDialog::NetTestThreadResultBSlot(bool ret, int sendByte)
{
    m_secondMeasuring = false;
    m_speedB = (ret && sendByte > 0 && m_secondCount > 0) ? sendByte / m_secondCount : 0;
    qDebug() << "sdk upload speed B:" << m_speedB / 1024 << "kb/s";
}

void NetTestDialog::finish(bool ok)
{
    emit Result(ok, m_speedA, m_speedB);
    m_timer->stop();
    // A failed upload is not shown as a finished measurement.
    m_ui->messageLbl->setText(ok ? finishedText(m_elapsed) : tr("网络异常"));
    m_ui->addBtn->setText(tr("知道了"));
}

void NetTestDialog::on_cancelBtn_clicked()
{
    close();
}

void NetTestDialog::reapThread(bool stopFirst)
{
    // A stopped upload ends at its next progress call; nobody waits for it.
    if (NetTestUploadThread *thread = m_thread.data()) {
        // Only a running thread is told to stop everything; one that has already reported is
        // released as it is.
        if (stopFirst && thread->isRunning())
            thread->setStopAll();
        releaseThread(thread);
    }
    // Clearing makes uploadThread() return null and makes the destructor's second call do nothing.
    m_thread.clear();
}

void NetTestDialog::closeEvent(QCloseEvent *event)
{
    // Set first so the queued startTest and any late credential or upload callback return without
    // touching the closing dialog.
    m_closed = true;
    reapThread(true);
    m_measuring = false;
    m_timer->stop();
    QDialog::closeEvent(event);
}
