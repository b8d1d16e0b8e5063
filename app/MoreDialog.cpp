#include "app/MoreDialog.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/log/Logger.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"

namespace {

const char kEntrySheet[] =
    "QFrame#%1{background-color:#FFFFFF;}"
    "QFrame#%1:hover{background-color:#80EAECEF;}"
    "QFrame#%1:pressed{background-color:#80EAECEF;}";

struct EntryRow {
    QFrame* frame;
    QHBoxLayout* layout;
    QLabel* text;
};

EntryRow MakeEntry(QWidget* parent, const char* frameName, const char* layoutName, const char* iconName,
                   const char* textName, const char* iconPath, int rightMargin)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(frameName));
    frame->setFixedHeight(48);
    frame->setStyleSheet(QString::fromLatin1(kEntrySheet).arg(QString::fromLatin1(frameName)));
    frame->setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(frame);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setSpacing(12);
    layout->setContentsMargins(12, 0, rightMargin, 0);
    auto* icon = new QLabel(frame);
    icon->setObjectName(QString::fromLatin1(iconName));
    icon->setFixedSize(24, 24);
    icon->setScaledContents(true);
    icon->setPixmap(QPixmap(QString::fromLatin1(iconPath)));
    auto* text = new QLabel(frame);
    text->setObjectName(QString::fromLatin1(textName));
    layout->addWidget(icon);
    layout->addWidget(text);
    return {frame, layout, text};
}

void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

MoreDialog::MoreDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MoreDialog"));
    setMinimumWidth(214);
    setWindowTitle(tr("MoreDialog"));

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 12);
    outer->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_menuFrame = new QFrame(this);
    m_menuFrame->setObjectName(QStringLiteral("menuFrame"));
    m_menuFrame->setStyleSheet(
        QStringLiteral("QFrame#menuFrame{background-color:#FFFFFF;border-radius:12px;border:none;}"));
    auto* entries = new QVBoxLayout(m_menuFrame);
    entries->setObjectName(QStringLiteral("verticalLayout"));
    entries->setSpacing(0);
    entries->setContentsMargins(2, 6, 2, 6);

    EntryRow screenCopy = MakeEntry(m_menuFrame, "screenCopyFrame", "horizontalLayout_3", "screenCopyIcon",
                                    "screenCopyLabel", ":/Resources/Images/ic_copy_normal.png", 5);
    m_screenCopyFrame = screenCopy.frame;
    m_screenCopyLabel = screenCopy.text;
    m_screenCopyLabel->setText(tr("string_screen_group_entrance"));
    m_inGroupFrame = new QFrame(m_screenCopyFrame);
    m_inGroupFrame->setObjectName(QStringLiteral("inGroupFrame"));
    m_inGroupFrame->setMinimumSize(70, 24);
    m_inGroupFrame->setMaximumSize(600, 24);
    auto* badge = new QHBoxLayout(m_inGroupFrame);
    badge->setObjectName(QStringLiteral("horizontalLayout_6"));
    badge->setContentsMargins(0, 0, 0, 0);
    m_inGroupLabel = new QLabel(m_inGroupFrame);
    m_inGroupLabel->setObjectName(QStringLiteral("inGroupLabel"));
    m_inGroupLabel->setMinimumSize(60, 18);
    m_inGroupLabel->setMaximumSize(600, 18);
    m_inGroupLabel->setAlignment(Qt::AlignCenter);
    badge->addWidget(m_inGroupLabel);
    screenCopy.layout->addWidget(m_inGroupFrame);
    screenCopy.layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    EntryRow setting = MakeEntry(m_menuFrame, "settingFrame", "horizontalLayout_4", "settingIcon", "settingLabel",
                                 ":/Resources/Images/ic_setting.png", 0);
    m_settingFrame = setting.frame;
    setting.text->setText(tr("settings"));

    EntryRow about = MakeEntry(m_menuFrame, "aboutFrame", "horizontalLayout_2", "aboutIcon", "aboutLabel",
                               ":/Resources/Images/ic_about_normal.png", 12);
    m_aboutFrame = about.frame;
    about.text->setText(tr("about"));
    m_updateFrame = new QFrame(m_aboutFrame);
    m_updateFrame->setObjectName(QStringLiteral("updateFrame"));
    m_updateFrame->setFixedSize(42, 24);
    auto* update = new QHBoxLayout(m_updateFrame);
    update->setObjectName(QStringLiteral("horizontalLayout_5"));
    update->setContentsMargins(0, 0, 0, 0);
    auto* newLabel = new QLabel(m_updateFrame);
    newLabel->setObjectName(QStringLiteral("textLabel"));
    newLabel->setFixedSize(24, 18);
    newLabel->setAlignment(Qt::AlignCenter);
    newLabel->setText(tr("New"));
    update->addWidget(newLabel, 0, Qt::AlignCenter);
    about.layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    about.layout->addWidget(m_updateFrame);

    entries->addWidget(m_screenCopyFrame);
    entries->addWidget(m_settingFrame);
    entries->addWidget(m_aboutFrame);
    outer->addWidget(m_menuFrame);

    auto* arrowLayout = new QHBoxLayout();
    arrowLayout->setObjectName(QStringLiteral("arrowLayout"));
    arrowLayout->setContentsMargins(0, 0, 126, 0);
    m_arrowLabel = new QLabel(this);
    m_arrowLabel->setObjectName(QStringLiteral("arrowLabel"));
    m_arrowLabel->setFixedSize(16, 8);
    m_arrowLabel->setStyleSheet(QStringLiteral("background:transparent;"));
    m_arrowLabel->setScaledContents(true);
    m_arrowLabel->setPixmap(QPixmap(QStringLiteral(":/Resources/Images/bg_pop-up_triangle.png")));
    arrowLayout->addItem(new QSpacerItem(40, 8, QSizePolicy::Expanding, QSizePolicy::Minimum));
    arrowLayout->addWidget(m_arrowLabel);
    outer->addLayout(arrowLayout);

    DPIHelper::ResizeWidgetByDPI(*this);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);

    for (QFrame* entry : {m_screenCopyFrame, m_settingFrame, m_aboutFrame})
        entry->installEventFilter(this);

    auto* updateShadow = new QGraphicsDropShadowEffect(m_updateFrame);
    updateShadow->setOffset(0, 2);
    updateShadow->setColor(QColor(QStringLiteral("#F85D50")));
    updateShadow->setBlurRadius(8);
    m_updateFrame->setGraphicsEffect(updateShadow);

    m_updateFrame->hide();
    m_inGroupFrame->hide();
    adjustSize();
    QCoreApplication::instance()->installEventFilter(this);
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
    auto* shadow = new QGraphicsDropShadowEffect(m_inGroupFrame);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(QString::fromLatin1(colour)));
    shadow->setBlurRadius(8);
    m_inGroupFrame->setGraphicsEffect(shadow);  // replaces (and deletes) the one before
}

void MoreDialog::ShowInGroupBadge()
{
    m_inGroupFrame->show();
    m_inGroupFrame->setProperty("status", QStringLiteral("inGroup"));
    Repolish(m_inGroupFrame);
    m_inGroupLabel->setText(tr("string_screen_group_state_in_group"));
    SetBadgeShadow("#2A73FF");
    adjustSize();
    update();
}

void MoreDialog::ShowSharingBadge()
{
    m_inGroupFrame->show();
    m_inGroupFrame->setProperty("status", QStringLiteral("broadcasting"));
    Repolish(m_inGroupFrame);
    const QString text = tr("string_screen_group_state_sharing");
    m_inGroupLabel->setText(text);
    m_inGroupLabel->setFixedWidth(static_cast<int>(QFontMetrics(m_inGroupLabel->font()).horizontalAdvance(text) +
                                                   7 * DPIHelper::GetDevicePixelRatio()));
    SetBadgeShadow("#02CBAF");
    adjustSize();
    update();
}

bool MoreDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()) {
        switch (static_cast<int>(event->type())) {
        case QtCustomEvent::UpdateAvailable:
            m_updateFrame->show();
            break;
        case QtCustomEvent::BroadcastStarted:
            ShowSharingBadge();
            break;
        case QtCustomEvent::BroadcastStopped:
        case QtCustomEvent::ScreenGroupJoined:
            ShowInGroupBadge();
            break;
        case QtCustomEvent::ScreenGroupLeft:
            m_inGroupFrame->hide();
            adjustSize();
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
            if (watched == m_screenCopyFrame) {
                KSLOG(1) << "Click screenCopy button";
                index = ScreenGroupEntry;
            } else if (watched == m_settingFrame) {
                KSLOG(1) << "Click setting button";
                index = SettingEntry;
            } else if (watched == m_aboutFrame) {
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
