#include "app/MoreDialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QStyle>

#include "platform/log/Logger.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_MoreDialog.h"

namespace {

void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

MoreDialog::MoreDialog(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui_MoreDialog>())
{
    m_ui->setupUi(this);
    DPIHelper::ResizeWidgetByDPI(*this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);

    for (QFrame* entry : {m_ui->screenCopyFrame, m_ui->settingFrame, m_ui->aboutFrame})
        entry->installEventFilter(this);

    m_ui->screenCopyLabel->setText(tr("string_screen_group_entrance"));

    auto* updateShadow = new QGraphicsDropShadowEffect(m_ui->updateFrame);
    updateShadow->setOffset(0, 2);
    updateShadow->setColor(QColor(QStringLiteral("#F85D50")));
    updateShadow->setBlurRadius(8);
    m_ui->updateFrame->setGraphicsEffect(updateShadow);

    m_ui->updateFrame->hide();
    m_ui->inGroupFrame->hide();
    adjustSize();
    QCoreApplication::instance()->installEventFilter(this);
}

MoreDialog::~MoreDialog()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void MoreDialog::ShowAbove(int x, int y)
{
    adjustSize();
    move(x, y - height());
    // Shown, hidden and shown again: a pop-up that was closed by a press
    // outside it comes back with its grab.
    show();
    hide();
    show();
}

void MoreDialog::showEvent(QShowEvent* event)
{
    adjustSize();
    QDialog::showEvent(event);
}

void MoreDialog::SetBadgeShadow(const char* colour)
{
    auto* shadow = new QGraphicsDropShadowEffect(m_ui->inGroupFrame);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(QString::fromLatin1(colour)));
    shadow->setBlurRadius(8);
    m_ui->inGroupFrame->setGraphicsEffect(shadow);  // replaces (and deletes) the one before
}

void MoreDialog::AdjustToBadge()
{
    // A new badge text or a shown or hidden badge changes the size hint of
    // the widget right above it at once, but the frames further up learn of
    // it only from posted layout requests, one level per pass of the event
    // loop; until then adjustSize() would size the menu for the badge's
    // previous state (cutting a longer text, or wider than needed after the
    // group is left). Tell each level now.
    for (QWidget* level = m_ui->inGroupFrame; level && level != this; level = level->parentWidget())
        level->updateGeometry();
    adjustSize();
}

void MoreDialog::ShowInGroupBadge()
{
    m_ui->inGroupFrame->show();
    m_ui->inGroupFrame->setProperty("status", QStringLiteral("inGroup"));
    Repolish(m_ui->inGroupFrame);
    m_ui->inGroupLabel->setText(tr("string_screen_group_state_in_group"));
    SetBadgeShadow("#2A73FF");
    AdjustToBadge();
    update();
}

void MoreDialog::ShowSharingBadge()
{
    m_ui->inGroupFrame->show();
    m_ui->inGroupFrame->setProperty("status", QStringLiteral("broadcasting"));
    Repolish(m_ui->inGroupFrame);
    const QString text = tr("string_screen_group_state_sharing");
    m_ui->inGroupLabel->setText(text);
    const int textWidth = QFontMetrics(m_ui->inGroupLabel->font()).horizontalAdvance(text);
    m_ui->inGroupLabel->setFixedWidth(static_cast<int>(textWidth + 7 * DPIHelper::GetDevicePixelRatio()));
    SetBadgeShadow("#02CBAF");
    AdjustToBadge();
    update();
}

bool MoreDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()) {
        switch (static_cast<int>(event->type())) {
        case QtCustomEvent::UpdateAvailable:
            m_ui->updateFrame->show();
            break;
        case QtCustomEvent::BroadcastStarted:
            ShowSharingBadge();
            break;
        case QtCustomEvent::BroadcastStopped:
        case QtCustomEvent::ScreenGroupJoined:
            ShowInGroupBadge();
            break;
        case QtCustomEvent::ScreenGroupLeft:
            m_ui->inGroupFrame->hide();
            AdjustToBadge();
            break;
        default:
            break;
        }
        return QDialog::eventFilter(watched, event);
    }

    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<const QMouseEvent*>(event);
        const bool seen = press == m_handledPress && press->timestamp() == m_handledPressTime;
        if (!seen) {
            int index = 0;
            if (watched == m_ui->screenCopyFrame) {
                KSLOG(1) << "Click screenCopy button";
                index = ScreenGroupEntry;
            } else if (watched == m_ui->settingFrame) {
                KSLOG(1) << "Click setting button";
                index = SettingEntry;
            } else if (watched == m_ui->aboutFrame) {
                KSLOG(1) << "Click about button";
                index = AboutEntry;
            }
            if (index != 0) {
                m_handledPress = press;
                m_handledPressTime = press->timestamp();
                emit MoreItemClicked(index);
            }
        }
        // Any press anywhere in the application closes the menu.
        if (isVisible())
            close();
    }
    return QDialog::eventFilter(watched, event);
}
