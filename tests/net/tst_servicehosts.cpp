// The service hosts a deployment configures: the [hosts] section of the
// configuration file, the values it refuses, the hosts of the process and
// the ZAVIX_SERVICE_URL override.

#include "net/servicehosts.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kLocal = QStringLiteral("http://127.0.0.1:18080");

QString writeIni(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("service.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(text);
    return path;
}

QStringList tableOf(const hosts::HostTable &table)
{
    return QStringList(table.base.cbegin(), table.base.cend());
}

} // namespace

class TestServiceHosts final : public QObject
{
    Q_OBJECT

private slots:
    void init() { qunsetenv("ZAVIX_SERVICE_URL"); }
    void cleanup()
    {
        qunsetenv("ZAVIX_SERVICE_URL");
        hosts::useHosts(hosts::HostTable::defaults());
    }

    void keysOfTheKinds()
    {
        QStringList keys;
        for (int i = 0; i < hosts::kKindCount; ++i)
            keys << hosts::configKey(static_cast<hosts::Kind>(i));
        QCOMPARE(keys, (QStringList{"api", "accountWeb", "upload", "player", "download", "vendorSite",
                                    "supportChat"}));
    }

    void readsTheFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected"); // api .. supportChat
        QTest::addColumn<QStringList>("refused");  // keys named in the problems

        QTest::newRow("all seven") << QByteArray("[hosts]\n"
                                                 "api=https://api.example.test\n"
                                                 "accountWeb=http://my.example.test:8081/\n"
                                                 "upload=http://127.0.0.7:9000\n"
                                                 "player=https://player.example.test/\n"
                                                 "download=HTTP://dl.example.test\n"
                                                 "vendorSite=https://www.example.test\n"
                                                 "supportChat=https://chat.example.test/kefu?id=7\n")
                                   << QStringList{"https://api.example.test", "http://my.example.test:8081",
                                                  "http://127.0.0.7:9000", "https://player.example.test",
                                                  "HTTP://dl.example.test", "https://www.example.test",
                                                  "https://chat.example.test/kefu?id=7"}
                                   << QStringList{};
        QTest::newRow("comments, blanks, missing and empty keys")
            << QByteArray("; written by the build\n# another comment\n\n[hosts]\n"
                          "  api =  http://api.example.test  \n"
                          "accountWeb=\n")
            << QStringList{"http://api.example.test", kLocal, kLocal, kLocal, kLocal, kLocal, kLocal}
            << QStringList{};
        QTest::newRow("unusable values") << QByteArray("[hosts]\n"
                                                       "api=ftp://api.example.test\n"
                                                       "accountWeb=api.example.test\n"
                                                       "upload=http://\n"
                                                       "player=javascript:alert(1)\n"
                                                       "download=http://a.example.test,http://b.example.test\n"
                                                       "vendorSite=file:///etc/passwd\n"
                                                       "supportChat=http://chat.example.test/ok\n")
                                         << QStringList{kLocal, kLocal, kLocal, kLocal, kLocal, kLocal,
                                                        "http://chat.example.test/ok"}
                                         << QStringList{"api", "accountWeb", "upload", "player", "download",
                                                        "vendorSite"};
        QTest::newRow("keys outside [hosts]") << QByteArray("api=http://api.example.test\n[other]\nupload=http://u.test\n")
                                              << QStringList{kLocal, kLocal, kLocal, kLocal, kLocal, kLocal, kLocal}
                                              << QStringList{};
    }
    void readsTheFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, refused);
        QTemporaryDir dir;
        const QString path = writeIni(dir, text);
        const hosts::ServiceConfig config = hosts::readServiceConfig(path);
        QVERIFY(config.fileFound);
        QCOMPARE(tableOf(config.hosts), expected);
        QCOMPARE(config.problems.size(), refused.size());
        for (int i = 0; i < refused.size(); ++i) {
            QVERIFY2(config.problems.at(i).contains(QStringLiteral(": %1 = ").arg(refused.at(i))),
                     qPrintable(config.problems.at(i)));
            QVERIFY(config.problems.at(i).contains(QStringLiteral("is not an http or https URL")));
        }
    }

    void missingFileKeepsTheLocalDefaults()
    {
        QTemporaryDir dir;
        const hosts::ServiceConfig config = hosts::readServiceConfig(dir.filePath(QStringLiteral("service.ini")));
        QVERIFY(!config.fileFound);
        QVERIFY(config.problems.isEmpty());
        QCOMPARE(tableOf(config.hosts), QVector<QString>(hosts::kKindCount, kLocal).toList());
    }

    void problemsShowNoPassword()
    {
        QTemporaryDir dir;
        const hosts::ServiceConfig config =
            hosts::readServiceConfig(writeIni(dir, "[hosts]\napi=ftp://deploy:s3cret@api.example.test\n"));
        QCOMPARE(config.problems.size(), 1);
        QVERIFY2(!config.problems.first().contains(QStringLiteral("s3cret")), qPrintable(config.problems.first()));
    }

    void processHostsAndTheOverride()
    {
        hosts::HostTable table;
        table.base = {QStringLiteral("https://api.example.test"), QStringLiteral("http://my.example.test"),
                      QStringLiteral("http://up.example.test:9000"), QStringLiteral("https://player.example.test"),
                      QStringLiteral("http://dl.example.test"), QStringLiteral("https://www.example.test"),
                      QStringLiteral("https://chat.example.test/kefu")};
        hosts::useHosts(table);
        QCOMPARE((QStringList{hosts::apiHost(), hosts::accountWebHost(), hosts::uploadHost(), hosts::playerHost(),
                              hosts::downloadHost(), hosts::vendorSite(), hosts::supportChat()}),
                 tableOf(table));
        // The bookkeeping sign's prefix: the upload host's bare name with its port.
        QCOMPARE(hosts::uploadHostName(), QStringLiteral("up.example.test:9000"));

        qputenv("ZAVIX_SERVICE_URL", "http://127.0.0.1:4711/");
        for (int i = 0; i < hosts::kKindCount; ++i)
            QCOMPARE(hosts::host(static_cast<hosts::Kind>(i)), QStringLiteral("http://127.0.0.1:4711"));
        QCOMPARE(hosts::uploadHostName(), QStringLiteral("127.0.0.1:4711"));
    }
};

QTEST_APPLESS_MAIN(TestServiceHosts)
#include "tst_servicehosts.moc"
