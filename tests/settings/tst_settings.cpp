/*
 * Tests the upload settings in two ways. records() feeds raw file contents to loadSettingsFile and
 * checks the defaults and how parallelTask is limited. The SettingsWidget tests load a file from a
 * temporary user data folder, read the page's combo box and check boxes, and watch the upload
 * queue of a QueueFixture follow the combo. Each widget test calls setUserDataFolder before
 * loadSettings, since the settings path comes from that folder. Changes reach the file only
 * through saveSettings.
 */
#include "../upload/queuefixture.h"

#include "prefs/settingsrecord.h"
#include "prefs/settingswidget.h"
#include "account/userdatafile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Writes the object through the same userdata::writeFile the widget reads back, so the file has
// the stored format. A failing QVERIFY here returns only from this helper: the failure is
// recorded, but the calling test goes on.
void writeSettings(const QString &path, const QJsonObject &object)
{
    QVERIFY(userdata::writeFile(path, QJsonDocument(object)));
}

} // namespace

class TestSettings final : public QObject
{
    Q_OBJECT

private slots:
    // Clears any upload channel factory still installed, so the next test starts without one.
    void cleanup() { setUploadChannelFactory(nullptr); }

    void records_data()
    {
        QTest::addColumn<QByteArray>("json"); // empty: no file
        QTest::addColumn<int>("parallel");
        QTest::addColumn<bool>("luping");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("autoShutDown");
        // Without a readable JSON object every field keeps its default: parallelTask 2, luping
        // false, autoStart true, autoShutDown false.
        QTest::newRow("no file") << QByteArray() << 2 << false << true << false;
        QTest::newRow("not json") << QByteArray("{oops") << 2 << false << true << false;
        QTest::newRow("array root") << QByteArray("[1]") << 2 << false << true << false;
        // Once the file holds an object, an absent boolean reads as false rather than its default,
        // so autoStart drops from true to false here while parallelTask 3 is kept as given.
        QTest::newRow("missing autoStart") << QByteArray(R"({"luping":true,"parallelTask":3})") << 3 << true << false << false;
        QTest::newRow("all set") << QByteArray(R"({"autoStart":true,"luping":false,"autoShutDown":true,"parallelTask":5})")
                                 << 5 << false << true << true;
        // parallelTask always ends up between 1 and 5: 0 falls back to 2, 9 is cut to 5 and -3
        // becomes 1.
        QTest::newRow("zero") << QByteArray(R"({"parallelTask":0})") << 2 << false << false << false;
        QTest::newRow("too many") << QByteArray(R"({"parallelTask":9})") << 5 << false << false << false;
        QTest::newRow("negative") << QByteArray(R"({"parallelTask":-3})") << 1 << false << false << false;
    }
    void records()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, parallel);
        QFETCH(bool, luping);
        QFETCH(bool, autoStart);
        QFETCH(bool, autoShutDown);
        QTemporaryDir dir;
        const QString path = dir.filePath(settingsFileName());
        // An empty json value leaves no file at all, which is the case the "no file" row covers.
        if (!json.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file holds the Base64 form of the JSON, which is the form loadSettingsFile
            // reads. The "not json" row is encoded too, so it reaches the parser as broken JSON.
            file.write(json.toBase64());
        }
        const SettingsRecord r = loadSettingsFile(path);
        QCOMPARE(r.parallelTask, parallel);
        QCOMPARE(r.luping, luping);
        QCOMPARE(r.autoStart, autoStart);
        QCOMPARE(r.autoShutDown, autoShutDown);
    }

    void pageShowsAndSavesOnlyWhenAsked()
    {
        QueueFixture f(0);
        QTemporaryDir dir;
        writeSettings(dir.filePath(settingsFileName()),
                      {{"autoStart", false}, {"luping", true}, {"autoShutDown", true}, {"parallelTask", 5}});
        SettingsWidget settings(nullptr, f.page.get());
        settings.setUserDataFolder(dir.path() + QLatin1Char('/'));
        settings.loadSettings();
        auto *combo = settings.findChild<QComboBox *>(QStringLiteral("ParallelTaskNumCB"));
        // The combo lists the counts 1 to 5, so the index is parallelTask minus one: 5 gives index
        // 4, the default 2 gives index 1.
        QCOMPARE(combo->currentIndex(), 4);
        QCOMPARE(combo->count(), 5);
        QVERIFY(settings.findChild<QCheckBox *>(QStringLiteral("lupingCB"))->isChecked());
        QVERIFY(!settings.findChild<QCheckBox *>(QStringLiteral("autoStartUploadCB"))->isChecked());
        QVERIFY(settings.findChild<QCheckBox *>(QStringLiteral("autoShutDownCB"))->isChecked());
        // Loading alone pushes the count into the queue's limit; no save is needed for that.
        QCOMPARE(f.queue()->limit(), 5);
        QCOMPARE(f.page->lupingTipText(), QStringLiteral("已开启“视频课件优化处理”功能，"));

        // Toggling changes the tip at once, the file only on save.
        settings.findChild<QCheckBox *>(QStringLiteral("lupingCB"))->setChecked(false);
        QCOMPARE(f.page->lupingTipText(), QStringLiteral("未开启“视频课件优化处理”功能，"));
        // The file still holds true: toggling the check box changes only the page and the tip
        // until saveSettings runs.
        QVERIFY(loadSettingsFile(settings.settingsPath()).luping);
        // Index 2 stands for three parallel uploads, and the queue takes the new limit at once.
        combo->setCurrentIndex(2);
        QCOMPARE(f.queue()->limit(), 3);
        settings.saveSettings();
        const SettingsRecord saved = loadSettingsFile(settings.settingsPath());
        QVERIFY(!saved.luping);
        QCOMPARE(saved.parallelTask, 3);
        // Fields that were not touched survive the save as loaded: autoStart false, autoShutDown
        // true.
        QVERIFY(!saved.autoStart);
        QVERIFY(saved.autoShutDown);
    }

    void defaultsWithoutFile()
    {
        QueueFixture f(1);
        QTemporaryDir dir;
        SettingsWidget settings(nullptr, f.page.get());
        settings.setUserDataFolder(dir.path() + QLatin1Char('/'));
        settings.loadSettings();
        QCOMPARE(settings.settings().parallelTask, 2);
        QVERIFY(settings.settings().autoStart);
        QCOMPARE(settings.findChild<QComboBox *>(QStringLiteral("ParallelTaskNumCB"))->currentIndex(), 1);
        // With the default limit of 2, only two of the four added files start uploading.
        QVERIFY(f.add(f.makeFiles(4)));
        QCOMPARE(f.uploadingRows(), 2);
    }

    void raisingTheLimitStartsOneMoreUpload()
    {
        QueueFixture f(0);
        QTemporaryDir dir;
        SettingsWidget settings(nullptr, f.page.get());
        settings.setUserDataFolder(dir.path() + QLatin1Char('/'));
        settings.loadSettings();
        QVERIFY(f.add(f.makeFiles(5)));
        QCOMPARE(f.uploadingRows(), 2);
        // Moving the combo from index 1 to 2 raises the limit from 2 to 3. This starts one waiting
        // file at once and opens a third link.
        settings.findChild<QComboBox *>(QStringLiteral("ParallelTaskNumCB"))->setCurrentIndex(2);
        QCOMPARE(f.uploadingRows(), 3);
        QCOMPARE(f.queue()->currentLinks(), 3);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
