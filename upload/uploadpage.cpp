/*
 * Builds the upload page and hands its list, buttons and loading label to an UploadQueue, which
 * runs the rows. It then wires the page's buttons, drag and drop and shell hooks into that queue.
 * Services are optional: without them there is no category, no status timer and no account, and
 * the category check always passes. With services, the upload and start-all buttons stay disabled
 * until the shell reports that the categories are built. Paths from the file dialog and from a
 * drop both pass through acceptedUploadPaths before the queue adds them.
 */
#include "upload/uploadpage.h"

#include "ui_uploadpage.h"

#include "account/accountrecord.h"
#include "app/widgets/messageinfo.h"
#include "app/widgets/pagehooks.h"
#include "upload/uploadfilefilter.h"
#include "upload/uploadqueue.h"
#include "upload/uploadwidget.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMimeData>
#include <QMovie>
#include <QPointer>
#include <QUrl>

UploadPage::UploadPage(ShellServices *services, QWidget *parent)
    : QWidget(parent), m_ui(new Ui::UploadPage), m_services(services)
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("uploadPageContent"));
    m_ui->uploadTWidget->setColumnTitles(
        {tr("名称"), tr("分类目录"), tr("文件大小"), tr("上传速度"), tr("剩余时间"), tr("上传状态")},
        tr("操作"));

    m_loadingMovie = new QMovie(QStringLiteral(":/res/Resources/loading.gif"), QByteArray(), this);
    m_ui->loadinULbl->setMovie(m_loadingMovie);
    m_ui->loadinULbl->hide();

    UploadQueueWidgets widgets;
    widgets.list = m_ui->uploadListWidget;
    widgets.allStartBtn = m_ui->allStartBtn;
    widgets.clearListBtn = m_ui->clearListBtn;
    widgets.uploadFrame = m_ui->uploadFrame;
    widgets.loadingLbl = m_ui->loadinULbl;
    widgets.loadingMovie = m_loadingMovie;
    widgets.statusLbl = m_ui->uploadStatusLbl;
    widgets.dialogParent = services ? services->dialogParent() : window();
    m_queue = new UploadQueue(widgets, this);
    // The drop hint shows only while the queue has no rows, for example after the last row is
    // cleared.
    connect(m_queue, &UploadQueue::rowCountChanged, this,
            [this](int rows) { m_ui->uploadDropHintLbl->setVisible(rows == 0); });

    // Start-up state: the queue is stopped and empty.
    m_queue->setQueueRunning(false);
    m_queue->resetStatusLine();
    m_ui->uploadFrame->hide();
    m_ui->allStartBtn->hide();
    m_ui->clearListBtn->hide();
    setLupingTip(false);

    // The default chooser is the system file dialog; setFileChooser can replace it, and a null
    // chooser makes the upload button hand the queue an empty list.
    m_fileChooser = [](QWidget *parent, const QString &folder, const QString &filter) {
        return QFileDialog::getOpenFileNames(parent, QStringLiteral("Open File"), folder, filter);
    };

    if (m_services) {
        if (AccountRecord *account = m_services->account())
            m_queue->setAccount(UploadAccount::fromRecord(*account, false));
        // The queue asks for the category each time it needs one, so it gets the shell's current
        // choice rather than the one at construction.
        m_queue->setCategorySource([this]() { return currentCategory(); });
        // Enabled once the category answer has been accepted.
        m_ui->uploadVideoBtn->setEnabled(false);
        m_ui->allStartBtn->setEnabled(false);
    }
}

UploadPage::~UploadPage()
{
    delete m_ui;
}

UploadWidget *UploadPage::headerRow() const
{
    return m_ui->uploadTWidget;
}

void UploadPage::fillHooks(ShellHooks &hooks)
{
    // These hooks let the shell query and stop the queue without knowing it. categoriesBuilt only
    // enables buttons, so a failed build leaves them disabled.
    hooks.isUploadListEmpty = [this]() { return m_queue->rowCount() == 0; };
    hooks.isFillingUploadList = [this]() { return m_queue->isFilling(); };
    hooks.saveUploadRecordsAndClear = [this]() { m_queue->tearDownQueue(); };
    hooks.stopRunningUploads = [this]() { m_queue->stopRunningUploads(); };
    hooks.categoriesBuilt = [this](bool ok) {
        if (ok) {
            m_ui->uploadVideoBtn->setEnabled(true);
            m_ui->allStartBtn->setEnabled(true);
        }
    };
    hooks.dragEnter = [this](QDragEnterEvent *event) { dragEnter(event); };
    hooks.dragMove = [this](QDragMoveEvent *event) { dragMove(event); };
    hooks.drop = [this](QDropEvent *event) { drop(event); };
}

void UploadPage::startQueue()
{
    m_queue->resetStatusLine();
    // The status line and link count are reset before the shell's timer drives the queue; without
    // services no timer is started.
    m_queue->setCurrentLinks(0);
    if (m_services)
        m_queue->startStatusTimer(m_services->statusTimer());
}

void UploadPage::setFileChooser(
    std::function<QStringList(QWidget *, const QString &, const QString &)> chooser)
{
    m_fileChooser = std::move(chooser);
}

void UploadPage::setParallelLimit(int count)
{
    m_queue->setLimit(count);
}

void UploadPage::setAutoShutDown(bool on)
{
    m_queue->setAutoShutDown(on);
}

void UploadPage::setLupingTip(bool on)
{
    m_ui->settingTipTextBtn->setText(on ? tr("已开启“视频课件优化处理”功能，")
                                        : tr("未开启“视频课件优化处理”功能，"));
    m_queue->setLuping(on);
}

QString UploadPage::lupingTipText() const
{
    return m_ui->settingTipTextBtn->text();
}

UploadCategory UploadPage::currentCategory() const
{
    if (!m_services)
        return {};
    const CategoryRef category = m_services->uploadCategory();
    return {category.cataid, category.name};
}

bool UploadPage::hasCategories() const
{
    // Without services the check passes, so a page without a shell can add files with an empty
    // category.
    return !m_services || m_services->hasCategories();
}

void UploadPage::showNoCategoryMessage()
{
    // The QPointer is null if the dialog was destroyed while exec() ran, for example together with
    // its parent, and deleting null does nothing.
    QPointer<MessageInfo> dialog =
        new MessageInfo(m_services ? m_services->dialogParent() : window(), tr("提示"),
                        tr("无法上传视频\r\n请检查网络或刷新目录"), tr("确定"), QString());
    dialog->exec();
    delete dialog.data();
}

void UploadPage::on_uploadVideoBtn_clicked()
{
    if (!hasCategories()) {
        showNoCategoryMessage();
        return;
    }
    // The dialog opens at the folder the queue last used, or at the file system root the first
    // time.
    if (m_queue->lastFolder().isEmpty())
        m_queue->setLastFolder(QDir::rootPath());
    const QStringList chosen = m_fileChooser ? m_fileChooser(m_services ? m_services->dialogParent() : window(),
                                                             m_queue->lastFolder(), uploadExtensionList())
                                             : QStringList();
    m_queue->addUploadTask(acceptedUploadPaths(chosen));
}

void UploadPage::on_allStartBtn_clicked()
{
    m_queue->on_allStartBtn_clicked();
}

void UploadPage::on_clearListBtn_clicked()
{
    m_queue->on_clearListBtn_clicked();
}

void UploadPage::on_settingTipBtn_clicked()
{
    if (m_services)
        m_services->showPage(ShellPage::Settings);
    emit settingsRequested();
}

QRect UploadPage::dropZone() const
{
    // The zone is the label widget's size placed at m_dropOrigin; moves and drops outside it are
    // ignored.
    return QRect(m_dropOrigin, m_ui->uploadLblWidget->size());
}

void UploadPage::dragEnter(QDragEnterEvent *event)
{
    // Only URI lists are taken, and only while the page is shown, so a drag over the hidden page
    // is refused.
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list")) && isVisible())
        event->acceptProposedAction();
    else
        event->ignore();
}

void UploadPage::dragMove(QDragMoveEvent *event)
{
    if (!dropZone().contains(event->pos())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void UploadPage::drop(QDropEvent *event)
{
    if (!dropZone().contains(event->pos())) {
        event->ignore();
        return;
    }
    // The drop is accepted before the category check, so with no categories the user sees the
    // message.
    event->accept();
    if (!hasCategories()) {
        showNoCategoryMessage();
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    QStringList paths;
    // A URL that is not a local file gives an empty path here; acceptedUploadPaths decides which
    // paths reach the queue.
    for (const QUrl &url : urls)
        paths.append(url.toLocalFile());
    m_queue->addUploadTask(acceptedUploadPaths(paths));
}
