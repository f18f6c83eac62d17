/*
 * Runs copies of a probe program as separate processes and checks what they logged, printed and
 * returned during startup. Each ProbeCopy gives one run its own folder and data home. start()
 * builds the child's environment from the system one, adding the offscreen platform, a per-test
 * runtime folder for the single-instance claim, and the probe mode and hold time, then applying
 * m_env last. The tests cover the order of logged steps, exit codes, where the log goes,
 * state-folder notes and fallback, single-instance refusal and restart, translated Qt texts and
 * service hosts read from service.ini. Some checks call loadStyleSheet, prepareStateFolder and
 * stateFolderNotes directly in this process.
 */
#include "app/startup.h"
#include "platform/platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef STARTUP_PROBE_PATH
#error "STARTUP_PROBE_PATH must name the probe program"
#endif

namespace {

// One copy of the probe program in a folder of its own, with a data home of
// its own, so that its state folder (next to the executable on Windows, under
// the data home elsewhere) belongs to this test alone.
class ProbeCopy final
{
public:
    // The probe is copied instead of run in place, so the state folder next to the executable on
    // Windows belongs to one test; a failed copy is reported by isValid(), not here.
    ProbeCopy()
    {
#ifdef Q_OS_WIN
        m_exe = m_dir.filePath(QStringLiteral("startup_probe.exe"));
#else
        m_exe = m_dir.filePath(QStringLiteral("startup_probe"));
#endif
        QFile::copy(QStringLiteral(STARTUP_PROBE_PATH), m_exe);
        // Adds the owner's execute bit so the copy can be started whatever permissions it arrived
        // with.
        QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFileDevice::ExeOwner);
    }
    // False when the copy failed or cannot be run; tests check it before starting the probe.
    bool isValid() const { return QFileInfo(m_exe).isExecutable(); }
    QString exe() const { return m_exe; }
    QString folder() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString stateFolder() const
    {
#ifdef Q_OS_WIN
        return folder();
#else
        // Matches the path platform::stateFolder() gives when XDG_DATA_HOME is dataHome().
        return dataHome() + QStringLiteral("/zavix-upload-client");
#endif
    }
    bool hasLogFolder() const { return QDir(stateFolder() + QStringLiteral("/log")).exists(); }

    // Every line of every log file (normally one: today's).
    QStringList logLines() const
    {
        QStringList lines;
        QDir logDir(stateFolder() + QStringLiteral("/log"));
        // Lines are split only on CRLF, so the log is expected to use those line ends on every
        // platform; empty pieces are dropped.
        for (const QString &name : logDir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
            QFile f(logDir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                lines += QString::fromLocal8Bit(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        }
        return lines;
    }
    // The step names in the order they were logged.
    QStringList steps() const
    {
        QStringList names;
        for (const QString &line : logLines()) {
            // Seven is the length of "]:step ", and the step name is the first word after it, so
            // "...]:step updateCheck style true" yields updateCheck.
            const int at = line.indexOf(QLatin1String("]:step "));
            if (at >= 0)
                names << line.mid(at + 7).section(QLatin1Char(' '), 0, 0);
        }
        return names;
    }

private:
    // Non-copyable, as the temporary folder is removed when its single owner is destroyed.
    Q_DISABLE_COPY(ProbeCopy)
    QTemporaryDir m_dir;
    QString m_exe;
};

} // namespace

class TestStartup final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void styleSheetLoader_data();
    void styleSheetLoader();
    void sequenceUntilLogin_data();
    void sequenceUntilLogin();
    void fullRunOrderAndExitCode();
    void logLivesInTheStateFolder();
    void filesOfAnEarlierRunStayWhereTheyAre();
    void stateFolderNotes_data();
    void stateFolderNotes();
    void unusableStateFolderFallsBack();
    void secondInstanceEndsSilently();
    void restartedInstanceWaitsForTheOldOne();
    void crashedInstanceDoesNotBlock();
    void qtTextsInChinese();
    void hostsFromTheFileNextToTheExecutable_data();
    void hostsFromTheFileNextToTheExecutable();

private:
    // Returns at once without waiting for the process; m_processes owns the result.
    QProcess *start(const ProbeCopy &probe, const QByteArray &mode, const QStringList &args = {},
                    const QString &workDir = QString(), int holdMs = 0);
    // Gives -1 on a timeout or abnormal end, a value no test expects.
    int runToEnd(const ProbeCopy &probe, const QByteArray &mode, const QStringList &args = {},
                 const QString &workDir = QString());

    // The lines of standard output that start with `tag` and a blank, as
    // name -> texts in order.
    static QMultiMap<QString, QString> tagged(QProcess *p, const QByteArray &tag);

    // Made in init() and deleted in cleanup(), so each test function and row has its own runtime
    // folder and no claim carries over.
    QTemporaryDir *m_runtime = nullptr;
    // Every process start() made; cleanup() kills those still running and deletes them all.
    QList<QProcess *> m_processes;
    QMap<QString, QString> m_env; // for the next start; an empty value removes the variable
};

void TestStartup::init()
{
    // init() runs before each data row, so overrides from one row do not reach the next.
    m_env.clear();
    m_runtime = new QTemporaryDir;
    QVERIFY(m_runtime->isValid());
}

void TestStartup::cleanup()
{
    for (QProcess *p : m_processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            // Waits so the process is gone before its QProcess is deleted and before the runtime
            // folder holding its claim is removed.
            p->waitForFinished(5000);
        }
        delete p;
    }
    m_processes.clear();
    delete m_runtime;
    m_runtime = nullptr;
}

QProcess *TestStartup::start(const ProbeCopy &probe, const QByteArray &mode, const QStringList &args,
                             const QString &workDir, int holdMs)
{
    auto *p = new QProcess;
    // Recorded at once, so cleanup() reclaims it even when a check fails before the test ends.
    m_processes << p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The single-instance claim of these runs lives in a folder of this test.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
    // Per copy, so two copies started in one test get different state folders.
    env.insert(QStringLiteral("XDG_DATA_HOME"), probe.dataHome());
    env.insert(QStringLiteral("ZAVIX_PROBE_MODE"), QString::fromLatin1(mode));
    env.insert(QStringLiteral("ZAVIX_PROBE_HOLD_MS"), QString::number(holdMs));
    // Applied last, so a test can override or remove any variable set above, including inherited
    // ones.
    for (auto it = m_env.cbegin(); it != m_env.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    p->setProcessEnvironment(env);
    // Defaults to the temporary folder, so the probe never starts in the test's own folder.
    p->setWorkingDirectory(workDir.isEmpty() ? QDir::tempPath() : workDir);
    p->start(probe.exe(), args);
    return p;
}

int TestStartup::runToEnd(const ProbeCopy &probe, const QByteArray &mode, const QStringList &args,
                          const QString &workDir)
{
    QProcess *p = start(probe, mode, args, workDir);
    // A process that times out is left running here and killed by cleanup().
    if (!p->waitForFinished(30000) || p->exitStatus() != QProcess::NormalExit)
        return -1;
    return p->exitCode();
}

void TestStartup::styleSheetLoader_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // A missing file gives an empty string, a NUL byte ends the text, and bytes above 0x7F are
    // read one byte per character as Latin-1.
    QTest::newRow("missing") << "no-such.qss" << QString();
    QTest::newRow("cut at the first NUL") << "probe-nul.qss" << QString::fromLatin1("QWidget { color: red; }\n");
    QTest::newRow("Latin-1") << "probe-latin1.qss" << QString::fromLatin1("/* \xe9 */\n");
}

void TestStartup::styleSheetLoader()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(loadStyleSheet(name), expected);
}

// Each mode ends the run at a different point: a closed login stops after runLogin, while a found
// update or a failed check stops after updateCheck, and all three exit with 0.
void TestStartup::sequenceUntilLogin_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("login closed") << QByteArray("cancel")
                                  << QStringList{"buildLogin", "updateCheck", "runLogin"};
    QTest::newRow("update found") << QByteArray("update") << QStringList{"buildLogin", "updateCheck"};
    QTest::newRow("update check error") << QByteArray("error") << QStringList{"buildLogin", "updateCheck"};
}

void TestStartup::sequenceUntilLogin()
{
    QFETCH(QByteArray, mode);
    QFETCH(QStringList, steps);
    ProbeCopy probe;
    QVERIFY(probe.isValid());
    QCOMPARE(runToEnd(probe, mode), 0);
    QCOMPARE(probe.steps(), steps); // the SDK and the main window never come
    // The style sheet is on the application before the update check runs.
    const QStringList lines = probe.logLines();
    QVERIFY(lines.filter(QStringLiteral("step updateCheck style true")).size() == 1);
    // A closed login closes the log before the program ends.
    if (mode == "cancel")
        QVERIFY(lines.filter(QStringLiteral("probe end")).isEmpty());
}

void TestStartup::fullRunOrderAndExitCode()
{
    ProbeCopy probe;
    QVERIFY(probe.isValid());
    // The probe's login mode ends with 7, and the program must return that code unchanged.
    QCOMPARE(runToEnd(probe, "login"), 7);
    QCOMPARE(probe.steps(), (QStringList{"buildLogin", "updateCheck", "runLogin", "initializeSdk",
                                         "showMainWindow", "loadState", "shutdownSdk",
                                         "destroyMainWindow"}));
    // No "probe end" line means the log was closed before the probe would have written it.
    QVERIFY(probe.logLines().filter(QStringLiteral("probe end")).isEmpty());
}

void TestStartup::logLivesInTheStateFolder()
{
    ProbeCopy probe;
    QTemporaryDir elsewhere;
    // Started from another folder, so a log written relative to the working folder would appear
    // there and fail the next check.
    QCOMPARE(runToEnd(probe, "cancel", {}, elsewhere.path()), 0);
    QVERIFY(probe.hasLogFolder());
    QVERIFY(!QDir(elsewhere.filePath(QStringLiteral("log"))).exists());
    const QStringList lines = probe.logLines();
    // The probe logs its working folder at buildLogin, and it must be the state folder, whatever
    // folder the process was started from.
    QCOMPARE(lines.filter(QStringLiteral("step buildLogin cwd")).size(), 1);
    QVERIFY(lines.filter(QStringLiteral("step buildLogin cwd")).first().contains(probe.stateFolder()));
    // The "files are read from" note is written exactly once, with native separators.
    QCOMPARE(lines.filter(QStringLiteral("]:files are read from ")
                          + QDir::toNativeSeparators(probe.stateFolder())).size(), 1);
#ifndef Q_OS_WIN
    // An installed program's folder is not the user's to write.
    QVERIFY(!QDir(probe.folder() + QStringLiteral("/log")).exists());
    // In QFileDevice::Permissions, 0x0077 covers the group and other bits, so the state folder
    // must give nobody but the owner any access.
    QCOMPARE(QFileInfo(probe.stateFolder()).permissions() & 0x0077, QFileDevice::Permissions());
#endif
}

void TestStartup::filesOfAnEarlierRunStayWhereTheyAre()
{
#ifdef Q_OS_WIN
    QSKIP("the Windows program keeps its files next to the executable");
#endif
    // Leaves an info file and a users/0123 folder next to the executable, then checks that they
    // are only reported and never moved.
    ProbeCopy probe;
    const QByteArray remembered = "earlier run\n";
    {
        QFile info(probe.folder() + QStringLiteral("/info"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write(remembered);
    }
    QVERIFY(QDir(probe.folder()).mkpath(QStringLiteral("users/0123")));
    QCOMPARE(runToEnd(probe, "cancel"), 0);
    const QStringList notes = probe.logLines().filter(QStringLiteral("files of an earlier run in "));
    QCOMPARE(notes.size(), 1);
    // The note names what it found, with a slash marking the folder: "info, users/".
    QVERIFY2(notes.first().contains(probe.folder() + QStringLiteral(" (info, users/) stay there")),
             qPrintable(notes.first()));
    // Nothing is moved or copied.
    QFile info(probe.folder() + QStringLiteral("/info"));
    QVERIFY(info.open(QIODevice::ReadOnly));
    QCOMPARE(info.readAll(), remembered);
    QVERIFY(QDir(probe.folder() + QStringLiteral("/users/0123")).exists());
    QVERIFY(!QFile::exists(probe.stateFolder() + QStringLiteral("/info")));
    QVERIFY(!QFile::exists(probe.stateFolder() + QStringLiteral("/users")));
}

void TestStartup::stateFolderNotes_data()
{
    QTest::addColumn<QStringList>("programFiles"); // names in the program's folder; a trailing '/' makes a folder
    QTest::addColumn<bool>("sameFolder");          // the state folder is the program's folder
    QTest::addColumn<QString>("left");             // the list in the second note; empty: no second note
    QTest::newRow("fresh") << QStringList() << false << QString();
    // Files the program ships with are not leftovers, so there is no second note.
    QTest::newRow("program files only") << QStringList{"version.ini", "service.ini", "lib/"} << false << QString();
    QTest::newRow("earlier run") << QStringList{"info", "users/", "log/"} << false
                                 << QStringLiteral("info, users/, log/");
    QTest::newRow("log only") << QStringList{"log/"} << false << QStringLiteral("log/");
    // Only a regular file named info counts; a folder with that name does not.
    QTest::newRow("a folder named info is no users file") << QStringList{"info/"} << false << QString();
    // When the state folder is the program's folder nothing is left behind, so there is no second
    // note even with the same files.
    QTest::newRow("the same folder") << QStringList{"info", "users/", "log/"} << true << QString();
}

void TestStartup::stateFolderNotes()
{
    QFETCH(QStringList, programFiles);
    QFETCH(bool, sameFolder);
    QFETCH(QString, left);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("bin"));
    const QString wanted = sameFolder ? program : dir.filePath(QStringLiteral("data/zavix-upload-client"));
    QVERIFY(QDir().mkpath(program));
    for (const QString &name : programFiles) {
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(program).mkpath(name));
        } else {
            QFile f(program + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    // Called in this process with explicit paths, so no probe run or environment is needed.
    const StateFolder state = prepareStateFolder(wanted, program);
    QVERIFY(!state.fellBack);
    QCOMPARE(state.path, wanted);
    QVERIFY(QDir(wanted).exists());
    // The first note names the chosen folder with native separators.
    QStringList expected{QStringLiteral("files are read from ") + QDir::toNativeSeparators(wanted)};
    if (!left.isEmpty())
        expected << QStringLiteral("files of an earlier run in %1 (%2) stay there and are not read")
                        .arg(QDir::toNativeSeparators(program), left);
    QCOMPARE(::stateFolderNotes(state, wanted, program), expected);
}

void TestStartup::unusableStateFolderFallsBack()
{
    QTemporaryDir dir;
    // A file where the data home's folder should be: the folder cannot be made.
    QFile blocker(dir.filePath(QStringLiteral("data")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString wanted = dir.filePath(QStringLiteral("data/zavix-upload-client"));
    // The second argument is the folder used when the wanted one cannot be made.
    const StateFolder state = prepareStateFolder(wanted, dir.path());
    QVERIFY(state.fellBack);
    QCOMPARE(state.path, dir.path());
    const QStringList notes = ::stateFolderNotes(state, wanted, dir.path());
    // A fallback gives a single note naming both folders, instead of the two notes of the normal
    // path.
    QCOMPARE(notes, QStringList{QStringLiteral("state folder %1 cannot be created; files are read from %2")
                                    .arg(QDir::toNativeSeparators(wanted), QDir::toNativeSeparators(dir.path()))});
    // An empty wanted path also falls back.
    QCOMPARE(prepareStateFolder(QString(), dir.path()).fellBack, true);
}

void TestStartup::secondInstanceEndsSilently()
{
    ProbeCopy first, second;
    // The holder keeps its claim for up to 20000 ms; reading its "holding" line shows the claim is
    // taken before the second run starts.
    QProcess *holder = start(first, "hold", {}, QString(), 20000);
    QVERIFY(holder->waitForReadyRead(10000));
    QCOMPARE(holder->readAll().trimmed(), QByteArray("holding"));

    QElapsedTimer timer;
    timer.start();
    // A refused instance ends with 0 well within 10 s instead of waiting for the holder.
    QCOMPARE(runToEnd(second, "login"), 0);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(!second.hasLogFolder(), "a refused instance writes no log");
    // The holder keeps its claim: a third one is refused as well.
    ProbeCopy third;
    // In hold mode the refusal shows as exit code 3.
    QCOMPARE(runToEnd(third, "hold"), 3);
}

void TestStartup::restartedInstanceWaitsForTheOldOne()
{
    ProbeCopy old, fresh;
    // The old instance holds for 1500 ms, less than the restart wait tst_platform requires (at
    // least 2000 ms), so the fresh one gets the claim within its wait.
    QProcess *holder = start(old, "hold", {}, QString(), 1500);
    QVERIFY(holder->waitForReadyRead(10000));
    // Started with the restart flag while the old instance still runs: it
    // waits for the claim instead of giving up.
    QCOMPARE(runToEnd(fresh, "cancel", platform::restartArguments()), 0);
    // By the time the fresh run has ended, the old one has ended or does so within 100 ms.
    QVERIFY(holder->state() == QProcess::NotRunning || holder->waitForFinished(100));
    QCOMPARE(fresh.steps(), (QStringList{"buildLogin", "updateCheck", "runLogin"}));
}

void TestStartup::crashedInstanceDoesNotBlock()
{
    ProbeCopy crashed, next;
    QProcess *holder = start(crashed, "hold", {}, QString(), 60000);
    QVERIFY(holder->waitForReadyRead(10000));
    holder->kill(); // SIGKILL: nothing of the process's own clean-up runs
    QVERIFY(holder->waitForFinished(5000));
    // A killed holder's claim must not survive it: the next run gets the claim and reaches
    // runLogin.
    QCOMPARE(runToEnd(next, "cancel"), 0);
    QCOMPARE(next.steps(), (QStringList{"buildLogin", "updateCheck", "runLogin"}));
}

QMultiMap<QString, QString> TestStartup::tagged(QProcess *p, const QByteArray &tag)
{
    QMultiMap<QString, QString> found;
    const QList<QByteArray> lines = p->readAllStandardOutput().split('\n');
    // QMultiMap::values() lists the most recently inserted value first, so inserting from the last
    // line back makes values() follow printed order, as the seven menu entries need, and value()
    // gives the first printed line.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!line->startsWith(tag + ' '))
            continue;
        // The probe's standard output is a text stream: "\r\n" on Windows.
        const QByteArray body = line->endsWith('\r') ? line->chopped(1) : *line;
        const QString text = QString::fromUtf8(body.mid(tag.size() + 1));
        found.insert(text.section(QLatin1Char(' '), 0, 0), text.section(QLatin1Char(' '), 1));
    }
    return found;
}

void TestStartup::qtTextsInChinese()
{
    ProbeCopy probe;
    QVERIFY(probe.isValid());
    // Started directly rather than through runToEnd, because its standard output is read
    // afterwards.
    QProcess *p = start(probe, "qttexts");
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitCode(), 0);
    const QMultiMap<QString, QString> texts = tagged(p, "qttext");
    // The meta catalog loads (the catalogs it names are shipped with it).
    QCOMPARE(texts.value(QStringLiteral("metaCatalogLoads")), QStringLiteral("yes"));
    // Qt's Chinese catalog: "Look in:", "File &name:", "Files of type:",
    // "&Open" (QFileDialog), "Cancel" (QPlatformTheme).
    QCOMPARE(texts.value(QStringLiteral("lookIn")), QStringLiteral("查找范围："));
    QCOMPARE(texts.value(QStringLiteral("fileName")), QStringLiteral("文件名称(&N)："));
    QCOMPARE(texts.value(QStringLiteral("fileType")), QStringLiteral("文件类型："));
    QCOMPARE(texts.value(QStringLiteral("accept")), QStringLiteral("打开(&O)"));
    QCOMPARE(texts.value(QStringLiteral("reject")), QStringLiteral("取消"));
    // A line edit's context menu: "&Undo", "&Redo", "Cu&t", "&Copy",
    // "&Paste", "Delete", "Select All" (QLineEdit).
    QCOMPARE(texts.values(QStringLiteral("menu")),
             (QStringList{QStringLiteral("撤消(&U)"), QStringLiteral("重做(&R)"), QStringLiteral("剪切(&T)"),
                          QStringLiteral("复制(&C)"), QStringLiteral("粘贴(&P)"), QStringLiteral("删除"),
                          QStringLiteral("全选")}));
}

void TestStartup::hostsFromTheFileNextToTheExecutable_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<QString>("env");     // ZAVIX_SERVICE_URL, empty: unset
    QTest::addColumn<QStringList>("expected"); // api .. supportChat, then the upload host's name
    QTest::addColumn<QString>("logged");  // a text the log must hold, empty: no host problem logged

    // The local service address used for any host that neither the file nor ZAVIX_SERVICE_URL
    // supplies.
    const QString local = QStringLiteral("http://127.0.0.1:18080");
    const QByteArray file = "; hosts of this deployment\n"
                            "[hosts]\n"
                            "api=https://api.example.test/\n"
                            "accountWeb=http://my.example.test:8081\n"
                            "upload = http://up.example.test:9000 \n"
                            "player=https://player.example.test\n"
                            "download=http://dl.example.test//\n"
                            "vendorSite=ftp://www.example.test\n"
                            "supportChat=https://chat.example.test/kefu?id=7\n";
    // With no file, every host is the local address, and the upload host name is its host and
    // port.
    QTest::newRow("no file") << QByteArray() << QString()
                             << QStringList{local, local, local, local, local, local, local,
                                            QStringLiteral("127.0.0.1:18080")}
                             << QString();
    // From the file, trailing slashes are trimmed (// included), spaces around key and value are
    // ignored and the query is kept; the ftp vendorSite falls back to the local address and logs
    // one problem.
    QTest::newRow("file") << file << QString()
                          << QStringList{QStringLiteral("https://api.example.test"),
                                         QStringLiteral("http://my.example.test:8081"),
                                         QStringLiteral("http://up.example.test:9000"),
                                         QStringLiteral("https://player.example.test"),
                                         QStringLiteral("http://dl.example.test"), local,
                                         QStringLiteral("https://chat.example.test/kefu?id=7"),
                                         QStringLiteral("up.example.test:9000")}
                          << QStringLiteral("vendorSite = \"ftp://www.example.test\" is not an http or https URL");
    const QString env = QStringLiteral("http://127.0.0.1:4711");
    // ZAVIX_SERVICE_URL overrides every host in the file, yet the file's ftp vendorSite is still
    // logged.
    QTest::newRow("file and ZAVIX_SERVICE_URL") << file << env
                                                << QStringList{env, env, env, env, env, env, env,
                                                               QStringLiteral("127.0.0.1:4711")}
                                                << QStringLiteral("vendorSite");
}

void TestStartup::hostsFromTheFileNextToTheExecutable()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, env);
    QFETCH(QStringList, expected);
    QFETCH(QString, logged);
    ProbeCopy probe;
    QVERIFY(probe.isValid());
    // An empty row value means no service.ini is written at all.
    if (!file.isEmpty()) {
        QFile ini(QDir(probe.folder()).filePath(QStringLiteral("service.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(file);
    }
    // An empty value makes start() remove the variable, so rows without it cannot inherit one from
    // the system environment.
    m_env.insert(QStringLiteral("ZAVIX_SERVICE_URL"), env);
    // Started from another folder: the file next to the executable counts.
    QTemporaryDir elsewhere;
    // A decoy in the working folder with another api host; the expected values show that it is not
    // read.
    QFile decoy(elsewhere.filePath(QStringLiteral("service.ini")));
    QVERIFY(decoy.open(QIODevice::WriteOnly));
    decoy.write("[hosts]\napi=http://127.0.0.2:1\n");
    decoy.close();
    QProcess *p = start(probe, "hosts", {}, elsewhere.path());
    QVERIFY(p->waitForFinished(30000));
    QCOMPARE(p->exitCode(), 0);
    const QMultiMap<QString, QString> found = tagged(p, "host");
    const QStringList keys{"api", "accountWeb", "upload", "player", "download", "vendorSite", "supportChat",
                           "uploadHostName"};
    QStringList values;
    // A host that was never printed gives an empty string here and fails the comparison.
    for (const QString &key : keys)
        values << found.value(key);
    QCOMPARE(values, expected);
    // Keeps only the host lines that report a URL that is not http or https.
    const QStringList problems = probe.logLines().filter(QStringLiteral("service hosts:"))
                                     .filter(QStringLiteral("is not an http or https URL"));
    if (logged.isEmpty()) {
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    } else {
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().contains(logged), qPrintable(problems.first()));
    }
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
