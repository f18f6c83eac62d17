// The record file and the history inside the main window: restored when the
// window opens, written again when it closes.

#include "dialoghelper.h"
#include "hostedwindow.h"
#include "prefs/historypage.h"
#include "prefs/settingsrecord.h"
#include "upload/uploadpage.h"
#include "upload/uploadqueue.h"
#include "upload/uploadrecord.h"
#include "upload/uploadwidget.h"
#include "account/userdatafile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Checks that the main window restores the upload record and the history from the account's
// user-data folder when it opens, and writes them back when it closes. initTestCase points the
// hosting folder at a temporary directory and sets the shutdown command before any window exists.
// The single test seeds three files for one account: settings with auto-start off, a two-entry
// upload record and a one-entry history. It then opens a hosted window, checks the restored rows
// and timer, closes the window and reads the files back from disk.
class TestRecordHosting final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        enterHostingFolder(m_dir);
        // Set to /bin/true, which does nothing and exits with success, so running this command
        // during the test has no effect.
        qputenv("ZAVIX_SHUTDOWN_COMMAND", "/bin/true");
    }

    void restoredAtStartAndWrittenAtTheEnd()
    {
        AccountRecord account = hostedAccount(QStringLiteral("record@example.com"));
        const QString folder = userdata::userDataFolder(account.email);
        QVERIFY(userdata::ensureFolder(folder));
        SettingsRecord settings;
        // Auto-start is off so the restored rows stay waiting; the zero-links check below depends
        // on it.
        settings.autoStart = false;
        QVERIFY(saveSettingsFile(folder + settingsFileName(), settings));

        QJsonArray records;
        for (int i = 0; i < 2; ++i) {
            const QString path = m_dir.filePath(QStringLiteral("kept%1.mp4").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(5000, 'k'));
            file.close();
            // Each entry names a real 5000-byte file, because entries whose file is missing are
            // skipped on restore. The pair ctxStr "c0," and indexStr "0," marks block 0 as stored.
            records.append(QJsonObject{{"path", path}, {"vid", QStringLiteral("v%1").arg(i)},
                                       {"uploadType", 1}, {"ctxStr", "c0,"}, {"indexStr", "0,"}});
        }
        QVERIFY(userdata::writeFile(folder + uploadrecord::fileName(), QJsonDocument(records)));
        HistoryEntry done;
        done.vid = QStringLiteral("old");
        done.status = QStringLiteral("已完成");
        QVERIFY(history::saveFile(folder + history::fileName(), {done}));

        auto window = makeHostedWindow(&account);
        DialogAnswerer answerer; // the failed category answer may bring notices
        answerer.clickWhenShown(QStringLiteral("addBtn"), 3);
        window->show();

        auto *uploads = window->findChild<UploadPage *>();
        auto *historyPage = window->findChild<HistoryPage *>();
        QVERIFY(uploads && historyPage);
        // The history page must sit inside the widget named historyPage, not merely exist
        // somewhere in the window.
        QVERIFY(window->findChild<QWidget *>(QStringLiteral("historyPage"))->isAncestorOf(historyPage));
        // QTRY_ polls the event loop, because the restore need not be complete when show returns.
        QTRY_COMPARE(uploads->queue()->rowCount(), 2);
        QTRY_COMPARE(historyPage->rowCount(), 1);
        // Block 0 comes back from the block strings written above.
        QCOMPARE(uploads->queue()->row(0)->task()->blocks.keys(), QList<qint64>{0});
        QCOMPARE(uploads->queue()->currentLinks(), 0); // auto-start off
        // The status timer runs even though nothing uploads.
        QVERIFY(window->statusTimer()->isActive());

        answerer.clear();
        answerer.clickWhenShown(QStringLiteral("addBtn"), QStringLiteral("MessageInfo"));
        QVERIFY(window->close());
        // Read as soon as close returns, so the record must already be on disk. The order of the
        // input is kept, with v1 second.
        const QJsonArray saved = userdata::readFile(folder + uploadrecord::fileName()).document.array();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved.at(1).toObject().value("vid").toString(), QStringLiteral("v1"));
        QCOMPARE(saved.at(0).toObject().value("indexStr").toString(), QStringLiteral("0,"));
        QCOMPARE(history::loadFile(folder + history::fileName()).entries.size(), 1);
        // Destroys the window here, before the answerer declared after it goes out of scope.
        window.reset();
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestRecordHosting)
#include "tst_recordhosting.moc"
