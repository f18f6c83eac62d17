/*
 * Creates a new video category under a given parent through the service's addCata call and reports
 * it to the caller. buildAddCataRequest signs the form fields together with the secret key and
 * builds the URL and body. on_addBtn_clicked runs that request on a background thread, and
 * finishAdd turns the transfer result and answer text into an outcome through
 * evaluateAddCataAnswer. Only one request runs at a time: m_pending and the disabled add button
 * turn away further clicks until finishAdd runs. On success the dialog emits Result with the
 * trimmed name and an id that may be empty, then closes.
 */
#include "library/addcatadialog.h"

#include "ui_addcatadialog.h"

#include "app/widgets/customtitle.h"
#include "app/widgets/plaintext.h"
#include "net/api.h"
#include "net/backgroundcall.h"
#include "net/servicehosts.h"
#include "net/transfer.h"
#include "net/transferlimits.h"

#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtDebug>

#include <cmath>
#include <string>

AddCataRequest buildAddCataRequest(const QString &apiHost, const QString &uid, const QString &secretKey,
                                   const QString &parentId, const QString &name, qint64 ptime)
{
    AddCataRequest request;
    const QString ptimeText = QString::number(ptime);
    request.url = (apiHost + QStringLiteral("/v2/video/") + uid + QStringLiteral("/addCata/")).toUtf8();
    // The signed text lists cataname, parentid and ptime in that order with the secret key
    // appended directly, and the name is not encoded in it. For example, name "a b", parent "7",
    // ptime 1000 and key K sign "cataname=a b&parentid=7&ptime=1000K". The body carries the
    // URL-encoded name, and the sign instead of the key.
    request.signedText = QStringLiteral("cataname=%1&parentid=%2&ptime=%3%4")
                             .arg(name, parentId, ptimeText, secretKey);
    const QString sign = signParams(request.signedText);
    request.body = QByteArrayLiteral("cataname=") + urlEncode(name.toUtf8())
        + QStringLiteral("&parentid=%1&ptime=%2&sign=%3").arg(parentId, ptimeText, sign).toUtf8();
    return request;
}

AddCataOutcome evaluateAddCataAnswer(bool transferOk, const QString &answer)
{
    AddCataOutcome outcome;
    // A failed transfer stops here with only a tip, so ok stays false and no answer text is read.
    if (!transferOk) {
        outcome.tip = QObject::tr("http 请求错误，请检查网络。");
        return outcome;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &error);
    // Text that does not parse and valid JSON that is not an object both give the same generic
    // tip.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        outcome.tip = QObject::tr("创建目录错误");
        return outcome;
    }
    const QJsonObject object = doc.object();
    const int code = object.value(QLatin1String("code")).toInt();
    const QString message = object.value(QLatin1String("message")).toString();
    // A missing code reads as 0 and counts as a rejection. A message that mentions ptime becomes a
    // hint about the system clock, since the request is time-stamped; any other message is shown
    // as sent.
    if (code != 200) {
        outcome.tip = message.contains(QLatin1String("ptime")) ? QObject::tr("请检查系统时间") : message;
        return outcome;
    }
    // Code 200: the category exists on the service. Without a usable id the
    // tree cannot address a new item, so cataid stays empty and the caller
    // reloads the tree instead; an error here would invite a duplicate.
    outcome.ok = true;
    const QJsonValue id = object.value(QLatin1String("data")).toObject().value(QLatin1String("cataid"));
    const double d = id.toDouble();
    // Only a positive finite number below 2^63 becomes an id, truncated toward zero, so 12.7 gives
    // "12". An id sent as a string, or as 0 or a negative number, leaves cataid empty.
    if (id.isDouble() && std::isfinite(d) && d > 0 && d < 9.2233720368547758e18)
        outcome.cataid = QString::number(static_cast<qint64>(d));
    return outcome;
}

AddCataDialog::AddCataDialog(QWidget *parent, QString uid, QString secretKey, QString parentId,
                             QString parentName)
    : QDialog(parent)
    , m_ui(new Ui::AddCataDialog)
    , m_parentId(std::move(parentId))
    , m_uid(std::move(uid))
    , m_secretKey(std::move(secretKey))
{
    m_ui->setupUi(this);
    m_title = m_ui->customTitle;
    m_title->setTitle(tr("新建目录"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Qt deletes the dialog after close(), so nothing may use it once finishAdd or the cancel
    // button has closed it.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(522, 260);

    m_ui->currentCataCotentLbl->setTextFormat(Qt::PlainText);
    // The label shows at most 220 pixels of the parent name, cut at the right. Plain-text format
    // keeps any markup in the name literal.
    m_ui->currentCataCotentLbl->setText(QFontMetrics(font()).elidedText(parentName, Qt::ElideRight, 220));
    // Rich text with the name escaped, so that markup in a name shows as typed.
    m_ui->currentCataCotentLbl->setToolTip(QStringLiteral("<span>%1</span>").arg(parentName.toHtmlEscaped()));
    // The 40-character limit matches the "/40" counter kept by CheckInputText.
    m_ui->addCataEdit->setMaxLength(40);
    m_ui->currentNumLbl->setText(QStringLiteral("0/40"));
    connect(m_ui->addCataEdit, &QLineEdit::textChanged, this, &AddCataDialog::CheckInputText);
}

AddCataDialog::~AddCataDialog()
{
    delete m_ui;
}

void AddCataDialog::CheckInputText(QString text)
{
    // text.size() counts UTF-16 code units, so a character outside the BMP counts as 2.
    m_ui->currentNumLbl->setText(QStringLiteral("%1/40").arg(text.size()));
}

namespace {

struct AddCataAnswer
{
    bool ok = false;
    QString text;
};

} // namespace

void AddCataDialog::on_addBtn_clicked()
{
    // A click while a request is pending is ignored, so the service never receives the same name
    // twice from one dialog.
    if (m_pending)
        return;
    // The name is trimmed, so input made only of spaces counts as empty and is never sent.
    const QString name = m_ui->addCataEdit->text().trimmed();
    if (name.isEmpty()) {
        m_ui->tipsLbl->setText(tr("您的输入为空"));
        return;
    }
    const AddCataRequest request =
        buildAddCataRequest(hosts::apiHost(), m_uid, m_secretKey, m_parentId, name, currentPtime());
    qCritical() << "request cata http url:" << request.url;

    // The request runs on a thread of its own; the dialog stays responsive
    // and may be closed meanwhile (the answer is then dropped).
    m_pending = true;
    m_ui->addBtn->setEnabled(false);
    // The worker captures the request by value and never touches the dialog. The last callback
    // reports a failed transfer with no answer text.
    background::start<AddCataAnswer>(
        this, int(transferLimits().addCategoryMs),
        [request](const std::atomic_bool &) {
            std::string response;
            AddCataAnswer answer;
            answer.ok = syncFormRequest(request.url, response, false, request.body, {});
            // An empty response gives empty text, which evaluateAddCataAnswer rejects as not JSON.
            answer.text = QString::fromUtf8(response.data(), static_cast<int>(response.size()));
            return answer;
        },
        [this, name](AddCataAnswer answer) { finishAdd(name, answer.ok, answer.text); },
        [this, name] { finishAdd(name, false, QString()); });
}

void AddCataDialog::finishAdd(const QString &name, bool transferOk, const QString &answer)
{
    // The button is enabled again before the answer is judged, so the user can retry after a
    // failure.
    m_pending = false;
    m_ui->addBtn->setEnabled(true);
    qCritical() << "add cata http data:" << answer;
    const AddCataOutcome outcome = evaluateAddCataAnswer(transferOk, answer);
    if (!outcome.ok) {
        setPlainText(m_ui->tipsLbl, outcome.tip);
        return;
    }
    // Result is emitted before close(), so its receivers run while the dialog still exists.
    emit Result(name, outcome.cataid);
    close();
}

void AddCataDialog::on_cancelBtn_clicked()
{
    close();
}
