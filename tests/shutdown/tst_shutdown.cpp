// The automatic shutdown: the countdown dialog, the order of the saves and
// the shutdown command. The command is always replaced by a harmless script
// (ZAVIX_SHUTDOWN_COMMAND); no test here may start the real one.

#include "dialoghelper.h"
#include "tests/upload/queuefixture.h"

#include "app/widgets/pagehooks.h"
#include "platform/shutdown.h"
#include "prefs/historypage.h"
#include "prefs/settingsrecord.h"
#include "prefs/shutdowndialog.h"
#include "app/shell/shutdownhost.h"
#include "upload/uploadrecord.h"
#include "account/userdatafile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Tests the automatic shutdown: the countdown dialog's layout, its ticks and its three ways of
// ending, and the whole path from an upload queue that runs empty, through the dialog, to the
// saves and the command. initTestCase writes a script into a temporary folder and points the
// shutdown command variable at it. Every later test that reaches the command therefore runs that
// script, which reports its arguments and which of these state files are non-empty beside it.
// execDialog lets the dialog tests act from inside the modal exec loop. The last test relies on
// these four names matching the ones the script checks, since both use the same folder.
const char *const kStateFiles[] = {"uploadInfo.json", "historyInfo.json", "settingsInfo.json",
                                   "netparamsInfo.json"};

// Runs the dialog with exec() while `drive` acts on it from the event loop.
int execDialog(shutDownDialog *dialog, std::function<void(shutDownDialog *)> drive)
{
    // The dialog deletes itself on close, so the pointer is guarded; if the dialog were gone when
    // the timer fires, drive would get a dangling pointer.
    QPointer<shutDownDialog> guarded = dialog;
    // A zero-delay single shot runs only once exec() has entered its own event loop, so drive acts
    // on a shown, running dialog. The dialog as context also drops the call if the dialog is
    // destroyed first.
    QTimer::singleShot(0, dialog, [guarded, drive]() {
        if (guarded)
            drive(guarded.data());
    });
    // Blocks until drive or the countdown ends the dialog, then returns Accepted or Rejected as an
    // int.
    return dialog->exec();
}

} // namespace

class TestShutDown final : public QObject
{
    Q_OBJECT

private:
    // Holds the script and its report for the whole test case, so the variable set in initTestCase
    // keeps pointing at an existing file.
    QTemporaryDir m_scriptDir;
    QString m_script;

    // The script writes this file when it runs; its existence is the sign that the command
    // started.
    QString calledFile() const { return m_scriptDir.filePath("shutdown-called"); }

private slots:
    void initTestCase()
    {
        // A stand-in for the system command: it records its arguments and
        // which state files exist next to it at the moment it starts.
        QVERIFY(m_scriptDir.isValid());
#ifdef FAKE_SHUTDOWN_PATH
        // Windows: the stand-in is a program of its own, copied here.
        m_script = QDir::toNativeSeparators(m_scriptDir.filePath("fake-shutdown.exe"));
        // The copy must succeed so that the report lands in this folder, beside the state files.
        QVERIFY(QFile::copy(QStringLiteral(FAKE_SHUTDOWN_PATH), m_script));
#else
        m_script = m_scriptDir.filePath("fake-shutdown.sh");
        QFile script(m_script);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The report goes to a .tmp file and is then renamed, so a poll for shutdown-called never
        // sees a half-written report; [ -s ] counts a state file only if it exists and is not
        // empty.
        script.write("#!/bin/sh\n"
                     "d=\"$(dirname \"$0\")\"\n"
                     "{ echo \"args: $*\"\n"
                     "  for f in uploadInfo.json historyInfo.json settingsInfo.json netparamsInfo.json; do\n"
                     "    [ -s \"$d/$f\" ] && echo \"have $f\"\n"
                     "  done; } > \"$d/shutdown-called.tmp\" && mv \"$d/shutdown-called.tmp\" \"$d/shutdown-called\"\n");
        script.close();
        // Owner-only execute permission is enough for the test process to start the script.
        QVERIFY(QFile::setPermissions(m_script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
#endif
        // Set before any test runs, so from here on effectiveShutdownCommand names the script as
        // its program; the comparison proves that the override took effect.
        qputenv(platform::kShutdownCommandVariable, m_script.toLocal8Bit());
        QCOMPARE(platform::effectiveShutdownCommand().program, m_script);
    }

    void commandOfThePlatform()
    {
        // shutdownCommand gives the platform's own command, which this test only inspects and
        // never runs.
        const platform::ShutdownCommand system = platform::shutdownCommand();
#ifdef Q_OS_WIN
        QCOMPARE(system.program, QStringLiteral("shutdown.exe"));
        QCOMPARE(system.arguments, (QStringList{"-s", "-t", "1"}));
#else
        QCOMPARE(system.program, QStringLiteral("systemctl"));
        QCOMPARE(system.arguments, QStringList{"poweroff"});
#endif
        // The replacement keeps the arguments.
        QCOMPARE(platform::effectiveShutdownCommand().arguments, system.arguments);
    }

    void dialogLayout()
    {
        QWidget parent;
        QPointer<shutDownDialog> dialog = new shutDownDialog(&parent);
        QCOMPARE(dialog->objectName(), QStringLiteral("shutDownDialog"));
        QCOMPARE(dialog->size(), QSize(340, 240));
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
        // The countdown already runs after construction, before exec, at one tick per second
        // starting from 60.
        QVERIFY(dialog->countdownTimer()->isActive());
        QCOMPARE(dialog->countdownTimer()->interval(), 1000);
        QCOMPARE(dialog->countdown(), 60);
        QCOMPARE(dialog->messageText(),
                 QStringLiteral("所有任务传输完成，即将自动关机\n如不取消将在( 60 )秒后关机"));
        QCOMPARE(dialog->findChild<QPushButton *>("addBtn")->text(), QStringLiteral("立即关机"));
        QCOMPARE(dialog->findChild<QPushButton *>("cancelBtn")->text(), QStringLiteral("取消"));
        QVERIFY(dialog->findChild<QFrame *>("shutDownFrame"));
        QCOMPARE(dialog->findChild<QLabel *>("titleLabel")->text(), QStringLiteral("提示"));
        delete dialog.data();
    }

    void countdownAcceptsByItself()
    {
        // No parent, so only WA_DeleteOnClose frees the dialog; the QPointer checks that at the
        // end.
        QPointer<shutDownDialog> dialog = new shutDownDialog;
        QStringList seen;
        const int result = execDialog(dialog, [&seen](shutDownDialog *d) {
            // One tick per second of the countdown, driven here instead of waited for.
            for (int i = 0; i < 60 && d->isVisible(); ++i) {
                // Each direct call counts one second: it lowers the count by one and rewrites the
                // message. The loop stops early if the dialog hides itself.
                d->timeoutSlot();
                seen.append(d->messageText());
            }
        });
        QCOMPARE(result, int(QDialog::Accepted));
        // Sixty ticks take the count from 60 to 0: the first shows 59, the thirtieth (index 29)
        // shows 30, the sixtieth shows 0, and at 0 the dialog accepts by itself.
        QCOMPARE(seen.size(), 60);
        QVERIFY(seen.first().contains("( 59 )"));
        QVERIFY(seen.at(29).contains("( 30 )"));
        QVERIFY(seen.last().contains("( 0 )"));
        // The deletion after close needs the event loop to run, hence the retrying check.
        QTRY_VERIFY(dialog.isNull()); // deleted when it closed
    }

    void buttonsAndClosing_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("result");
        // Each row names the child button to click, or close for closing the window, with the
        // result exec must return; only the shut-down-now button accepts.
        QTest::newRow("shut down now") << "addBtn" << int(QDialog::Accepted);
        QTest::newRow("cancel") << "cancelBtn" << int(QDialog::Rejected);
        QTest::newRow("closed") << "close" << int(QDialog::Rejected);
    }
    void buttonsAndClosing()
    {
        QFETCH(QString, action);
        QFETCH(int, result);
        QPointer<shutDownDialog> dialog = new shutDownDialog;
        bool timerStopped = false;
        const int answer = execDialog(dialog, [&](shutDownDialog *d) {
            // One tick first, so the dialog is in the middle of its countdown when it is ended.
            d->timeoutSlot(); // some seconds went by
            QTimer *timer = d->countdownTimer();
            // With the timer as context, the lambda records the timer's state at the moment the
            // dialog finishes, before the dialog's self-deletion removes the timer.
            QObject::connect(d, &QDialog::finished, timer, [&timerStopped, timer]() {
                timerStopped = !timer->isActive();
            });
            if (action == QLatin1String("close"))
                d->close();
            else
                d->findChild<QPushButton *>(action)->click();
        });
        QCOMPARE(answer, result);
        // Every way of ending the dialog must have stopped the countdown.
        QVERIFY(timerStopped);
        QTRY_VERIFY(dialog.isNull());
    }

    // The four files are written, in their order, before the command starts.
    void acceptedShutDownSavesThenStartsTheCommand()
    {
        // Report and state files from an earlier run are removed, so the checks below see only
        // files written by this run.
        QFile::remove(calledFile());
        for (const char *name : kStateFiles)
            QFile::remove(m_scriptDir.filePath(QLatin1String(name)));

        QueueFixture f(OssChannel, 1);
        // The records keeper, the history page and the hooks below all write into the script's
        // folder, so the files they save are the ones the script finds beside itself.
        UploadRecordKeeper records(f.queue(), m_scriptDir.filePath("uploadInfo.json"));
        // The queue calls this saver whenever its records are to be kept, here writing
        // uploadInfo.json.
        f.queue()->setRecordSaver([&records]() { records.saveUploadData(); });
        HistoryPage history;
        history.setHistoryPath(m_scriptDir.filePath("historyInfo.json"));

        QStringList order;
        ShellHooks hooks;
        // Each hook logs its name before it saves, so the order of the four saves can be compared
        // afterwards.
        hooks.saveUploadRecordsAndClear = [&]() {
            order << "uploads";
            f.queue()->tearDownQueue();
        };
        hooks.saveHistory = [&]() {
            order << "history";
            history.saveHistoryData();
        };
        hooks.saveSettings = [&]() {
            order << "settings";
            saveSettingsFile(m_scriptDir.filePath("settingsInfo.json"), SettingsRecord());
        };
        hooks.saveNetParams = [&]() {
            order << "net";
            userdata::writeFile(m_scriptDir.filePath("netparamsInfo.json"),
                                QJsonDocument(QJsonObject{{"speed", "1"}}));
        };
        // Every finished task goes into the history; the three files added below give the three
        // rows counted at the end.
        f.queue()->setFinishedHandler([&history](const UploadTask &task, const QString &) {
            history.addHistoryEntry(task, false);
        });

        // The default steps are kept, but ask is wrapped to count how often the dialog is
        // requested, while the real dialog still runs.
        AutoShutDown steps = defaultAutoShutDown();
        int asked = 0;
        auto realAsk = steps.ask;
        steps.ask = [&asked, realAsk](QWidget *parent) {
            ++asked;
            return realAsk(parent);
        };
        // From here on, the queue running empty starts the automatic shutdown path with these
        // hooks and steps.
        installAutoShutDown(f.queue(), f.page.get(), hooks, steps);

        // The setting off: the list runs empty without a dialog.
        QVERIFY(f.add(f.makeFiles(1, "off")));
        // Completing the only transfer empties the queue.
        f.ossOf(0)->finish(true, 0);
        QTRY_COMPARE(f.queue()->rowCount(), 0);
        QCOMPARE(asked, 0);

        // Cancelled: nothing more happens; the next empty list asks again.
        f.queue()->setAutoShutDown(true);
        // The answerer clicks the named button as soon as a dialog with that object name shows, so
        // the modal dialog does not hold the test.
        DialogAnswerer answers;
        answers.clickWhenShown("cancelBtn", "shutDownDialog");
        QVERIFY(f.add(f.makeFiles(1, "first")));
        f.ossOf(0)->finish(true, 0);
        QTRY_COMPARE(asked, 1);
        QTRY_COMPARE(answers.answeredCount(), 1);
        // A rejected dialog runs no save and never starts the command.
        QVERIFY(order.isEmpty());
        QVERIFY(!QFile::exists(calledFile()));

        // This time the dialog is accepted, after which the saves run and the command starts.
        answers.clickWhenShown("addBtn", "shutDownDialog");
        QVERIFY(f.add(f.makeFiles(1, "second")));
        f.ossOf(0)->finish(true, 0);
        QTRY_COMPARE(answers.answeredCount(), 2);
        // The saves run in a fixed order: upload records with the queue torn down, history,
        // settings, then network parameters.
        QCOMPARE(order, (QStringList{"uploads", "history", "settings", "net"}));
        // The command is started apart from the test, so its report is polled for up to ten
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(calledFile()), 10000);
        QFile called(calledFile());
        QVERIFY(called.open(QIODevice::ReadOnly));
        const QString report = QString::fromUtf8(called.readAll());
        // The script received the arguments of the platform's own command.
        QVERIFY2(report.startsWith(QStringLiteral("args: ")
                                   + platform::shutdownCommand().arguments.join(' ')),
                 qPrintable(report));
        // Each state file was already non-empty when the script started, so every save had
        // finished before the command began.
        for (const char *name : kStateFiles)
            QVERIFY2(report.contains(QStringLiteral("have ") + QLatin1String(name)), qPrintable(report));
        QCOMPARE(history.rowCount(), 3);
        // Tearing the queue down left an empty upload list, so the records file holds an empty
        // array.
        QCOMPARE(userdata::readFile(m_scriptDir.filePath("uploadInfo.json")).document.array().size(), 0);
    }
};

QTEST_MAIN(TestShutDown)
#include "tst_shutdown.moc"
