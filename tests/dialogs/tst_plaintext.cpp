// Texts from the service and file names are shown as their characters in
// every place that shows them: labels in plain-text mode, tool tips escaped.

#include "account/accountrecord.h"
#include "app/widgets/customtitle.h"
#include "app/widgets/messageinfo.h"
#include "app/widgets/plaintext.h"
#include "library/managerwidget.h"
#include "library/searchwidget.h"
#include "library/videorecord.h"
#include "net/closingflag.h"
#include "net/releasedthreads.h"
#include "prefs/historyrecord.h"
#include "prefs/historywidget.h"
#include "prefs/updatedialog.h"
#include "upload/uploadtask.h"
#include "upload/uploadwidget.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace {

// Markup of every kind a hostile or careless text could carry.
const QString kMarkup = QStringLiteral("<img src=x><b>bold</b>&amp;<a href='http://127.0.0.1:1/'>link</a>");

// What a tool tip shows: Qt reads it as rich text when it looks like it.
QString shownToolTip(const QString &toolTip)
{
    // A tool tip that Qt's heuristic takes as plain is shown character for character, so it is
    // returned unchanged and compared as it stands.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    // Otherwise the tool tip is rendered the way Qt renders it and read back as plain text, which
    // is what a person sees. Only an escaped tool tip renders back to the original characters.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// The label shows exactly text: plain-text mode, nothing rendered.
bool showsPlain(const QLabel *label, const QString &text, QString *why)
{
    // A null label means findChild found no QLabel with that object name. The failure reason goes
    // into why so that QVERIFY2 can print it.
    if (!label) {
        *why = QStringLiteral("no label");
        return false;
    }
    // The format is checked before the text, because a rich-text label whose text matches would
    // still render the markup rather than show it.
    if (label->textFormat() != Qt::PlainText) {
        *why = label->objectName() + QStringLiteral(" is not plain text");
        return false;
    }
    // The comparison is exact, so an escaped, trimmed or elided text fails, and the message names
    // the text the label actually holds.
    if (label->text() != text) {
        *why = label->objectName() + QStringLiteral(" shows ") + label->text();
        return false;
    }
    return true;
}

// The template keyword is needed because findChild is called through a dependent type. The result
// is null when no QLabel child carries the name.
template <class W>
QLabel *labelOf(W *widget, const char *name)
{
    return widget->template findChild<QLabel *>(QLatin1String(name));
}

} // namespace

// Each slot builds real widgets, feeds them service texts full of markup and checks every label
// with showsPlain and every tool tip through shownToolTip.
class TestPlainText final : public QObject
{
    Q_OBJECT

private slots:
    // The rows' thumbnail requests end on the closing flag; none may outlive
    // the test program.
    void cleanupTestCase()
    {
        // The closing flag is raised before the wait so that the pending requests end. The test
        // fails if threads are still running once the 5000 passed to finishReleasedThreads runs
        // out.
        setClosing();
        QVERIFY(finishReleasedThreads(5000));
    }
    void helpers_data()
    {
        QTest::addColumn<QString>("text");
        // The rows cover tags, an entity that must stay literally "&amp;", CJK text with
        // parentheses that needs no escaping, and a tag followed by a newline.
        QTest::newRow("markup") << kMarkup;
        QTest::newRow("entity") << QStringLiteral("Tom &amp; Jerry");
        QTest::newRow("plain") << QStringLiteral("课程 第1讲 (a).mp4");
        QTest::newRow("line break") << QStringLiteral("<i>a</i>\nb");
    }
    void helpers()
    {
        QFETCH(QString, text);
        QLabel label;
        // The label starts in rich-text mode, so the check proves that setPlainText switches the
        // format and does not only set the text.
        label.setTextFormat(Qt::RichText);
        setPlainText(&label, text);
        QString why;
        QVERIFY2(showsPlain(&label, text, &why), qPrintable(why));
        // simplified() collapses white space on both sides, so "<i>a</i>\nb" is compared as
        // "<i>a</i> b" even if rendering turns the line break into another kind of space.
        QCOMPARE(shownToolTip(plainToolTip(text)).simplified(), text.simplified());
    }

    void videoRows()
    {
        VideoRecord video;
        video.vid = QStringLiteral("v1");
        video.title = kMarkup;
        video.duration = QStringLiteral("<u>00:01</u>");
        video.times = QStringLiteral("<s>3</s>");
        video.cataname = kMarkup;
        video.status = QStringLiteral("61");
        AccountRecord account;
        ManagerWidget manager(nullptr, &account, false);
        manager.setVideo(video);
        SearchWidget search(nullptr);
        search.setVideo(video);
        QString why;
        QVERIFY2(showsPlain(labelOf(&manager, "videoNameLbl"), kMarkup, &why), qPrintable(why));
        QVERIFY2(showsPlain(labelOf(&manager, "playTimesLbl"), video.times, &why), qPrintable(why));
        // A rendered tool tip equal to kMarkup shows that the markup was escaped and not
        // interpreted.
        QCOMPARE(shownToolTip(labelOf(&manager, "videoNameLbl")->toolTip()), kMarkup);
        QVERIFY2(showsPlain(labelOf(&search, "videoNameLbl"), kMarkup, &why), qPrintable(why));
        QVERIFY2(showsPlain(labelOf(&search, "videoDurationLbl"), video.duration, &why), qPrintable(why));
        QCOMPARE(shownToolTip(labelOf(&search, "videoNameLbl")->toolTip()), kMarkup);
        // The category button carries the category name only in its tool tip, so only the tool tip
        // is checked.
        QCOMPARE(shownToolTip(search.findChild<QPushButton *>(QStringLiteral("cataBtn"))->toolTip()), kMarkup);

        // An edited title is shown the same way.
        manager.modifyInfo(QStringLiteral("<img src=x>"), QString(), QString(), QString());
        // The other fields are passed empty; only the new title is checked, and it must replace
        // the old one still in plain-text mode.
        QVERIFY2(showsPlain(labelOf(&manager, "videoNameLbl"), QStringLiteral("<img src=x>"), &why), qPrintable(why));
    }

    void queueAndHistoryRows()
    {
        auto *task = new UploadTask;
        task->fileName = QStringLiteral("<b>x</b>.mp4");
        task->cataStr = kMarkup;
        task->fileSize = 10;
        UploadWidget row(task);
        QString why;
        // The row shows the name elided to its column.
        const QString shownName = QFontMetrics(row.font()).elidedText(task->fileName, Qt::ElideRight, 96);
        QVERIFY2(showsPlain(labelOf(&row, "fileNameLbl"), shownName, &why), qPrintable(why));
        // The tool tip keeps the full file name, even when the label shows it elided.
        QCOMPARE(shownToolTip(labelOf(&row, "fileNameLbl")->toolTip()), task->fileName);
        QCOMPARE(shownToolTip(labelOf(&row, "cataLbl")->toolTip()), kMarkup);

        HistoryEntry entry;
        entry.filename = QStringLiteral("<img src=x>.mp4");
        entry.path = QStringLiteral("/tmp/<img src=x>.mp4");
        entry.cataname = kMarkup;
        entry.vid = QStringLiteral("<i>vid</i>");
        entry.status = QStringLiteral("<b>已完成</b>");
        HistoryWidget history;
        history.setEntry(entry);
        QVERIFY2(showsPlain(labelOf(&history, "fileNameLbl"), entry.filename, &why), qPrintable(why));
        QVERIFY2(showsPlain(labelOf(&history, "vidLbl"), entry.vid, &why), qPrintable(why));
        QVERIFY2(showsPlain(labelOf(&history, "statusLbl"), entry.status, &why), qPrintable(why));
        QCOMPARE(shownToolTip(labelOf(&history, "fileNameLbl")->toolTip()), entry.filename);
        // The path is checked only through its tool tip.
        QCOMPARE(shownToolTip(labelOf(&history, "videoPathLbl")->toolTip()), entry.path);
        QCOMPARE(shownToolTip(history.findChild<QPushButton *>(QStringLiteral("cataBtn"))->toolTip()), kMarkup);
    }

    void dialogs()
    {
        QString why;
        UpdateDialog update(nullptr, kMarkup);
        QVERIFY2(showsPlain(labelOf(&update, "contentLbl"), kMarkup, &why), qPrintable(why));

        MessageInfo message(nullptr, QStringLiteral("<b>提示</b>"), kMarkup, QStringLiteral("确定"), QString());
        QVERIFY2(showsPlain(labelOf(&message, "messageLbl"), kMarkup, &why), qPrintable(why));
        // The dialog title goes through the same plain-text rule as its message.
        QVERIFY2(showsPlain(labelOf(&message, "titleLabel"), QStringLiteral("<b>提示</b>"), &why), qPrintable(why));
    }
};

// QTEST_MAIN creates a QApplication, which the widgets built in every slot need.
QTEST_MAIN(TestPlainText)
#include "tst_plaintext.moc"
