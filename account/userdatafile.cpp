#include "account/userdatafile.h"

#include "platform/platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonParseError>
#include <QSaveFile>

namespace userdata {

QString userDataFolder(const QString &email)
{
    const QByteArray digest =
        QCryptographicHash::hash(email.toUtf8(), QCryptographicHash::Md5).toHex();
    return QDir::currentPath() + QStringLiteral("/users/") + QString::fromLatin1(digest)
        + QLatin1Char('/');
}

bool ensureFolder(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral(".")))
        return false;
    // The folder holds the account's queue with its upload tokens.
    platform::restrictFolderToOwner(dir.absolutePath());
    return true;
}

QByteArray encode(const QJsonDocument &document)
{
    return document.toJson(QJsonDocument::Indented).toBase64();
}

namespace {

// JSON allows control characters only as white space between values; inside
// strings they are escaped (the writer always does). Qt's reader takes them
// raw too, and orders object keys that hold them inconsistently.
bool hasRawControlCharacter(const QByteArray &json)
{
    for (const char c : json) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            return true;
    }
    return false;
}

} // namespace

ReadResult decode(const QByteArray &content)
{
    ReadResult result;
    const QByteArray json = QByteArray::fromBase64(content.trimmed());
    if (hasRawControlCharacter(json))
        return result;
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return result;
    result.ok = true;
    result.document = document;
    return result;
}

ReadResult readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {};
    return decode(content);
}

bool writeFile(const QString &path, const QJsonDocument &document)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    // Also tightens a file that an older version left readable by others.
    platform::restrictToOwner(file);
    const QByteArray content = encode(document);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace userdata
