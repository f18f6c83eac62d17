/*
 * Checks the platform layer's per-user folders, folder creation, executable marking and restart
 * flag, and on Windows also the single-instance claim. Windows and XDG systems get separate test
 * bodies. On XDG systems the data rows set or unset XDG_CONFIG_HOME and XDG_DATA_HOME before each
 * call, and the expected paths follow from those variables. On both sides the tests expect the
 * crash folder to lie under appDataFolder(), so the crash checks depend on the same variables.
 */
#include "platform/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestPlatform final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void appDataFolder_data();
    void appDataFolder();
    void crashFolderIsMadeWithParents();
    void stateFolder_data();
    void stateFolder();
    void makeExecutable();
#ifdef Q_OS_WIN
    void singleInstanceClaim();
#endif
    void restartFlag();
};

// QtTest calls this after every test function and data row, so a variable set by one row cannot
// change the paths expected by the next.
void TestPlatform::cleanup()
{
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
}

#ifdef Q_OS_WIN
// CSIDL_APPDATA: the roaming application-data folder of the user, which the
// system also names in %APPDATA%.
void TestPlatform::appDataFolder_data() {}

void TestPlatform::appDataFolder()
{
    const QString folder = platform::appDataFolder();
    QVERIFY(!folder.isEmpty());
    QVERIFY(QDir::isAbsolutePath(folder));
    QVERIFY(QDir(folder).exists());
    // The folder must already use backslashes, so converting it to native separators changes
    // nothing.
    QCOMPARE(folder, QDir::toNativeSeparators(folder));
    // Case and separator style are ignored on both sides, so C:\Users\a\AppData\Roaming and
    // c:/users/a/appdata/roaming compare equal after cleanPath and toLower.
    QCOMPARE(QDir::cleanPath(folder).toLower(), QDir::cleanPath(qEnvironmentVariable("APPDATA")).toLower());
    QCOMPARE(platform::crashFolder(), folder + "\\zavix-winupload\\crashes");
}

// Left empty because on Windows the state folder does not depend on any environment variable.
void TestPlatform::stateFolder_data() {}

// The program keeps its folders next to its executable.
void TestPlatform::stateFolder()
{
    QCOMPARE(platform::stateFolder(), QCoreApplication::applicationDirPath());
}

void TestPlatform::crashFolderIsMadeWithParents()
{
    const QString folder = platform::crashFolder();
    QVERIFY(platform::makeFolderPath(folder));
    QVERIFY(QDir(folder).exists());
    QVERIFY(platform::makeFolderPath(folder)); // already there
    // An empty path is refused rather than taken as the current folder.
    QVERIFY(!platform::makeFolderPath(QString()));
}

void TestPlatform::makeExecutable()
{
    // Nothing to mark on Windows: true for a file that is there.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.exe"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(platform::makeExecutable(path));
    // A missing file gives false and is not created.
    QVERIFY(!platform::makeExecutable(dir.filePath(QStringLiteral("missing.exe"))));
}

// One process claims the named mutex; a second claim, here or in another
// process, is refused until the holder ends (tst_startup runs the programs).
void TestPlatform::singleInstanceClaim()
{
    // The first claim in this process succeeds, and later calls in the same process are refused.
    QVERIFY(platform::checkSingleInstance());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!platform::checkSingleInstance());
    // With 300 as the argument, the refusal comes only after waiting, so at least 250 ms must have
    // passed; the 50 ms of slack allows for a coarse timer.
    QVERIFY(!platform::checkSingleInstance(300));
    QVERIFY(timer.elapsed() >= 250);
}
#else
void TestPlatform::appDataFolder_data()
{
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("expected");
    // A trailing slash is dropped: /srv/conf/ gives /srv/conf.
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/srv/conf/") << "/srv/conf";
    QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.config";
    // A relative value counts as unset, as the XDG base directory rules require absolute paths.
    QTest::newRow("relative is ignored") << QByteArray("conf") << QDir::homePath() + "/.config";
}

void TestPlatform::appDataFolder()
{
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    // An empty row value means the variable is unset, not set to an empty string.
    if (xdg.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdg);
    QCOMPARE(platform::appDataFolder(), expected);
    QCOMPARE(platform::crashFolder(), expected + "/zavix-winupload/crashes");
}

void TestPlatform::stateFolder_data()
{
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QString>("expected");
    // Unlike the config folder, the state folder adds the program's own subfolder below the data
    // home.
    QTest::newRow("XDG_DATA_HOME") << QByteArray("/srv/data/") << "/srv/data/zavix-upload-client";
    QTest::newRow("unset") << QByteArray() << QDir::homePath() + "/.local/share/zavix-upload-client";
    QTest::newRow("relative is ignored") << QByteArray("data") << QDir::homePath() + "/.local/share/zavix-upload-client";
}

void TestPlatform::stateFolder()
{
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    if (xdg.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", xdg);
    QCOMPARE(platform::stateFolder(), expected);
}

void TestPlatform::crashFolderIsMadeWithParents()
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    const QString folder = platform::crashFolder();
    // The temporary folder starts empty, so neither the crash folder nor its zavix-winupload
    // parent exists yet, and one call must make both.
    QVERIFY(!QDir(folder).exists());
    QVERIFY(platform::makeFolderPath(folder));
    QVERIFY(QDir(dir.filePath(QStringLiteral("zavix-winupload/crashes"))).exists());
    QVERIFY(platform::makeFolderPath(folder)); // already there
    QVERIFY(!platform::makeFolderPath(QString()));
}

void TestPlatform::makeExecutable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.exe"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QVERIFY(platform::makeExecutable(path));
    // Here the call must actually set the execute bit, not just report success.
    QVERIFY(QFileInfo(path).isExecutable());
    QVERIFY(!platform::makeExecutable(dir.filePath(QStringLiteral("missing"))));
}

#endif

void TestPlatform::restartFlag()
{
    QVERIFY(platform::restartArguments().contains(platform::restartedFlag()));
    QVERIFY(platform::restartedFlag().startsWith(QLatin1String("--")));
    // Only a lower bound is checked; tst_startup's restart test relies on a holder ending within
    // this wait.
    QVERIFY(platform::kRestartWaitMs >= 2000);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
