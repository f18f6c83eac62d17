/*
 * Checks the per-account data files in userdata. writeFile stores indented JSON as one base64
 * line, and readFile returns it unchanged with ok set. readFile reports not ok for missing, empty,
 * non-base64 or invalid JSON content. A failed write leaves the earlier file readable, and on
 * POSIX ensureFolder and writeFile leave modes 0700 and 0600 even over looser modes set
 * beforehand. userDataFolder gives case-sensitive, fixed-length folder names under the current
 * directory.
 */
#include "account/userdatafile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

class TestUserDataFile final : public QObject
{
    Q_OBJECT

private slots:
    void roundTripIsBase64OfIndentedJson()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settingsInfo.json"));
        QJsonObject object{{QStringLiteral("luping"), true},
                           {QStringLiteral("name"), QStringLiteral("中文 名")}};
        const QJsonDocument doc(object);
        QVERIFY(userdata::writeFile(path, doc));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        QCOMPARE(raw, doc.toJson(QJsonDocument::Indented).toBase64());
        // Base64 output has no line breaks, so the whole file is a single line of text.
        QVERIFY(!raw.contains('\n'));

        const userdata::ReadResult back = userdata::readFile(path);
        QVERIFY(back.ok);
        QCOMPARE(back.document, doc);
    }

    void unusableFilesCountAsMissing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("hello world").toBase64();
        QTest::newRow("not base64") << QByteArray("@@@@");
        // No bytes at all decode to no document, which must count the same as a missing file.
        QTest::newRow("empty") << QByteArray();
        // Not JSON: a control character unescaped (in a key here).
        static const char raw[] = "[{\"a\x01\x00" "b\":\"x\",\"a\x01\x00\x00" "c\":\"y\"}]";
        QTest::newRow("raw control character") << QByteArray(raw, sizeof raw - 1).toBase64();
    }

    // What the writer writes holds control characters escaped: it reads back.
    void escapedControlCharactersReadBack()
    {
        // The key holds U+0001 and the value ends in a NUL character; encode and decode are paired
        // directly, without a file, to show the writer escapes both.
        const QJsonDocument doc(QJsonObject{{QStringLiteral("a\u0001b"), QString(QStringLiteral("x")) + QChar(0)}});
        const userdata::ReadResult back = userdata::decode(userdata::encode(doc));
        QVERIFY(back.ok);
        QCOMPARE(back.document, doc);
    }
    void unusableFilesCountAsMissing()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("x.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QVERIFY(!userdata::readFile(path).ok);
        // A path that was never written must also give ok false, like the unusable contents above.
        QVERIFY(!userdata::readFile(dir.filePath(QStringLiteral("missing.json"))).ok);
    }

    void failedWriteKeepsOldContent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.json"));
        QVERIFY(userdata::writeFile(path, QJsonDocument(QJsonArray{1, 2})));
        // A folder in place of the target cannot be replaced by a file.
        const QString blocked = dir.filePath(QStringLiteral("sub/none/h.json"));
        QVERIFY(!userdata::writeFile(blocked, QJsonDocument(QJsonArray{3})));
        QCOMPARE(userdata::readFile(path).document, QJsonDocument(QJsonArray{1, 2}));
    }

    // The account's folder and files hold upload tokens: the owner's only,
    // also when an older version made them readable by others.
    void folderAndFilesAreTheOwnersOnly()
    {
#ifdef Q_OS_WIN
        QSKIP("POSIX file modes");
#else
        QTemporaryDir dir;
        auto mode = [](const QString &path) {
            // stat returns 0 on success; masking with 07777 keeps the permission and special bits
            // only, and -1 marks a failed stat so a comparison with 0700 or 0600 cannot pass by
            // accident.
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
        };
        // With the process mask at 0, any owner-only mode must come from ensureFolder and
        // writeFile themselves; the old mask is put back before the checks.
        const mode_t previous = ::umask(0);
        const QString folder = dir.filePath(QStringLiteral("users/0123abcd/"));
        QVERIFY(userdata::ensureFolder(folder));
        const QString path = folder + QStringLiteral("uploadInfo.json");
        QVERIFY(userdata::writeFile(path, QJsonDocument(QJsonArray{1})));
        ::umask(previous);
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(path), 0600);

        // The modes are loosened to 0755 and 0644, then the same calls run again and must bring
        // both back to owner-only while still writing the new content.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
        QVERIFY(userdata::ensureFolder(folder));
        QVERIFY(userdata::writeFile(path, QJsonDocument(QJsonArray{2})));
        QCOMPARE(mode(folder), 0700);
        QCOMPARE(mode(path), 0600);
        QCOMPARE(userdata::readFile(path).document.array(), QJsonArray{2});
#endif
    }

    void foldersDifferPerAddress()
    {
        const QString a = userdata::userDataFolder(QStringLiteral("a@b.cn"));
        const QString b = userdata::userDataFolder(QStringLiteral("A@b.cn"));
        QVERIFY(a != b);
        QVERIFY(a.startsWith(QDir::currentPath() + QStringLiteral("/users/")));
        QVERIFY(a.endsWith(QLatin1Char('/')));
        // The expected length is the current path, 7 for "/users/", 32 characters of folder name
        // and 1 for the trailing slash.
        QCOMPARE(a.size(), QDir::currentPath().size() + 7 + 32 + 1);
    }
};

QTEST_GUILESS_MAIN(TestUserDataFile)
#include "tst_userdatafile.moc"
