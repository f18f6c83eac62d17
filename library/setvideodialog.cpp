/*
 * Dialog that edits a video's title, tags and description and uploads a new cover image, each
 * request in its own worker. Confirm sends the edited texts; on a success answer it emits modify
 * with them and closes. A successful cover upload emits modify with only the image path. Confirm
 * stays disabled while either worker runs and comes back only when the other slot is empty.
 */
#include "library/setvideodialog.h"

#include "ui_setvideodialog.h"

#include "account/accountrecord.h"
#include "app/widgets/customtitle.h"
#include "app/widgets/plaintext.h"
#include "library/videorequests.h"
#include "library/videoworkers.h"
#include "net/api.h"
#include "net/servicehosts.h"
#include "net/workers.h"

#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>

namespace {

// Default for m_chooser; an empty result cancels the upload.
QString chooseImageFile(QWidget *parent, const QString &startPath)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open Document"), startPath,
                                        QStringLiteral("Document files(*.gif *.jpg *.bmp *.png);"));
}

// "status" of an answer object; empty when the text is no JSON object.
struct EditAnswer
{
    QString status;
    QString code;
    QString message;
};

// Any text that is not a JSON object yields all-empty fields, which callers treat as failure
// because the status is not "success".
EditAnswer readAnswer(const QString &text)
{
    EditAnswer answer;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return answer;
    const QJsonObject object = document.object();
    answer.status = object.value(QLatin1String("status")).toString();
    // Read through QVariant so a numeric or a text code both end up as text for the log.
    answer.code = object.value(QLatin1String("code")).toVariant().toString();
    answer.message = object.value(QLatin1String("message")).toString();
    return answer;
}

} // namespace

SetVideoDialog::SetVideoDialog(QWidget *parent, AccountRecord *account, const QString &vid,
                               const QString &title, const QString &tag, const QString &describ)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_ui(new Ui::SetvideoDialog)
    , m_chooser(chooseImageFile)
    , m_vid(vid)
{
    m_ui->setupUi(this);
    // Without an account the id and key stay empty and are sent that way.
    if (account) {
        m_uid = account->uid;
        m_secretKey = account->secretKey;
    }
    auto *bar = new CustomTitle(this);
    bar->setTitle(tr("修改视频信息"));
    bar->setMinimumHeight(40);
    m_ui->outerLayout->insertWidget(0, bar);

    m_ui->titleEdit->setText(title);
    m_ui->tagEdit->setPlainText(tag);
    m_ui->describEdit->setPlainText(describ);
    connect(m_ui->Confirm, &QPushButton::clicked, this, &SetVideoDialog::on_confirm_clicked);
}

SetVideoDialog::~SetVideoDialog()
{
    releaseWorker(m_editThread, this);
    releaseWorker(m_coverThread, this);
    delete m_ui;
}

void SetVideoDialog::on_confirm_clicked()
{
    m_ui->tipsLabel->clear();
    const QString title = m_ui->titleEdit->text().trimmed();
    const QString tag = m_ui->tagEdit->toPlainText();
    const QString describ = m_ui->describEdit->toPlainText();
    // Only the title is trimmed; with all three fields empty the dialog just closes without a
    // request.
    if (title.isEmpty() && tag.isEmpty() && describ.isEmpty()) {
        close();
        return;
    }
    // Kept for onFinished, which reports these submitted values rather than the editors' state
    // when the answer arrives.
    m_submittedTitle = title;
    m_submittedTag = tag;
    m_submittedDescrib = describ;
    const videorequests::FormRequest request = videorequests::editInfoRequest(
        hosts::apiHost(), m_uid, {m_vid, title, tag, describ}, currentPtime(), m_secretKey);
    // Confirm is disabled only when a worker was actually issued.
    if (issueWorker(
            m_editThread, [request] { return new psotRequest(request.url, request.body); }, this,
            &SetVideoDialog::onFinished))
        m_ui->Confirm->setEnabled(false);
}

void SetVideoDialog::onFinished(QString text, QString error)
{
    reapWorker(m_editThread);
    // An empty text is a transport failure; Confirm comes back only if no cover upload is still
    // running.
    if (text.isEmpty()) {
        qWarning() << m_vid << "edit video info failed:" << error;
        m_ui->Confirm->setEnabled(m_coverThread.isNull());
        m_ui->tipsLabel->setText(tr("更新文件信息失败,请检查网络"));
        return;
    }
    const EditAnswer answer = readAnswer(text);
    if (answer.status == QLatin1String("success")) {
        emit modify(m_submittedTitle, m_submittedTag, m_submittedDescrib, QString());
        close();
        return;
    }
    qWarning() << m_vid << "edit video info rejected:" << answer.code << answer.message;
    m_ui->Confirm->setEnabled(m_coverThread.isNull());
    // A rejected edit shows the service message as plain text and leaves the dialog open for
    // another try.
    setPlainText(m_ui->tipsLabel, answer.message);
}

void SetVideoDialog::on_upLoadpic_clicked()
{
    m_ui->tipsLabel->clear();
    // The file dialog starts at the last chosen image.
    const QString path = m_chooser ? m_chooser(this, m_imagePath) : QString();
    if (path.isEmpty())
        return;
    m_imagePath = path;
    const videorequests::CoverRequest request =
        videorequests::coverRequest(hosts::apiHost(), m_uid, m_vid, currentPtime(), m_secretKey);
    const QByteArray localPath = path.toUtf8();
    if (issueWorker(
            m_coverThread,
            [request, localPath] {
                return new psotImage(request.url, localPath, request.ptime, request.sign, request.vids);
            },
            this, &SetVideoDialog::uploadFinished)) {
        m_ui->Confirm->setEnabled(false);
        m_ui->upLoadpic->setEnabled(false);
    }
}

// Only a transport failure shows a tip; an answer without success status changes nothing. Either
// way the upload button returns, and Confirm does so only when no edit is pending.
void SetVideoDialog::uploadFinished(QString text, QString error)
{
    reapWorker(m_coverThread);
    if (text.isEmpty()) {
        qWarning() << m_vid << "cover upload failed:" << error;
        m_ui->tipsLabel->setText(tr("上传预览图片失败,请检查网络"));
    } else if (readAnswer(text).status == QLatin1String("success")) {
        emit modify(QString(), QString(), QString(), m_imagePath);
    }
    m_ui->Confirm->setEnabled(m_editThread.isNull());
    m_ui->upLoadpic->setEnabled(true);
}
