/*
 * Builds and keeps the category tree of the video library. Each category becomes an item in a
 * QStandardItemModel that carries its id under kCategoryIdRole. buildCategoryModel parses the
 * service's cata answer, handles rejection and denial, then hangs each list element under the item
 * last placed one level up, tracked in a per-depth array. CategoryTree wraps this for one view:
 * refresh shows the loading frame and starts a worker, applyAnswer rebuilds the model and selects
 * the first top item, and the select and append methods keep m_currentId, m_currentName and
 * m_currentItem in step. Messages go to m_messageSink when one is set, otherwise to a modal box.
 */
#include "library/categorytree.h"

#include "app/widgets/messageinfo.h"
#include "net/api.h"
#include "net/servicehosts.h"
#include "net/workers.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLabel>
#include <QMovie>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtDebug>

#include <array>
#include <cmath>

namespace {

// Items cannot be edited and store cataid under kCategoryIdRole. Every lookup in this file
// compares that value as text.
QStandardItem *makeItem(const QIcon &icon, const QString &text, const QString &cataid)
{
    auto *item = new QStandardItem(icon, text);
    item->setData(cataid, kCategoryIdRole);
    item->setEditable(false);
    return item;
}

// The same picture for a selected item: the view would tint it otherwise.
QIcon folderIcon(const QString &path)
{
    QIcon icon;
    const QPixmap pixmap(path);
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

} // namespace

// Built and NotObject give an empty string, which applyAnswer takes as nothing to show.
QString categoryMessageText(CategoryBuildStatus status)
{
    switch (status) {
    case CategoryBuildStatus::TransferFailed:
    case CategoryBuildStatus::NotJson:
    case CategoryBuildStatus::Rejected:
        return QObject::tr("无法获取视频分类\r\n");
    case CategoryBuildStatus::TimeRejected:
        return QObject::tr("无法获取视频分类\r\n校验时间戳失败，请检查您的系统时间");
    case CategoryBuildStatus::Denied:
        return QObject::tr("您没有目录权限，无法使用客户端");
    case CategoryBuildStatus::Built:
    case CategoryBuildStatus::NotObject:
        break;
    }
    return QString();
}

QString categoryIdText(const QJsonValue &value)
{
    const double d = value.toDouble();
    // Out-of-range or non-finite numbers cannot be truncated safely: treat as 0.
    if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d <= -9.2233720368547758e18)
        return QStringLiteral("0");
    return QString::number(static_cast<qint64>(d));
}

CategoryBuildResult buildCategoryModel(QStandardItemModel *model, const QString &answer,
                                       const QMap<QString, QIcon> &icons,
                                       const std::function<bool()> &stop)
{
    CategoryBuildResult result;
    // The literal text "error" marks a failed transfer and is checked before any parsing.
    if (answer == QLatin1String("error")) {
        result.status = CategoryBuildStatus::TransferFailed;
        return result;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        result.status = CategoryBuildStatus::NotJson;
        return result;
    }
    if (!doc.isObject()) {
        result.status = CategoryBuildStatus::NotObject;
        return result;
    }
    const QJsonObject object = doc.object();
    const int code = object.value(QLatin1String("code")).toInt();
    const QString message = object.value(QLatin1String("message")).toString();
    // A rejection clears the model here as well; applyAnswer has already cleared it before
    // calling.
    if (code != 200) {
        model->clear();
        result.status = message.contains(QLatin1String("ptime")) ? CategoryBuildStatus::TimeRejected
                                                                  : CategoryBuildStatus::Rejected;
        return result;
    }

    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    const QString userLevel = QString::number(data.value(QLatin1String("userLevel")).toInt());
    const QString accountId = categoryIdText(data.value(QLatin1String("cataid")));
    // A user at level 4 with account id 0 is denied and gets no tree at all, not even the fixed
    // root.
    if (userLevel == QLatin1String("4") && accountId == QLatin1String("0")) {
        result.status = CategoryBuildStatus::Denied;
        return result;
    }
    result.status = CategoryBuildStatus::Built;

    const QIcon rootIcon = icons.value(QLatin1String(kTreeItemRoot));
    const QIcon childIcon = icons.value(QLatin1String(kTreeItemChild));
    // levels[d] holds the item placed most recently at depth d. An element at depth d can attach
    // only to levels[d-1], and only when that item's id equals the element's parentid.
    std::array<QStandardItem *, kCategoryLevels> levels{};
    // With account id 1 or 0, a fixed root with id "1" fills level 0. Any other id makes the first
    // list element the top item instead.
    const bool wholeLibrary = accountId == QLatin1String("1") || accountId == QLatin1String("0");
    if (wholeLibrary) {
        QStandardItem *root = makeItem(rootIcon, QObject::tr("默认分类"), QStringLiteral("1"));
        model->appendRow(root);
        levels[0] = root;
    }

    const QJsonArray list = data.value(QLatin1String("cataList")).toArray();
    bool first = true;
    for (const QJsonValue &value : list) {
        if (stop && stop())
            break;
        const QJsonObject element = value.toObject();
        const QString parentId = categoryIdText(element.value(QLatin1String("parentid")));
        const QString tree = element.value(QLatin1String("catatree")).toString();
        const QString name = element.value(QLatin1String("cataname")).toString();
        const QString cataid = categoryIdText(element.value(QLatin1String("cataid")));
        // Depth is the number of commas in catatree. For example, "1,5,9" gives depth 2, so the
        // element goes under the item held at level 1.
        const int depth = tree.count(QLatin1Char(','));
        // Only the very first element becomes the top item, and only when there is no fixed root;
        // its parentid is not checked. An element that is too deep still uses up this turn.
        const bool isSubTreeTop = !wholeLibrary && first;
        first = false;

        if (depth >= kCategoryLevels) {
            ++result.dropped; // no slot for it, nor for anything below it
            continue;
        }
        if (isSubTreeTop) {
            QStandardItem *top = makeItem(rootIcon, name, cataid);
            model->appendRow(top);
            levels[static_cast<size_t>(depth)] = top;
            continue;
        }
        QStandardItem *parent = depth >= 1 ? levels[static_cast<size_t>(depth - 1)] : nullptr;
        // An element whose parent slot is empty or holds another id is dropped, for example when
        // it is listed before its parent. The list therefore has to come parent first.
        if (!parent || parent->data(kCategoryIdRole).toString() != parentId) {
            ++result.dropped;
            continue;
        }
        // A parent switches to the root icon once it gains its first child.
        parent->setIcon(rootIcon);
        QStandardItem *child = makeItem(childIcon, name, cataid);
        parent->appendRow(child);
        // Each new child replaces the slot for its depth, so deeper elements that follow attach to
        // the newest sibling.
        levels[static_cast<size_t>(depth)] = child;
    }
    return result;
}

CategoryBuildResult buildCategoryTree(QTreeView *view, QStandardItemModel *model, const QString &answer,
                                      const QMap<QString, QIcon> &icons, const std::function<bool()> &stop)
{
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->hide();
    // setModel is called only for a different model, so the view keeps its selection model when it
    // is passed the same one again.
    if (view->model() != model)
        view->setModel(model);
    return buildCategoryModel(model, answer, icons, stop);
}

// Searches depth-first, the item before its children, and returns the first match. A null start or
// no match gives an invalid index.
QModelIndex findCategoryItem(QStandardItem *start, const QString &cataid)
{
    if (!start)
        return QModelIndex();
    if (start->data(kCategoryIdRole).toString() == cataid)
        return start->index();
    for (int row = 0; row < start->rowCount(); ++row) {
        const QModelIndex found = findCategoryItem(start->child(row), cataid);
        if (found.isValid())
            return found;
    }
    return QModelIndex();
}

// ---------------------------------------------------------------------------

CategoryTree::CategoryTree(const CategoryTreeWidgets &widgets, QString uid, QString secretKey, QObject *parent)
    : QObject(parent)
    , m_widgets(widgets)
    , m_uid(std::move(uid))
    , m_secretKey(std::move(secretKey))
{
    m_model = new QStandardItemModel(m_widgets.view);
    m_icons.insert(QLatin1String(kTreeItemRoot), folderIcon(QStringLiteral(":/res/Resources/icon-folder-close.png")));
    m_icons.insert(QLatin1String(kTreeItemChild), folderIcon(QStringLiteral(":/res/Resources/icon-folder-open.png")));
    m_movie = new QMovie(QStringLiteral(":/res/Resources/loading.gif"), QByteArray(), this);
    if (m_widgets.movieLabel)
        m_widgets.movieLabel->setMovie(m_movie);
    m_widgets.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_widgets.view->setContextMenuPolicy(Qt::NoContextMenu);
    m_widgets.view->header()->hide();
    m_widgets.view->setModel(m_model);
}

CategoryTree::~CategoryTree()
{
    reapWorker(m_request);
}

void CategoryTree::finishRequest()
{
    reapWorker(m_request);
}

// With nothing selected yet, the first top item stands in without being selected. An empty model
// gives an empty reference.
CategoryRef CategoryTree::effectiveCurrent() const
{
    if (!m_currentId.isEmpty())
        return current();
    if (QStandardItem *first = m_model->item(0, 0))
        return {first->data(kCategoryIdRole).toString(), first->text()};
    return {};
}

bool CategoryTree::hasCategories() const
{
    return m_model->rowCount() > 0;
}

bool CategoryTree::isLoadingShown() const
{
    // Without a loading frame this is always false, so appendCategory then never refuses.
    return m_widgets.loadingFrame && !m_widgets.loadingFrame->isHidden();
}

QString CategoryTree::requestUrl() const
{
    // The URL carries the same ptime value that the sign covers, signed as "ptime=" followed by
    // the time and the secret key.
    const QString ptime = QString::number(currentPtime());
    const QString sign = signParams(QStringLiteral("ptime=") + ptime + m_secretKey);
    return hosts::apiHost() + QStringLiteral("/v2/video/") + m_uid + QStringLiteral("/cata?ptime=") + ptime
        + QStringLiteral("&sign=") + sign;
}

void CategoryTree::refresh()
{
    showLoading(true);
    setButtonsEnabled(false);
    requestCategories();
}

void CategoryTree::requestCategories()
{
    const QString url = requestUrl();
    const bool issued = issueWorker(
        m_request, [&url] { return new GetJsonThread(url); }, this, &CategoryTree::applyAnswer);
    if (!issued) {
        // An earlier thread was only cleaned up; nothing will answer this
        // refresh, so do not leave the column waiting.
        showLoading(false);
        setButtonsEnabled(true);
    }
}

void CategoryTree::applyAnswer(const QString &answer)
{
    // While m_treeLoading is set, a build is still in progress and this answer is ignored; only
    // the buttons are enabled again.
    if (m_treeLoading) {
        // A rebuild is under way further up the stack (behind one of its
        // messages): this answer is dropped.
        setButtonsEnabled(true);
        return;
    }
    // m_currentItem is cleared before clear() deletes every item, so no stale pointer outlives the
    // rebuild.
    m_currentItem = nullptr;
    m_model->clear();
    showLoading(true);
    // The flag is set before the build, because showMessage may run a modal loop in which another
    // answer can arrive.
    m_treeLoading = true;
    m_movie->start();

    const CategoryBuildResult result = buildCategoryTree(m_widgets.view, m_model, answer, m_icons, m_stop);
    const QString message = categoryMessageText(result.status);
    if (!message.isEmpty())
        showMessage(message);
    if (result.dropped > 0)
        qWarning() << "category tree: dropped elements" << result.dropped;

    m_movie->stop();
    showLoading(false);
    m_treeLoading = false;
    m_widgets.view->expand(m_model->index(0, 0));

    // The worker is released only after the build, once its answer has been used.
    reapWorker(m_request);
    if (m_model->rowCount() > 0) {
        QStandardItem *first = m_model->item(0, 0);
        // After any rebuild the first top item becomes current, even if another item was selected
        // before.
        m_currentId = first->data(kCategoryIdRole).toString();
        m_currentName = first->text();
        // Keep the item in step with the id and name, so that a new category
        // goes where the user sees the current category.
        m_currentItem = first;
        m_widgets.view->setCurrentIndex(first->index());
    } else {
        m_currentId.clear();
        m_currentName.clear();
        m_currentItem = nullptr;
    }
    setButtonsEnabled(true);
    emit rebuilt(result.accepted());
    emit currentChanged(current());
}

void CategoryTree::selectIndex(const QModelIndex &index)
{
    // An index that belongs to no item in this model changes nothing and emits no signal.
    QStandardItem *item = m_model->itemFromIndex(index);
    if (!item)
        return;
    m_currentName = index.data(Qt::DisplayRole).toString();
    m_currentItem = item;
    m_currentId = item->data(kCategoryIdRole).toString();
    emit currentChanged(current());
}

bool CategoryTree::selectById(const QString &cataid)
{
    // Top items are searched in order, and the first match wins, so a duplicate id selects the
    // earliest item in that order.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex found = findCategoryItem(m_model->item(row, 0), cataid);
        if (found.isValid()) {
            m_widgets.view->setCurrentIndex(found);
            selectIndex(found);
            return true;
        }
    }
    return false;
}

bool CategoryTree::appendCategory(const QString &name, const QString &cataid)
{
    // Adding is refused while the loading frame shows, that is from refresh until the answer has
    // been applied.
    if (isLoadingShown())
        return false;
    // With no current item the first top item is used; an empty model returns false. The new item
    // is not selected.
    QStandardItem *parent = m_currentItem ? m_currentItem : m_model->item(0, 0);
    if (!parent)
        return false;
    parent->appendRow(makeItem(m_icons.value(QLatin1String(kTreeItemChild)), name, cataid));
    return true;
}

void CategoryTree::showLoading(bool on)
{
    if (m_widgets.loadingFrame)
        m_widgets.loadingFrame->setVisible(on);
}

void CategoryTree::setButtonsEnabled(bool on)
{
    if (m_widgets.addButton)
        m_widgets.addButton->setEnabled(on);
    if (m_widgets.refreshButton)
        m_widgets.refreshButton->setEnabled(on);
}

void CategoryTree::showMessage(const QString &text)
{
    if (m_messageSink) {
        m_messageSink(text);
        return;
    }
    // The box runs modally and is deleted once exec returns.
    auto *box = new MessageInfo(m_messageParent, tr("提示"), text, tr("确定"), QString());
    box->exec();
    delete box;
}
