/*
 * Offers a new version and, on request, downloads the installer on a background thread into a
 * fresh private temporary folder, then renames it into place and starts it. A single button
 * switches between offering and cancelling, tracked by its "update" property. on_updateBtn_clicked
 * starts a download, the thread's Progress and Result signals drive updateDataReadProcess and
 * downloadFinshed, and stopDownload cancels. m_download, m_downloadFolder and m_partialPath belong
 * to one attempt and are cleared together. Closing or destroying the dialog stops any running
 * attempt.
 */
#include "prefs/updatedialog.h"

#include "ui_updatedialog.h"

#include "app/widgets/plaintext.h"
#include "net/releasedthreads.h"
#include "net/workers.h"
#include "prefs/updatecheck.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QtDebug>

UpdateDialog::UpdateDialog(QWidget *parent, const QString &description)
    : QDialog(parent)
    , m_ui(new Ui::UpdateDialog)
    , m_tempFolders(QStandardPaths::standardLocations(QStandardPaths::TempLocation))
    , m_startInstaller(update::startInstaller)
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(400, 260);
    m_ui->customTitle->setTitle(tr("发现新版本 - V4.2.1"));
    setPlainText(m_ui->contentLbl, description);
    m_ui->updateLbl->hide();
    m_ui->progressBar->setRange(0, 100);
    m_ui->progressBar->setValue(0);
    m_ui->progressBar->hide();
    m_ui->addBtn->setProperty("update", true);
    // The "update" property set above marks the offer state that the click handler reads: true
    // starts a download, false closes.
    connect(m_ui->addBtn, &QPushButton::clicked, this, &UpdateDialog::on_updateBtn_clicked);

    // Centres on the primary screen's available area; with no screen the default position stays.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

UpdateDialog::~UpdateDialog()
{
    stopDownload();
    dropDownloadFolder();
    delete m_ui;
}

QString UpdateDialog::progressText(int percent)
{
    return tr("正在下载更新，已完成%1%").arg(percent);
}

int UpdateDialog::percentOf(qlonglong received, qlonglong total)
{
    // A zero total means the size is not known yet, so the text reads 0% and the bar is left
    // alone. For 512 of 2048 bytes the result is 25.
    if (total == 0)
        return 0;
    return int(double(received) / double(total) * 100.0);
}

QString UpdateDialog::installerPath() const
{
    // Empty while no attempt holds a folder, which downloadFinshed treats as a failure.
    return m_downloadFolder ? update::installerPath(m_downloadFolder->path()) : QString();
}

void UpdateDialog::dropDownloadFolder()
{
    m_downloadFolder.reset();
    m_partialPath.clear();
}

void UpdateDialog::setOfferState(bool offer)
{
    m_ui->addBtn->setText(offer ? tr("立即升级") : tr("取消更新"));
    m_ui->addBtn->setProperty("update", offer);
    // Unpolishing and polishing make the style sheet re-read the changed property.
    m_ui->addBtn->style()->unpolish(m_ui->addBtn);
    m_ui->addBtn->style()->polish(m_ui->addBtn);
}

void UpdateDialog::on_updateBtn_clicked()
{
    // In the cancel state the button only closes the dialog, and closeEvent then stops the
    // download.
    if (!m_ui->addBtn->property("update").toBool()) {
        close();
        return;
    }
    // A thread of an earlier, failed attempt has already reported; clear it.
    reapWorker(m_download);

    m_ui->addBtn->setEnabled(false);
    m_ui->contentLbl->hide();
    m_ui->updateLbl->show();
    m_ui->progressBar->show();
    m_ui->addBtn->setText(tr("取消更新"));
    m_ui->updateLbl->setText(progressText(0));

    // A new folder only this user can write, and a name nobody can guess:
    // nothing planted beforehand can redirect the download or swap the
    // program before it starts.
    dropDownloadFolder();
    // Falls back to Qt's temp path when the platform lists no temp location.
    const QString base = m_tempFolders.isEmpty() ? QDir::tempPath() : m_tempFolders.first();
    m_downloadFolder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/zavix-update-XXXXXX"));
    // The random 64-bit number is written as 16 zero-padded hex digits; an invalid folder leaves
    // the partial path empty.
    m_partialPath = m_downloadFolder->isValid()
        ? m_downloadFolder->filePath(
            QStringLiteral("download-%1.part")
                .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0')))
        : QString();

    auto *thread = new downloadThread(update::installerUrl().toUtf8(), m_partialPath.toUtf8());
    m_download = thread;
    connect(thread, &downloadThread::Progress, this, &UpdateDialog::updateDataReadProcess);
    connect(thread, &downloadThread::Result, this, &UpdateDialog::downloadFinshed);
    thread->start(QThread::InheritPriority);

    // The button is re-enabled, now in its cancel state, only after the thread has started, so a
    // second click cancels instead of starting another download.
    setOfferState(false);
    m_ui->addBtn->setEnabled(true);
}

void UpdateDialog::updateDataReadProcess(qlonglong received, qlonglong total)
{
    const int percent = percentOf(received, total);
    if (total != 0)
        m_ui->progressBar->setValue(percent);
    m_ui->updateLbl->setText(progressText(percent));
}

void UpdateDialog::downloadFinshed(bool ok)
{
    reapWorker(m_download);
    const QString path = installerPath();
    // Success needs a reported success, an existing folder and a working rename; QFile::rename
    // fails if the target already exists.
    if (ok && !path.isEmpty() && QFile::rename(m_partialPath, path)) {
        // The installer runs from this folder: it stays.
        m_downloadFolder->setAutoRemove(false);
        if (!m_startInstaller || !m_startInstaller(path))
            qWarning() << "installer did not start:" << path;
        // Accepts even when the installer did not start, so checkForUpdate returns update either
        // way.
        accept();
        return;
    }
    // Dropping the folder removes the partial file with it, and the button returns to its offer
    // state for another try.
    dropDownloadFolder();
    m_ui->updateLbl->setText(tr("本次更新失败,请重新尝试更新"));
    setOfferState(true);
}

void UpdateDialog::stopDownload()
{
    downloadThread *thread = m_download.data();
    // Clearing first makes a later call, as from closeEvent and then the destructor, return at
    // once.
    m_download.clear();
    if (!thread)
        return;
    // Never waited for: the transfer sees the flag at its next progress
    // call (within about a second, also on a silent server). Its folder
    // goes with it once the thread has let go of the partial file.
    thread->disconnect(this);
    thread->cancel();
    // The folder now belongs to the thread's destroyed signal, so it is not removed while the
    // thread may still write the partial file.
    if (QTemporaryDir *folder = m_downloadFolder.release())
        connect(thread, &QObject::destroyed, [folder] { delete folder; });
    m_partialPath.clear();
    releaseThread(thread);
}

void UpdateDialog::closeEvent(QCloseEvent *event)
{
    // Stops any running download before the dialog closes.
    stopDownload();
    QDialog::closeEvent(event);
}
