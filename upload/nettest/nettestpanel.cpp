/*
 * The settings control for the speed test: its button runs NetTestDialog modally, and the dialog's
 * Result becomes a NetTestRecord written to the user data folder. Account, folder and dialog
 * parent come from services when given, otherwise through the setters.
 */
#include "upload/nettest/nettestpanel.h"

#include "account/accountrecord.h"
#include "app/widgets/pagehooks.h"
#include "upload/nettest/nettestdialog.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QtDebug>

NetTestPanel::NetTestPanel(ShellServices *services, QWidget *parent)
    : QWidget(parent)
    , m_button(new QPushButton(tr("网络测速"), this))
{
    setObjectName(QStringLiteral("netTestPanel"));
    m_button->setObjectName(QStringLiteral("netTestBtn"));
    m_button->setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    layout->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, &NetTestPanel::on_netTestBtn_clicked);

    if (services) {
        m_account = services->account();
        m_userDataFolder = services->userDataFolder();
        m_dialogParent = services->dialogParent();
    }
}

QString NetTestPanel::recordPath() const
{
    return nettest::recordPath(m_userDataFolder);
}

int NetTestPanel::accountChannel() const
{
    // Any upload type other than "0" counts as WCS, and a missing account as OSS.
    return m_account && m_account->uploadType != QLatin1String("0") ? 1 : 0;
}

void NetTestPanel::loadNetParams()
{
    m_record = nettest::loadRecord(recordPath(), accountChannel());
}

bool NetTestPanel::saveNetParams()
{
    // With no folder the path would be the bare file name, so nothing is written.
    if (m_userDataFolder.isEmpty())
        return false;
    const bool ok = nettest::saveRecord(recordPath(), m_record);
    if (!ok)
        qWarning() << "net test record not written:" << recordPath();
    return ok;
}

void NetTestPanel::fillHooks(ShellHooks &hooks)
{
    QPointer<NetTestPanel> self(this);
    // The hook holds a guarded pointer, so calling it after the panel is destroyed does nothing.
    hooks.saveNetParams = [self] {
        if (self)
            self->saveNetParams();
    };
}

void NetTestPanel::on_netTestBtn_clicked()
{
    qInfo() << "net test start";
    auto *dialog = new NetTestDialog(m_dialogParent ? m_dialogParent : window(), m_account);
    connect(dialog, &NetTestDialog::Result, this, &NetTestPanel::netTestDlgResultSlot);
    // The dialog deletes itself when closed, so it is not freed here.
    dialog->exec();
}

void NetTestPanel::netTestDlgResultSlot(bool ok, int speedA, int speedB)
{
    // A failed test still replaces the stored record, with zero speeds.
    m_record = nettest::recordFromResult(accountChannel(), ok, speedA, speedB);
    saveNetParams();
}
