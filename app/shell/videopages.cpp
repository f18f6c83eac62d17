/*
 * Creates the manage and search pages over one shared host object that answers for the main
 * window: the account, the category model, the current category, page switching and the closing
 * state. The host forwards these calls to ShellServices and the category tree. The tree is held as
 * a QPointer, so once it is deleted the model comes back null and the current id empty. Search
 * results reach the manage page through a signal, and two hooks tell the manage page about
 * navigation.
 */
#include "app/shell/videopages.h"

#include "app/widgets/pagehooks.h"
#include "library/categorytree.h"
#include "library/videomanagepage.h"
#include "library/videopagehost.h"
#include "library/videosearchpage.h"

#include <QObject>
#include <QPointer>

namespace {

// The video pages' view of the main window.
class ShellVideoPageHost final : public QObject, public VideoPageHost
{
public:
    ShellVideoPageHost(ShellServices *services, CategoryTree *tree, QObject *parent)
        : QObject(parent)
        , m_services(services)
        , m_tree(tree)
    {
    }

    AccountRecord *account() const override { return m_services->account(); }
    QStandardItemModel *categoryModel() const override
    {
        return m_tree ? m_tree->model() : nullptr;
    }
    QString currentCategoryId() const override
    {
        return m_tree ? m_tree->currentId() : QString();
    }
    void showCategoryOnManagePage(const QString &cataid) override
    {
        m_services->showPage(ShellPage::Manage);
        if (m_tree)
            m_tree->selectById(cataid);
    }
    bool isClosingDown() const override { return m_services->isClosingDown(); }
    QWidget *dialogParent() override { return m_services->dialogParent(); }

private:
    Q_DISABLE_COPY(ShellVideoPageHost)
    ShellServices *m_services;
    QPointer<CategoryTree> m_tree;
};

} // namespace

VideoPages createVideoPages(ShellServices *services, CategoryTree *tree, ShellHooks &hooks, QWidget *parent)
{
    // Parented to parent, so the host lives as long as the window that owns the pages. services
    // must stay valid for that time, because the host dereferences it without a check.
    auto *host = new ShellVideoPageHost(services, tree, parent);
    VideoPages pages;
    pages.manage = new VideoManagePage(host, parent);
    pages.manage->setObjectName(QStringLiteral("videoManagePage"));
    pages.search = new VideoSearchPage(host, parent);
    pages.search->setObjectName(QStringLiteral("videoSearchPage"));

    VideoManagePage *manage = pages.manage;
    QObject::connect(pages.search, &VideoSearchPage::openCategoryRequested, manage,
                     [manage](const QString &cataid) { manage->openCategory(cataid); });
    hooks.enterManagePage = [manage](const CategoryRef &) { manage->enterPage(); };
    hooks.categoryClickedOnManagePage = [manage](const CategoryRef &) { manage->categoryClicked(); };
    return pages;
}
