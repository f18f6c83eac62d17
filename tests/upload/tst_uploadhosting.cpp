// The upload and settings pages inside the main window: hosting, the
// settings loaded on the first turn of the event loop, the tip line's jump
// to the settings page and the saved settings at the end.

#include "dialoghelper.h"
#include "hostedwindow.h"
#include "prefs/settingsrecord.h"
#include "prefs/settingswidget.h"
#include "upload/uploadpage.h"
#include "upload/uploadqueue.h"
#include "account/userdatafile.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

// Each test function gets a real main window with the signed-in account, so the pages are found by
// object name the way the window builds them.
class TestUploadHosting final : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test function; m_dir lives as long as the test object, so its folder
    // stays for the whole run.
    void initTestCase()
    {
        enterHostingFolder(m_dir);
    }

    void pagesAreHostedAndSettingsLoaded()
    {
        // The settings file is written before the window exists, so the window's first load reads
        // parallelTask 4 and luping true.
        AccountRecord account = hostedAccount(QStringLiteral("host@example.com"));
        const QString folder = userdata::userDataFolder(account.email);
        QVERIFY(userdata::ensureFolder(folder));
        SettingsRecord stored;
        stored.parallelTask = 4;
        stored.luping = true;
        QVERIFY(saveSettingsFile(folder + settingsFileName(), stored));

        auto window = makeHostedWindow(&account);
        // The answerer must be set up before show(), because a notice can open as soon as the
        // window starts its first requests.
        DialogAnswerer answerer; // the failed category answer may bring a notice
        answerer.clickWhenShown(QStringLiteral("addBtn"), 3);
        window->show();

        auto *uploadPage = window->findChild<QWidget *>(QStringLiteral("uploadPage"));
        auto *settingPage = window->findChild<QWidget *>(QStringLiteral("settingPage"));
        QVERIFY(uploadPage && settingPage);
        auto *uploads = uploadPage->findChild<UploadPage *>();
        auto *settings = settingPage->findChild<SettingsWidget *>();
        QVERIFY(uploads);
        QVERIFY(settings);
        QCOMPARE(uploads->queue()->account().channel, 1);

        // The settings arrive only on a later turn of the event loop, so the limit is polled
        // rather than compared at once.
        QTRY_COMPARE(uploads->queue()->limit(), 4);
        // The combo index is the task count minus one: 4 tasks show as index 3, and index 0 below
        // saves as 1.
        QCOMPARE(settings->findChild<QComboBox *>(QStringLiteral("ParallelTaskNumCB"))->currentIndex(), 3);
        QCOMPARE(uploads->lupingTipText(), QStringLiteral("已开启“视频课件优化处理”功能，"));
        QVERIFY(window->hooks().isUploadListEmpty());
        QVERIFY(!window->hooks().isFillingUploadList());

        auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        // The tip button takes the user to page 4 of the stack and checks the settings button in
        // the side bar.
        uploads->findChild<QAbstractButton *>(QStringLiteral("settingTipBtn"))->click();
        QCOMPARE(stack->currentIndex(), 4);
        QVERIFY(window->findChild<QAbstractButton *>(QStringLiteral("settingBtn"))->isChecked());

        settings->findChild<QComboBox *>(QStringLiteral("ParallelTaskNumCB"))->setCurrentIndex(0);
        window->hooks().saveSettings();
        QCOMPARE(loadSettingsFile(folder + settingsFileName()).parallelTask, 1);
        // The answerer is cleared before the window is destroyed.
        answerer.clear();
        window.reset();
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestUploadHosting)
#include "tst_uploadhosting.moc"
