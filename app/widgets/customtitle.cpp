/*
 * Title bar for a frameless window: it shows a plain-text title, closes the window it was given,
 * and drags that window. A press records its point in window coordinates, and later moves keep
 * that point under the cursor until release.
 */
#include "app/widgets/customtitle.h"

#include "ui_customtitle.h"

#include "app/widgets/plaintext.h"

#include <QMouseEvent>

CustomTitle::CustomTitle(QWidget *window)
    : QWidget(window)
    , m_ui(new Ui::CustomTitle)
    , m_window(window)
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground); // the style sheet may give the bar a background
    // Without a window the close button stays unconnected.
    if (m_window)
        connect(m_ui->close, &QPushButton::clicked, m_window, &QWidget::close);
}

CustomTitle::~CustomTitle()
{
    delete m_ui;
}

QLabel *CustomTitle::titleLabel() const
{
    return m_ui->titleLabel;
}

QPushButton *CustomTitle::closeButton() const
{
    return m_ui->close;
}

void CustomTitle::setTitle(const QString &title)
{
    setPlainText(m_ui->titleLabel, title);
}

void CustomTitle::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    if (m_window)
        m_pressPos = m_window->mapFromGlobal(event->globalPos());
    QWidget::mousePressEvent(event);
}

void CustomTitle::mouseMoveEvent(QMouseEvent *event)
{
    // For example, a press at window point (40,10) and a cursor at global (540,310) put the window
    // at (500,300).
    if (m_pressed && m_window && event->buttons() != Qt::NoButton)
        m_window->move(event->globalPos() - m_pressPos);
    QWidget::mouseMoveEvent(event);
}

void CustomTitle::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
}
