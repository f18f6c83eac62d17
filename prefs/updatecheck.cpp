/*
 * Decides at start-up whether the program may go on. It first checks that the installed version
 * file decodes to the built-in version, then asks the service for its version list and shows the
 * update dialog when a different version is offered. The update:: helpers are pure functions or
 * thin wrappers, so each step can be tested alone. checkForUpdate(parent, env) runs them in that
 * order and stops after the file check if that check fails. UpdateEnvironment supplies the file
 * path and the outside effects, opening a URL and starting the installer.
 */
#include "prefs/updatecheck.h"

#include "app/widgets/messageinfo.h"
#include "net/backgroundcall.h"
#include "net/servicehosts.h"
#include "net/transfer.h"
#include "net/transferlimits.h"
#include "platform/platform.h"
#include "prefs/updatedialog.h"
#include "zavixproduct.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QUrl>
#include <QtDebug>

namespace update {

QString builtInVersion()
{
    // The version that version.ini holds, from the build (top-level CMakeLists.txt).
    return QStringLiteral(ZAVIX_PRODUCT_VERSION);
}

QString versionFilePath()
{
    // Installed with the program; the working folder is the state folder.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/version.ini");
}

DecodedVersion decodeVersionValue(const QByteArray &base64)
{
    DecodedVersion d;
    // Whitespace at either end is dropped first, and any character outside Base64 aborts decoding,
    // so a hand-edited value fails instead of decoding to partial text.
    const QByteArray::FromBase64Result r =
        QByteArray::fromBase64Encoding(base64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return d;
    d.ok = true;
    // fromUtf8 does not fail; invalid UTF-8 becomes replacement characters, so ok only means the
    // text was valid Base64.
    d.version = QString::fromUtf8(r.decoded);
    return d;
}

QByteArray encodeVersionValue(const QString &version)
{
    // The inverse of decodeVersionValue: "1.0" becomes "MS4w".
    return version.toUtf8().toBase64();
}

VersionFileCheck checkVersionFile(const QString &path, const QString &expected)
{
    VersionFileCheck c;
    // An absent path or a folder leaves the state Missing; only an existing file goes on to Match
    // or Mismatch.
    if (!QFileInfo(path).isFile())
        return c;
    const QSettings ini(path, QSettings::IniFormat);
    const DecodedVersion decoded = decodeVersionValue(ini.value(QStringLiteral("VERSION")).toString().toLocal8Bit());
    // Undecodable text gives an empty localVersion and Mismatch, so a damaged file and a wrong
    // version are reported alike.
    c.localVersion = decoded.ok ? decoded.version : QString();
    c.state = decoded.ok && decoded.version == expected ? VersionFileState::Match : VersionFileState::Mismatch;
    return c;
}

VersionAnswer parseVersionAnswer(bool requestOk, const QByteArray &body)
{
    VersionAnswer a;
    // A failed request gives a not-ok answer, which the caller treats as no update.
    if (!requestOk)
        return a;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Only the first array element is used; malformed JSON, an object body or an empty array all
    // give not-ok.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().isEmpty())
        return a;
    const QJsonValue first = doc.array().first();
    if (!first.isObject())
        return a;
    const QJsonObject o = first.toObject();
    // Without a version text there is nothing to offer: a missing, null,
    // numeric or empty version must not count as an update to "" at every
    // start.
    const QJsonValue version = o.value(QStringLiteral("version"));
    if (!version.isString() || version.toString().trimmed().isEmpty())
        return a;
    a.ok = true;
    a.version = version.toString();
    // The description is optional: a missing or non-string value gives an empty text.
    a.description = o.value(QStringLiteral("description")).toString();
    return a;
}

bool isOfferedUpdate(const QString &localVersion, const QString &offered)
{
    // Plain text comparison with no ordering: with "2.0" installed, "1.9" counts as an update,
    // while "2.0" and "  " do not.
    return !offered.trimmed().isEmpty() && offered != localVersion;
}

QString versionListUrl()
{
    return hosts::accountWebHost() + QStringLiteral("/uc/video/getVersions");
}

QString installerUrl()
{
    return hosts::downloadHost() + QStringLiteral("/soft/ZavixUploadClientSetup.exe");
}

QString downloadPageUrl()
{
    return hosts::vendorSite() + QStringLiteral("/download/");
}

QString installerPath(const QString &downloadFolder)
{
    return QStringLiteral("%1/%2.exe").arg(downloadFolder, QStringLiteral("ZavixUploadClient2019"));
}

bool startInstaller(const QString &path)
{
    platform::makeExecutable(path);
    return platform::startProgram(path);
}

} // namespace update

QString checkForUpdate(QWidget *parent)
{
    return checkForUpdate(parent, UpdateEnvironment());
}

QString checkForUpdate(QWidget *parent, const UpdateEnvironment &env)
{
    using namespace update;
    // Stays notUpdate unless the file check fails or the user accepts the update dialog.
    QString result = QString::fromLatin1(kNotUpdate);

    const VersionFileCheck file = checkVersionFile(env.versionFile, builtInVersion());
    // Both failure branches show a blocking message and skip the network request entirely.
    if (file.state == VersionFileState::Missing) {
        qWarning() << "version check failed: missing" << env.versionFile;
        MessageInfo info(parent, QCoreApplication::translate("UpdateCheck", "提示"),
                         QCoreApplication::translate("UpdateCheck", "检测版本失败，缺少文件\r\n无法使用客户端,请到官网重新下载"),
                         QCoreApplication::translate("UpdateCheck", "确定"), QString());
        info.exec();
        result = QString::fromLatin1(kError);
    } else if (file.state == VersionFileState::Mismatch) {
        qWarning() << "version check failed: damaged" << env.versionFile << file.localVersion;
        MessageInfo info(parent, QCoreApplication::translate("UpdateCheck", "提示"),
                         QCoreApplication::translate("UpdateCheck", "检测版本失败，文件损坏\r\n无法使用客户端,请到官网重新下载"),
                         QCoreApplication::translate("UpdateCheck", "确定"), QString());
        info.exec();
        result = QString::fromLatin1(kError);
    } else {
        // The request runs on a thread of its own while this thread's event
        // loop keeps running; a service that does not answer in time counts
        // as no answer, and the login follows.
        const QByteArray url = versionListUrl().toUtf8();
        const std::optional<TransferResult> r = background::startAndWait<TransferResult>(
            int(transferLimits().versionCheckMs),
            [url](const std::atomic_bool &stop) { return versionGet(url, &stop); });
        if (!r)
            qWarning() << "version check: no answer in time";
        // No answer in time, a failed request and an unusable body all become a default not-ok
        // answer, so the result stays notUpdate.
        const VersionAnswer answer = r ? parseVersionAnswer(r->ok, r->body) : VersionAnswer();
        if (answer.ok && isOfferedUpdate(file.localVersion, answer.version)) {
            qDebug() << "update offered:" << answer.version;
            auto *dialog = new UpdateDialog(parent, answer.description);
            // An injected starter replaces the dialog's default, which is update::startInstaller.
            if (env.startInstaller)
                dialog->setInstallerStarter(env.startInstaller);
            // The dialog accepts after the download was renamed into place, whether or not the
            // installer started; closing or cancelling leaves notUpdate.
            if (dialog->exec() == QDialog::Accepted)
                result = QString::fromLatin1(kUpdate);
        }
    }

    // Only the error path opens the download page, through env.openUrl when a test provides one,
    // else through the desktop's browser.
    if (result == QLatin1String(kError)) {
        const QUrl page(downloadPageUrl());
        if (env.openUrl)
            env.openUrl(page);
        else
            QDesktopServices::openUrl(page);
    }
    return result;
}
