// The account-web host (upload bookkeeping, the store callback, the
// version list), the download host, thumbnails, vendor pages, the sink
// used for throughput comparisons, and the fallbacks.

#include "devservice/bodygate.h"
#include "devservice/pngimage.h"
#include "devservice/routes.h"
#include "devservice/servicecore.h"
#include "devservice/signcheck.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <zlib.h>

namespace devsvc {

namespace {

// Parses the raw target after '?'. A target with no query gives empty Params.
Params queryOf(const httplib::Request &req)
{
    const auto q = req.target.find('?');
    return q == std::string::npos ? Params() : Params::fromEncoded(req.target.substr(q + 1));
}

void sendText(httplib::Response &res, const QByteArray &text, int status = 200)
{
    res.status = status;
    res.set_content(text.toStdString(), "text/plain;charset=UTF-8");
}

// The bookkeeping sign: lower-case MD5 of the upload host's name and vid.
bool bookkeepingSignOk(ServiceCore &core, const httplib::Request &req, const Params &p)
{
    const QString vid = p.value(QStringLiteral("vid"));
    const QString sign = p.value(QStringLiteral("sign"));
    if (vid.isEmpty() || sign.isEmpty())
        return false;
    QStringList names{core.hostName()};
    const QString hostHeader = QString::fromStdString(req.get_header_value("Host"));
    if (!hostHeader.isEmpty())
        names.append(hostHeader);
    for (const QString &name : names)
        if (sign == md5Lower((name + vid).toUtf8()))
            return true;
    return false;
}

// The account that a vid belongs to (vid = userId + 22 characters + "_" + c).
std::optional<Account> ownerOfVid(ServiceCore &core, const QString &vid)
{
    // The vid must be longer than 24 characters; userId is everything before the last 24. That
    // userId must be an existing account, and the vid must end with "_" plus userId's first
    // character. For example, userId "u12345" needs a vid ending in "_u".
    if (vid.size() <= 24)
        return std::nullopt;
    const QString userId = vid.left(vid.size() - 24);
    const auto a = core.state().accountById(userId);
    if (!a || !vid.endsWith(QLatin1Char('_') + userId.left(1)))
        return std::nullopt;
    return a;
}

// The checks run in order: sign, vid owner, child account, then category (insert only). The first
// one that fails gives a 400 envelope, still sent with status 200.
void handleBookkeeping(ServiceCore &core, const httplib::Request &req, httplib::Response &res, bool insert)
{
    const Params p = queryOf(req);
    if (!bookkeepingSignOk(core, req, p)) {
        sendJson(res, envelope(400, QStringLiteral("error"), QStringLiteral("sign error")));
        return;
    }
    const QString vid = p.value(QStringLiteral("vid"));
    auto owner = ownerOfVid(core, vid);
    if (!owner) {
        sendJson(res, envelope(400, QStringLiteral("error"), QStringLiteral("vid is illegal.")));
        return;
    }
    Account account = *owner;
    const QString child = p.value(QStringLiteral("childuserid"));
    // A child account replaces the owner only when its parent is the vid's owner. The cancel path
    // also runs this check.
    if (!child.isEmpty()) {
        const auto c = core.state().accountById(child);
        if (!c || c->parentUserId != owner->id) {
            sendJson(res, envelope(400, QStringLiteral("error"), QStringLiteral("childuserid is illegal.")));
            return;
        }
        account = *c;
    }
    // A cancel needs no cataid; it drops the pending upload by vid and always reports success.
    if (!insert) {
        core.state().cancelUpload(vid);
        sendJson(res, envelope(200, QStringLiteral("success"), QStringLiteral("cancel success")));
        return;
    }
    bool ok = false;
    const qint64 cataid = p.value(QStringLiteral("cataid")).toLongLong(&ok);
    if (!ok || !core.state().canUseCategory(account, cataid)) {
        sendJson(res, envelope(400, QStringLiteral("error"), QStringLiteral("cata is not exist.")));
        return;
    }
    // The upload is recorded against the acting account, which may be a child, and that account's
    // library owner, stamped with the service clock.
    PendingUpload u;
    u.vid = vid;
    u.owner = account.libraryOwner();
    u.accountId = account.id;
    u.title = p.value(QStringLiteral("title"));
    u.cataid = cataid;
    u.inserted = true;
    u.insertedMs = core.nowMs();
    core.state().noteUpload(u);
    sendJson(res, envelope(200, QStringLiteral("success"), QStringLiteral("insert success")));
}

void handleOssCallback(ServiceCore &core, const httplib::Request &req, httplib::Response &res,
                       const httplib::ContentReader &reader)
{
    // The callback body is form-encoded and read up to 64 KiB. When reading fails, readSmallBody
    // has already dealt with the response.
    const SmallBody body = readSmallBody(core, req, res, reader, 64 * 1024);
    if (!body.ok)
        return;
    const Params p = Params::fromEncoded(body.bytes.toStdString());
    const QString object = p.value(QStringLiteral("object"));
    // The vid is the last path segment of the object name without its final suffix. For example,
    // "videos/u12345abc_u.mp4" gives "u12345abc_u", and "a.b.mp4" gives "a.b".
    const QString vid = QFileInfo(object.section(QLatin1Char('/'), -1)).completeBaseName();
    bool sizeOk = false;
    const qint64 size = p.value(QStringLiteral("size")).toLongLong(&sizeOk);
    if (vid.isEmpty() || !sizeOk || size < 0) {
        sendJson(res, envelope(400, QStringLiteral("error"), QStringLiteral("callback body is illegal.")), 400);
        return;
    }
    // The store has the object by now: the video keeps its digest.
    OssHook *oss = core.ossHook();
    // The MD5 is empty when the store does not know the object or keeps digests only;
    // completeUpload receives it as it is.
    const QByteArray md5 = oss ? ossObjectMd5(*oss, object) : QByteArray();
    const OpResult r = core.state().completeUpload(vid, size, md5, core.nowMs());
    if (!r.ok) {
        sendJson(res, envelope(400, QStringLiteral("error"), r.error), 400);
        return;
    }
    QJsonObject data;
    data.insert(QStringLiteral("vid"), vid);
    sendJson(res, envelope(200, QStringLiteral("success"), QStringLiteral("callback success"), data));
}

void handleImage(ServiceCore &core, const httplib::Request &req, httplib::Response &res)
{
    const QString vid = QString::fromStdString(req.matches[1]);
    const auto v = core.state().video(vid, core.nowMs());
    if (!v) {
        sendText(res, "no such image", 404);
        return;
    }
    if (!v->coverFile.isEmpty()) {
        QFile f(v->coverFile);
        // A cover file is served only if it opens and is at most 16 MiB; otherwise the generated
        // image follows.
        if (f.open(QIODevice::ReadOnly) && f.size() <= 16 * 1024 * 1024) {
            const QByteArray bytes = f.readAll();
            res.set_content(bytes.toStdString(), "image/png");
            return;
        }
    }
    // The image is a 68×40 solid PNG whose colour comes from the vid's MD5. Red and green are
    // byte/2 + 64, which gives 64–191, and blue is byte/2 + 96, which gives 96–223. A first digest
    // byte of 0xFF, for example, gives red 127 + 64 = 191.
    const QByteArray digest = QCryptographicHash::hash(vid.toUtf8(), QCryptographicHash::Md5);
    const QByteArray png = solidPng(68, 40, quint8(digest.at(0)) / 2 + 64, quint8(digest.at(1)) / 2 + 64,
                                    quint8(digest.at(2)) / 2 + 96);
    res.set_content(png.toStdString(), "image/png");
}

void handleSink(ServiceCore &core, const httplib::Request &req, httplib::Response &res,
                const httplib::ContentReader &reader)
{
    // Checksums and drops whatever arrives; for comparing raw transfer speed.
    uLong crc = crc32(0, nullptr, 0);
    const BodyResult r = pumpBody(core, req, res, reader, -1, [&](const char *data, size_t size) {
        crc = crc32(crc, reinterpret_cast<const Bytef *>(data), uInt(size));
        return true;
    });
    // Sends no answer of its own when the body was not fully read. The JSON numbers are doubles,
    // which hold any 32-bit CRC exactly.
    if (!r.complete())
        return;
    QJsonObject o;
    o.insert(QStringLiteral("size"), double(r.size));
    o.insert(QStringLiteral("crc32"), double(crc));
    sendJson(res, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QByteArray vendorPage(const QString &path)
{
    // The title follows the path prefix. The three Chinese titles mean "recover password",
    // "register account" and "download client".
    QString title = QStringLiteral("Zavix");
    if (path.startsWith(QLatin1String("/forget")))
        title = QStringLiteral("找回密码");
    else if (path.startsWith(QLatin1String("/register")))
        title = QStringLiteral("注册账号");
    else if (path.startsWith(QLatin1String("/download")))
        title = QStringLiteral("下载客户端");
    // The path is HTML-escaped before it goes into the page. Both %1 placeholders take the title.
    QString escaped = path.toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%1</h1><p>%2</p></body></html>")
        .arg(title, escaped)
        .toUtf8();
}

} // namespace

void registerWebRoutes(httplib::Server &server, ServiceCore &core)
{
    using httplib::ContentReader;
    using httplib::Request;
    using httplib::Response;
    server.Post("/uc/video/checkUploadingVideo", [&core](const Request &req, Response &res, const ContentReader &r) {
        // The body is read and dropped, up to 64 KiB, before the sign check. A bad sign is
        // answered as plain text "sign error" with status 200.
        if (!readSmallBody(core, req, res, r, 64 * 1024).ok)
            return;
        const Params p = queryOf(req);
        if (!bookkeepingSignOk(core, req, p)) {
            sendText(res, "sign error");
            return;
        }
        // "1" once the service holds the video, anything else otherwise.
        sendText(res, core.state().holdsVideo(p.value(QStringLiteral("vid"))) ? "1" : "0");
    });
    server.Post("/uc/video/insertUploadingVideo", [&core](const Request &req, Response &res, const ContentReader &r) {
        if (readSmallBody(core, req, res, r, 64 * 1024).ok)
            handleBookkeeping(core, req, res, true);
    });
    server.Get("/uc/video/cancelUploadingVideo",
               [&core](const Request &req, Response &res) { handleBookkeeping(core, req, res, false); });
    server.Post("/uc/video/ossCallback",
                [&core](const Request &req, Response &res, const ContentReader &r) { handleOssCallback(core, req, res, r); });
    server.Get("/uc/video/getVersions", [&core](const Request &, Response &res) {
        res.set_content(core.state().versions().toStdString(), "application/json;charset=UTF-8");
    });
    server.Get("/soft/ZavixUploadClientSetup.exe", [&core](const Request &, Response &res) {
        const QByteArray bytes = core.state().installer();
        res.set_content(bytes.toStdString(), "application/octet-stream");
    });
    // Matches a vid of 1 to 200 characters with no slash, followed by ".png".
    server.Get(R"(/images/([^/]{1,200})\.png)", [&core](const Request &req, Response &res) { handleImage(core, req, res); });
    // PUT and POST share the sink, so either method can be timed.
    server.Put("/sink", [&core](const Request &req, Response &res, const ContentReader &r) { handleSink(core, req, res, r); });
    server.Post("/sink", [&core](const Request &req, Response &res, const ContentReader &r) { handleSink(core, req, res, r); });
}

void registerFallbackRoutes(httplib::Server &server, ServiceCore &core, const QString &ossBucket)
{
    Q_UNUSED(core)
    using httplib::ContentReader;
    using httplib::Request;
    using httplib::Response;
    // Catch-all GET: paths under /v2/, /uc/ and /soft/ get a plain 404, and any other path gets a
    // vendor page. This route does not exclude the bucket, so bucket GETs rely on the OSS routes
    // being registered first.
    server.Get(R"(/.*)", [](const Request &req, Response &res) {
        const QString path = QString::fromStdString(req.path);
        if (path.startsWith(QLatin1String("/v2/")) || path.startsWith(QLatin1String("/uc/"))
            || path.startsWith(QLatin1String("/soft/"))) {
            sendText(res, "not found", 404);
            return;
        }
        res.set_content(vendorPage(path).toStdString(), "text/html;charset=UTF-8");
    });
    // Bodies sent to unknown paths are read and dropped (up to a bound) and
    // refused. Paths of the OSS bucket stay with the OSS store's handlers.
    const std::string notBucket =
        "(?!/" + QRegularExpression::escape(ossBucket).toStdString() + "(/|$)).*";
    auto refuse = [](const Request &req, Response &res, const ContentReader &reader) {
        refuseBody(req, res, reader, 404, R"({"code":404,"status":"error","message":"not found"})");
    };
    server.Post(notBucket, refuse);
    server.Put(notBucket, refuse);
    server.Patch(notBucket, refuse);
    server.Delete(notBucket, refuse);
}

} // namespace devsvc
