// The upload history: adding entries with the 500-row rule, a larger loaded
// file, clearing with its question, the file round trip, opening a category.

#include "dialoghelper.h"

#include "app/widgets/pagehooks.h"
#include "app/shell/historyhost.h"
#include "prefs/historypage.h"
#include "prefs/historywidget.h"
#include "upload/uploadtask.h"
#include "account/userdatafile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds entries that differ in every field. For example, i = 7 gives path /videos/clip7.mp4,
// fileSize "7.35M", vid "vid7", cataid "107" and status 已秒传 because 7 is odd. The minute is i % 60
// padded to two digits, so i = 75 gives "15".
HistoryEntry entry(int i)
{
    HistoryEntry e;
    e.path = QStringLiteral("/videos/clip%1.mp4").arg(i);
    e.filename = QStringLiteral("clip%1.mp4").arg(i);
    e.fileSize = QStringLiteral("%1.35M").arg(i);
    e.finishTime = QStringLiteral("2026-12-10 08:%1:00").arg(i % 60, 2, 10, QLatin1Char('0'));
    e.status = i % 2 ? QStringLiteral("已秒传") : QStringLiteral("已完成");
    e.vid = QStringLiteral("vid%1").arg(i);
    e.cataid = QString::number(100 + i);
    e.cataname = QStringLiteral("分类%1").arg(i);
    return e;
}

// This is the counter label's exact text, colour markup included, with 500 as the fixed maximum.
QString counter(int n)
{
    return QStringLiteral("(文件数量:<font color = #26a0f5>%1</font>/500个)").arg(n);
}

// dir is declared before page, so the page is built after its folder exists and destroyed before
// the folder is removed.
struct PageFixture
{
    PageFixture()
    {
        // The page is shown so that isVisible on the history frame reports the page's own choice;
        // a hidden parent would make it false in every case.
        page.resize(1200, 700);
        // The history file lives in the temporary folder, so each test starts without one.
        page.setHistoryPath(dir.filePath("historyInfo.json"));
        page.show();
    }
    QLabel *counterLbl() const { return page.findChild<QLabel *>("fileNumLblH"); }
    QWidget *frame() const { return page.findChild<QWidget *>("historyFrame"); }
    QTemporaryDir dir;
    HistoryPage page;
};

} // namespace

class TestHistory final : public QObject
{
    Q_OBJECT

private slots:
    void emptyPageAndHeader()
    {
        PageFixture f;
        QCOMPARE(f.counterLbl()->text(), counter(0));
        // With no rows the frame with the list stays hidden.
        QVERIFY(!f.frame()->isVisible());
        HistoryWidget *header = f.page.headerRow();
        QCOMPARE(header->objectName(), QStringLiteral("historyTWidget"));
        QCOMPARE(header->fileNameLbl()->text(), QStringLiteral("标题/vid"));
        QCOMPARE(header->cataBtn()->text(), QStringLiteral("视频分类"));
        // The header row hides the vid and size columns.
        QVERIFY(header->vidLbl()->isHidden() && header->videoSizeLbl()->isHidden());
        QCOMPARE(f.page.findChild<QPushButton *>("clearHistoryBtn")->text(), QStringLiteral("清空历史列表"));
    }

    void finishedUploadGoesOnTop()
    {
        PageFixture f;
        UploadTask task;
        task.path = QStringLiteral("/very/long/folder/name/that/does/not/fit/into/three/hundred/pixels/at/all/really/a.mp4");
        task.fileName = "a.mp4";
        task.sizeText = "12.35M";
        task.vid = "v-a";
        task.cataid = "42";
        task.cataStr = QStringLiteral("一个非常非常非常非常非常非常非常非常非常非常非常非常长的分类名称");
        // before is taken one second early, and the check below subtracts another second, because
        // the finish time is shown only to the second.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        f.page.addHistoryEntry(task, true);
        // The same task is added twice with the flag flipped, so both status texts appear. The
        // counter and the frame follow the row count.
        f.page.addHistoryEntry(task, false);
        QCOMPARE(f.page.rowCount(), 2);
        QVERIFY(f.frame()->isVisible());
        QCOMPARE(f.counterLbl()->text(), counter(2));
        HistoryWidget *top = f.page.row(0);
        QCOMPARE(top->statusLbl()->text(), QStringLiteral("已完成"));
        QCOMPARE(f.page.row(1)->statusLbl()->text(), QStringLiteral("已秒传"));
        QCOMPARE(top->videoSizeLbl()->text(), QStringLiteral("12.35M"));
        QCOMPARE(top->vidLbl()->text(), QStringLiteral("v-a"));
        QCOMPARE(top->path(), task.path);
        QCOMPARE(top->videoPathLbl()->toolTip(), task.path);
        // The path is longer than its column, so it is elided with U+2026, while the tool tip
        // keeps it whole.
        QVERIFY(top->videoPathLbl()->text().endsWith(QChar(0x2026))); // elided
        QCOMPARE(top->cataname(), task.cataStr);
        QCOMPARE(top->cataBtn()->toolTip(), task.cataStr);
        const QDateTime finished = QDateTime::fromString(top->finishTimeLbl()->text(), "yyyy-MM-dd hh:mm:ss");
        QVERIFY(finished.isValid() && finished >= before.addSecs(-1));
        QCOMPARE(f.page.listWidget()->item(0)->sizeHint().height(), 60);
    }

    void fiveHundredRowsAtMost()
    {
        PageFixture f;
        // New entries go on top. The 501st pushes the oldest, vid0 at the bottom, out, so row 499
        // holds vid1.
        for (int i = 0; i < 501; ++i)
            f.page.addEntry(entry(i));
        QCOMPARE(f.page.rowCount(), 500);
        QCOMPARE(f.counterLbl()->text(), counter(500));
        QCOMPARE(f.page.row(0)->vidLbl()->text(), QStringLiteral("vid500"));
        QCOMPARE(f.page.row(499)->vidLbl()->text(), QStringLiteral("vid1")); // vid0 left
    }

    void largerFileStaysAtItsSize()
    {
        PageFixture f;
        QList<HistoryEntry> many;
        for (int i = 0; i < 600; ++i)
            many.append(entry(i));
        // The file is written directly with 600 entries, which is more than the page would keep by
        // adding.
        QVERIFY(history::saveFile(f.page.historyPath(), many));
        f.page.loadHistoryData();
        // Loaded rows are not cut to 500. The file order is kept, with vid0 on row 0 and vid599 at
        // the bottom.
        QCOMPARE(f.page.rowCount(), 600);
        QCOMPARE(f.counterLbl()->text(), counter(600));
        f.page.addEntry(entry(1000));
        f.page.addEntry(entry(1001));
        QCOMPARE(f.page.rowCount(), 600);
        // Each add drops one bottom row, so the count stays at 600. After two adds, vid599 and
        // vid598 are gone and row 599 holds vid597.
        QCOMPARE(f.page.row(0)->vidLbl()->text(), QStringLiteral("vid1001"));
        QCOMPARE(f.page.row(599)->vidLbl()->text(), QStringLiteral("vid597"));
    }

    void saveAndLoadKeepOrderAndTexts()
    {
        PageFixture f;
        for (int i = 0; i < 5; ++i)
            f.page.addEntry(entry(i));
        QVERIFY(f.page.saveHistoryData());
        const QJsonArray saved = userdata::readFile(f.page.historyPath()).document.array();
        QCOMPARE(saved.size(), 5);
        // The file lists rows top first, so vid4, the last one added, comes first. Its status is
        // 已完成 because 4 is even.
        QCOMPARE(saved.first().toObject().value("vid").toString(), QStringLiteral("vid4"));
        QCOMPARE(saved.first().toObject().value("status").toString(), QStringLiteral("已完成"));

        // A second page, never shown, reads the same file and must give equal entries row by row.
        HistoryPage again;
        again.setHistoryPath(f.page.historyPath());
        again.loadHistoryData();
        QCOMPARE(again.rowCount(), 5);
        for (int i = 0; i < 5; ++i) {
            const HistoryEntry a = f.page.row(i)->entry();
            const HistoryEntry b = again.row(i)->entry();
            QCOMPARE(b.vid, a.vid);
            QCOMPARE(b.fileSize, a.fileSize);
            QCOMPARE(b.finishTime, a.finishTime);
            QCOMPARE(b.status, a.status);
            QCOMPARE(b.path, a.path);
            QCOMPARE(b.cataid, a.cataid);
            QCOMPARE(b.cataname, a.cataname);
            QCOMPARE(b.filename, a.filename);
        }
    }

    void damagedFilesGiveAnEmptyHistory_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("rows");
        // The history file is base64 of a JSON array. Bad encoding, an object or an empty array
        // each give no rows, while objects with missing keys still become rows with empty fields.
        QTest::newRow("not base64 json") << QByteArray("!!!") << 0;
        QTest::newRow("object") << QByteArray(R"({"a":1})").toBase64() << 0;
        QTest::newRow("empty array") << QByteArray("[]").toBase64() << 0;
        QTest::newRow("missing keys") << QByteArray(R"([{"vid":"x"},{}])").toBase64() << 2;
    }
    void damagedFilesGiveAnEmptyHistory()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, rows);
        PageFixture f;
        QFile file(f.page.historyPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        f.page.loadHistoryData();
        QCOMPARE(f.page.rowCount(), rows);
        QCOMPARE(f.frame()->isVisible(), rows > 0);
        QCOMPARE(f.counterLbl()->text(), counter(rows));
        if (rows)
            QCOMPARE(f.page.row(1)->entry().vid, QString());
    }

    void clearAsksFirst()
    {
        PageFixture f;
        for (int i = 0; i < 3; ++i)
            f.page.addEntry(entry(i));
        QVERIFY(f.page.saveHistoryData());
        // The file's bytes are kept so that the check after clearing can show the file was not
        // rewritten.
        const QByteArray onDisk = [&] { QFile r(f.page.historyPath()); r.open(QIODevice::ReadOnly); return r.readAll(); }();

        DialogAnswerer answers;
        // cancelBtn turns the question down and the rows stay. The later addBtn confirms it.
        answers.clickWhenShown("cancelBtn");
        f.page.on_clearHistoryBtn_clicked();
        QCOMPARE(answers.answeredCount(), 1);
        QCOMPARE(answers.last().message, QStringLiteral("确定要清空历史记录吗？"));
        QCOMPARE(f.page.rowCount(), 3);

        answers.clickWhenShown("addBtn");
        f.page.on_clearHistoryBtn_clicked();
        QCOMPARE(f.page.rowCount(), 0);
        QCOMPARE(f.counterLbl()->text(), counter(0));
        QVERIFY(!f.frame()->isVisible());
        QFile r(f.page.historyPath());
        QVERIFY(r.open(QIODevice::ReadOnly));
        // Clearing changes the rows only; the file is written later through saveHistoryData.
        QCOMPARE(r.readAll(), onDisk); // the file waits for the end of the window

        // Without rows no question.
        f.page.on_clearHistoryBtn_clicked();
        // The count stays at 2 because an empty list asks nothing.
        QCOMPARE(answers.answeredCount(), 2);
        f.page.addEntry(entry(9));
        QCOMPARE(f.counterLbl()->text(), counter(1));
    }

    void openingACategory()
    {
        PageFixture f;
        QStringList opened;
        bool exists = true;
        // The opener records the category id it gets. Row 1 comes from entry(1), so the id is
        // "101".
        f.page.setCategoryOpener([&](const QString &cataid) {
            opened.append(cataid);
            return exists;
        });
        for (int i = 0; i < 3; ++i)
            f.page.addEntry(entry(i));
        f.page.row(1)->cataBtn()->click();
        QCOMPARE(opened, QStringList{"101"});
        // Clicking a row's category button also makes that row current.
        QCOMPARE(f.page.listWidget()->currentRow(), 1);

        // Without an opener (no tree) the category does not exist.
        f.page.setCategoryOpener({});
        DialogAnswerer answers;
        answers.clickWhenShown("addBtn");
        f.page.row(2)->cataBtn()->click();
        QCOMPARE(answers.answeredCount(), 1);
        // With no opener the page shows this message and still selects the row.
        QCOMPARE(answers.last().message, QStringLiteral("该目录不存在"));
        QCOMPARE(f.page.listWidget()->currentRow(), 2);
    }

    void hooksSaveAndLoad()
    {
        QTemporaryDir dir;
        QWidget window;
        auto *manage = new QLabel(&window);
        // This label stands outside the page, and the page finds it in the window by name.
        manage->setObjectName("fileNumLblM");
        ShellHooks hooks;
        HistoryPage *page = createHistoryPage(nullptr, hooks, nullptr, {}, &window);
        page->setHistoryPath(dir.filePath("historyInfo.json"));
        // createHistoryPage fills both hooks, so the shell can save and load without knowing the
        // page.
        QVERIFY(hooks.saveHistory && hooks.loadHistory);
        page->addEntry(entry(1));
        hooks.saveHistory();
        QVERIFY(QFile::exists(page->historyPath()));
        DialogAnswerer answers;
        answers.clickWhenShown("addBtn");
        page->on_clearHistoryBtn_clicked();
        QCOMPARE(page->rowCount(), 0);
        hooks.loadHistory();
        // The row comes back from the file the save hook wrote, since clearing did not touch the
        // file.
        QCOMPARE(page->rowCount(), 1); // read back from the file
        // The outside label counts against 20, not 500, and shows 0 after the load.
        QCOMPARE(manage->text(), QStringLiteral("(文件数量:<font color = #26a0f5>0</font>/20个)"));
    }
};

// QTEST_MAIN creates the QApplication that the pages and dialogs need.
QTEST_MAIN(TestHistory)
#include "tst_history.moc"
