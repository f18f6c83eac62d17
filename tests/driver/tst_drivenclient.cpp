// The real program end to end, driven without a person: it logs in to a
// demo account, takes a file dropped on its upload page, uploads it to the
// account's store and ends when its window is closed. The same driver runs
// the Windows program under wine (scripts/test-windows-program.sh).

#include "demoservice.h"
#include "drivenprogram.h"
#include "seededfile.h"

#include <QImage>
#include <QtTest>

class TestDrivenClient final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { startDemoService(m_service); }
    void cleanupTestCase() { m_service.stop(); }
    void loginDropUploadAndClose_data();
    void loginDropUploadAndClose();

private:
    devsvc::DevService m_service;
};

void TestDrivenClient::loginDropUploadAndClose_data()
{
    QTest::addColumn<QString>("account");
    QTest::newRow("OSS account") << QStringLiteral("oss@zavix.test");
    QTest::newRow("WCS account") << QStringLiteral("wcs@zavix.test");
}

void TestDrivenClient::loginDropUploadAndClose()
{
    QFETCH(QString, account);
    DrivenProgram program(QStringLiteral(DRIVEN_CLIENT), QStringLiteral(DRIVER_PLUGINS));
    QVERIFY(program.isValid());
    // A name with Chinese characters and a blank, as the users' files have.
    const QString file = program.home(QStringLiteral("课程 第一讲.mp4"));
    const QByteArray md5 = writeRandomFile(file, 3 * 1024 * 1024 + 17, 15);
    QVERIFY(!md5.isEmpty());
    const QString screenshot = program.home(QStringLiteral("main-window.png"));
    program.setEnvironment(QStringLiteral("ZAVIX_DRIVER_ACCOUNT"), account);
    program.setEnvironment(QStringLiteral("ZAVIX_DRIVER_PASSWORD"), QStringLiteral("zavix123"));
    program.setEnvironment(QStringLiteral("ZAVIX_DRIVER_UPLOAD"), file);
    program.setEnvironment(QStringLiteral("ZAVIX_DRIVER_SCREENSHOT"), screenshot);

    QVERIFY(program.start(m_service.baseUrl()));
    QVERIFY2(program.waitForReport(QStringLiteral("main window"), 60000), qPrintable(program.report().join('\n')));
    QVERIFY2(program.waitForReport(QStringLiteral("file dropped accepted"), 60000),
             qPrintable(program.report().join('\n')));
    QVERIFY2(program.waitForReport(QStringLiteral("rows done"), 120000), qPrintable(program.report().join('\n')));

    // The store holds the file's bytes as a video of the account.
    bool stored = false;
    QElapsedTimer timer;
    timer.start();
    while (!stored && timer.elapsed() < 20000) {
        for (const QString &vid : m_service.videoIds(QString()))
            stored = stored || m_service.video(vid).md5 == md5;
        if (!stored)
            QTest::qWait(100);
    }
    QVERIFY2(stored, md5.constData());

    QVERIFY2(program.quit(30000), qPrintable(program.report().join('\n')));
    QCOMPARE(program.process().exitCode(), 0);
    const QStringList report = program.report();
    QVERIFY2(report.contains(QStringLiteral("screenshot ok")), qPrintable(report.join('\n')));
    const QImage image(screenshot);
    QVERIFY(!image.isNull());
    QVERIFY(image.width() > 400 && image.height() > 300);
    // The run's files are in the state folder, none beside the executable.
    QVERIFY(QDir(program.stateFolder() + QStringLiteral("/log")).exists());
    QVERIFY(QDir(program.stateFolder() + QStringLiteral("/users")).exists());
    for (const QString &name : {QStringLiteral("log"), QStringLiteral("users"), QStringLiteral("info")})
        QVERIFY2(!QFileInfo::exists(program.folder() + QLatin1Char('/') + name), qPrintable(name));
    // No message dialog came up on the way.
    for (const QString &line : report)
        QVERIFY2(!line.startsWith(QLatin1String("dialog ")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestDrivenClient)
#include "tst_drivenclient.moc"
