/*
 * Turns a spinner image inside a label until a still image replaces it. SetLoading arms the label,
 * the next Show event draws a frame and starts the timer, and Hide stops it. Because only Show
 * starts the timer, SetLoading has to come before the label is shown.
 */
#include "qtwidgets/QtLoadingLabel.h"

#include <QEvent>
#include <QPainter>

QtLoadingLabel::QtLoadingLabel(QWidget* parent) : QLabel(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &QtLoadingLabel::SetProgress);
}

QtLoadingLabel::~QtLoadingLabel() = default;

void QtLoadingLabel::SetLoading(const QString& imagePath)
{
    m_loading = true;
    // Scaled to the label's size at this moment; a later resize does not rescale the spinner.
    m_spinner = QPixmap(imagePath).scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void QtLoadingLabel::SetLoadSuccess(const QString& imagePath)
{
    m_timer.stop();
    m_loading = false;
    setPixmap(QPixmap(imagePath).scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void QtLoadingLabel::SetRotateParam(int step, int interval)
{
    m_step = step;
    m_interval = interval;
    m_angle = 0;
}

bool QtLoadingLabel::event(QEvent* event)
{
    if (m_loading && event->type() == QEvent::Show) {
        SetProgress();
        m_timer.start(m_interval);
    } else if (m_loading && event->type() == QEvent::Hide) {
        m_timer.stop();
    }
    return QLabel::event(event);
}

void QtLoadingLabel::SetProgress()
{
    m_angle += m_step;
    // With a step of 30 from angle 0, the twelfth tick reaches 360 and wraps to 0.
    if (m_angle == 360)
        m_angle = 0;
    if (m_spinner.isNull())
        return;
    QPixmap frame(m_spinner.size());
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(frame.width() / 2.0, frame.height() / 2.0);
    painter.rotate(m_angle);
    // Moving the origin to the centre and back makes the image turn about its middle instead of
    // its top left corner.
    painter.translate(-frame.width() / 2.0, -frame.height() / 2.0);
    painter.drawPixmap(0, 0, m_spinner);
    painter.end();
    setPixmap(frame);
}
