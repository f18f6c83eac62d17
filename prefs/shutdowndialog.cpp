/*
 * Frameless, always-on-top countdown dialog shown before an automatic power-off. A timer that
 * repeats every second lowers m_countdown and rewrites the message. Reaching zero or pressing the
 * shutdown button accepts the dialog. Cancel, or any other close, stops the timer and ends it
 * without acceptance. The dialog deletes itself once closed, so no pointer to it may be kept past
 * that.
 */
#include "prefs/shutdowndialog.h"

#include "app/widgets/customtitle.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

shutDownDialog::shutDownDialog(QWidget *parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("shutDownDialog"));
    resize(340, 240);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

    m_title = new CustomTitle(this);
    m_title->setTitle(tr("提示"));
    m_title->setMaximumHeight(46);

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("shutDownFrame"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 0, 10, 30);
    outer->setSpacing(0);
    outer->addWidget(m_title);
    outer->addWidget(frame);

    m_messageLbl = new QLabel(frame);
    m_messageLbl->setObjectName(QStringLiteral("messageLbl"));
    m_messageLbl->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    // The start value of the countdown shows before the first tick.
    m_messageLbl->setText(messageFor(m_countdown));

    m_addBtn = new QPushButton(tr("立即关机"), frame);
    m_addBtn->setObjectName(QStringLiteral("addBtn"));
    m_cancelBtn = new QPushButton(tr("取消"), frame);
    m_cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
    for (QPushButton *button : {m_addBtn, m_cancelBtn}) {
        button->setFixedWidth(120);
        button->setMinimumHeight(32);
    }

    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(10, 10, 10, 0);
    frameLayout->addWidget(m_messageLbl);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_addBtn);
    buttons->addWidget(m_cancelBtn);
    frameLayout->addLayout(buttons);

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, &shutDownDialog::timeoutSlot);
    connect(m_addBtn, &QPushButton::clicked, this, &shutDownDialog::on_shutDownBtn_clicked);
    connect(m_cancelBtn, &QPushButton::clicked, this, &shutDownDialog::on_cancelBtn_clicked);
    // The countdown starts at construction, before exec shows the dialog.
    m_timer->start();
}

shutDownDialog::~shutDownDialog() = default;

QString shutDownDialog::messageFor(int seconds)
{
    return tr("所有任务传输完成，即将自动关机\n如不取消将在( %1 )秒后关机").arg(seconds);
}

QString shutDownDialog::messageText() const
{
    return m_messageLbl->text();
}

void shutDownDialog::stopTimer()
{
    if (m_timer->isActive())
        m_timer->stop();
}

void shutDownDialog::timeoutSlot()
{
    // A tick that arrives after zero changes nothing, so accept cannot run twice from here.
    if (m_countdown <= 0)
        return;
    // For example, starting from 3 the label shows 2, 1 and then 0, and the third tick accepts.
    --m_countdown;
    m_messageLbl->setText(messageFor(m_countdown));
    if (m_countdown == 0) {
        stopTimer();
        accept();
    }
}

void shutDownDialog::on_shutDownBtn_clicked()
{
    stopTimer();
    accept();
}

void shutDownDialog::on_cancelBtn_clicked()
{
    stopTimer();
    // A close on the visible dialog goes through QDialog's close handling, so exec returns a
    // result other than Accepted.
    close();
}

void shutDownDialog::closeEvent(QCloseEvent *event)
{
    // Stops the countdown for every way of closing, including the window's own close.
    stopTimer();
    QDialog::closeEvent(event);
}
