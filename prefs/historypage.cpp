/*
 * Shows finished uploads as rows of a QListWidget, each row a HistoryWidget carried by an empty
 * QListWidgetItem, with a fixed header row above them. Entries arrive in two ways:
 * history::loadFile appends them in file order, and addFinishedUpload or addEntry inserts them at
 * the top. saveHistoryData reads them back from the row widgets and passes them to
 * history::saveFile, so the widgets are the only store of the list. historyFrame is shown only
 * while rows are present, and showCount updates the counter label after each change. A row's
 * category button reaches the page through openCataHistorySlot, which passes the category id to
 * the opener set from outside.
 */
#include "prefs/historypage.h"

#include "ui_historypage.h"

#include "app/widgets/messageinfo.h"
#include "prefs/historywidget.h"

#include <QDateTime>
#include <QListWidget>
#include <QPointer>

HistoryPage::HistoryPage(QWidget *parent) : QWidget(parent), m_ui(new Ui::HistoryPage)
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("historyPageContent"));
    // The header reuses the row widget as column titles; its vid and size labels are hidden
    // because the title and time columns already name them.
    HistoryWidget *header = m_ui->historyTWidget;
    header->fileNameLbl()->setText(tr("标题/vid"));
    header->videoPathLbl()->setText(tr("视频路径"));
    header->cataBtn()->setText(tr("视频分类"));
    header->finishTimeLbl()->setText(tr("时间/大小"));
    header->statusLbl()->setText(tr("状态"));
    header->vidLbl()->hide();
    header->videoSizeLbl()->hide();
    // Stays hidden until a load or an added entry brings a row.
    m_ui->historyFrame->hide();
    showCount(0);
}

HistoryPage::~HistoryPage()
{
    delete m_ui;
}

QListWidget *HistoryPage::listWidget() const
{
    return m_ui->historyListWidget;
}

HistoryWidget *HistoryPage::headerRow() const
{
    return m_ui->historyTWidget;
}

int HistoryPage::rowCount() const
{
    return m_ui->historyListWidget->count();
}

HistoryWidget *HistoryPage::row(int index) const
{
    QListWidgetItem *item = m_ui->historyListWidget->item(index);
    // A missing item, or an item without a HistoryWidget, gives null, which callers must check.
    return item ? qobject_cast<HistoryWidget *>(m_ui->historyListWidget->itemWidget(item)) : nullptr;
}

QList<HistoryEntry> HistoryPage::entries() const
{
    QList<HistoryEntry> list;
    // Rows are read top to bottom, so the list comes out newest first, the order saveFile writes.
    for (int i = 0; i < rowCount(); ++i) {
        if (const HistoryWidget *w = row(i))
            list.append(w->entry());
    }
    return list;
}

void HistoryPage::showCount(int rows)
{
    m_ui->fileNumLblH->setText(history::counterText(rows));
}

HistoryWidget *HistoryPage::appendRow(const HistoryEntry &entry, int position)
{
    QListWidget *list = m_ui->historyListWidget;
    auto *item = new QListWidgetItem;
    // A negative position appends, which keeps file order during a load; 0 puts the row on top.
    if (position < 0)
        list->addItem(item);
    else
        list->insertItem(position, item);
    auto *w = new HistoryWidget;
    w->setEntry(entry);
    connect(w, &HistoryWidget::openCata, this, &HistoryPage::openCataHistorySlot);
    // Every row is 60 pixels high, whatever its content.
    item->setSizeHint(QSize(w->width(), 60));
    // The item must already be in the list before setItemWidget can place the widget on it.
    list->setItemWidget(item, w);
    return w;
}

void HistoryPage::addFinishedUpload(const QString &path, const QString &fileName, const QString &sizeText,
                                    const QString &vid, const QString &cataid, const QString &cataName,
                                    bool secondPass)
{
    HistoryEntry entry;
    entry.path = path;
    entry.filename = fileName;
    entry.fileSize = sizeText;
    // Uses the local time of this call, in the same format as loaded entries.
    entry.finishTime = QDateTime::currentDateTime().toString(history::timeFormat());
    entry.status = secondPass ? tr("已秒传") : tr("已完成");
    entry.vid = vid;
    entry.cataid = cataid;
    entry.cataname = cataName;
    addEntry(entry);
}

void HistoryPage::addEntry(const HistoryEntry &entry)
{
    m_ui->historyFrame->show();
    appendRow(entry, 0);
    QListWidget *list = m_ui->historyListWidget;
    // One row leaves at most, so a larger list loaded from the file keeps its size.
    if (list->count() > history::kMaxRows) {
        // Only the bottom row, the oldest, goes. For example, a list already at kMaxRows grows to
        // kMaxRows + 1, and the last row is removed.
        const int last = list->count() - 1;
        QListWidgetItem *item = list->item(last);
        delete list->itemWidget(item);
        delete list->takeItem(last);
    }
    showCount(list->count());
}

void HistoryPage::loadHistoryData()
{
    const history::LoadResult loaded = history::loadFile(m_path);
    // On a failed read nothing is added, and the counter and frame show an empty list.
    if (!loaded.ok) {
        m_ui->historyFrame->hide();
        showCount(0);
        return;
    }
    if (loaded.entries.isEmpty())
        m_ui->historyFrame->hide();
    else
        m_ui->historyFrame->show();
    // Loaded entries go after any rows already present, in file order.
    for (const HistoryEntry &entry : loaded.entries)
        appendRow(entry, -1);
    showCount(loaded.entries.size());
}

bool HistoryPage::saveHistoryData()
{
    // Without a path from setHistoryPath nothing is written, and the save reports failure.
    if (m_path.isEmpty())
        return false;
    return history::saveFile(m_path, entries());
}

void HistoryPage::clearRows()
{
    m_ui->historyListWidget->clear();
    showCount(0);
    m_ui->historyFrame->hide();
}

void HistoryPage::on_clearHistoryBtn_clicked()
{
    // An empty list is cleared without asking.
    if (rowCount() > 0) {
        QPointer<MessageInfo> dialog =
            new MessageInfo(m_dialogParent ? m_dialogParent : window(), tr("提示"),
                            tr("确定要清空历史记录吗？"), tr("确定"), tr("取消"));
        const int answer = dialog->exec();
        // The QPointer turns to null if the dialog was destroyed during exec, and this delete then
        // does nothing.
        delete dialog.data();
        if (answer != QDialog::Accepted)
            return;
    }
    clearRows();
}

void HistoryPage::openCataHistorySlot()
{
    // Held as a QPointer because the notice below runs a nested event loop in which the row can be
    // deleted.
    QPointer<HistoryWidget> sender = qobject_cast<HistoryWidget *>(this->sender());
    if (!sender)
        return;
    const QString cataid = sender->cataid();
    // When an opener is set, any notice is its own, and its result is not used here.
    if (m_categoryOpener) {
        m_categoryOpener(cataid);
    } else {
        QPointer<MessageInfo> dialog = new MessageInfo(m_dialogParent ? m_dialogParent : window(),
                                                       tr("提示"), tr("该目录不存在"), tr("确定"),
                                                       QString());
        dialog->exec();
        delete dialog.data();
    }
    // The row may have gone while a notice was open (e.g. the list was cleared).
    if (!sender)
        return;
    // The row is found again by a scan, because its index may have changed while the opener or
    // notice ran.
    for (int i = 0; i < rowCount(); ++i) {
        if (row(i) == sender.data()) {
            m_ui->historyListWidget->setCurrentRow(i);
            break;
        }
    }
}
