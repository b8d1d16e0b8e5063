#include "app/PinCodeWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <functional>

#include "common/AppState.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"

namespace {

// The window's own sheet: the pictures that follow the labels' "status".
const char kWindowSheet[] =
    "QWidget{font-family:\"Microsoft YaHei\";}\n"
    "QWidget#PinCodeWindow{background:transparent;}\n"
    "QLabel#iconLabel,QLabel#iconLabel_2{border-image:url(:/Resources/Images/head_pin.png);}\n"
    "QLabel#netIconLabel[status=\"normal\"],QLabel#netIconLabel_2[status=\"normal\"]"
    "{border-image:url(:/Resources/Images/header_wifi.png);}\n"
    "QLabel#netIconLabel[status=\"error\"],QLabel#netIconLabel_2[status=\"error\"]"
    "{border-image:url(:/Resources/Images/header_wifi_error.png);}\n"
    "QLabel#netIconLabel[status=\"disconnect\"],QLabel#netIconLabel_2[status=\"disconnect\"]"
    "{border-image:url(:/Resources/Images/header_wifi_noconnect.png);}\n"
    "QLabel#netIconLabel[status=\"eth\"],QLabel#netIconLabel_2[status=\"eth\"]"
    "{border-image:url(:/Resources/Images/header_wifi_eth.png);}\n"
    "QLabel#lineLabel{background-color:#809196A0;}\n";

const char kBroadcastIcon[] = "border-image:url(:/Resources/Images/ic_pop_Broadcast .png);";

void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void Post(QtCustomEvent::EventType type, const QString& data = QString())
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type, data));
}

template <class T>
T* Named(const char* name, QWidget* parent)
{
    auto* widget = new T(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QHBoxLayout* Row(const char* name, QWidget* owner, int spacing, int left = 0, int top = 0, int right = 0,
                 int bottom = 0)
{
    auto* layout = new QHBoxLayout(owner);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(spacing);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

QLabel* Picture(const char* name, QWidget* parent, int w, int h, const char* image = nullptr)
{
    auto* label = Named<QLabel>(name, parent);
    label->setFixedSize(w, h);
    if (image)
        label->setStyleSheet(QStringLiteral("border-image:url(%1);").arg(QString::fromLatin1(image)));
    return label;
}

// Broadcasting belongs to the screen-group bridge, which this build of the
// program does not have: nothing can start or stop it, and the group
// controls stay hidden because no screen group is ever joined.
namespace ScreenGroupAccess {
bool StartBroadCast() { return false; }
bool StopBroadCast() { return false; }
// The group controller is idle (3) with members connected.
bool IsIdleWithMembers() { return false; }
}  // namespace ScreenGroupAccess

}  // namespace

PinCodeWindow::PinCodeWindow(QWidget* parent) : QWidget(parent)
{
    SetupUi();
    DPIHelper::ResizeWidgetByDPI(*this);

    setWindowFlags(Qt::CoverWindow | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Above every other window from the start (the stays-on-top hint is the
    // X11 form of a topmost window).
    show();
    raise();

    qRegisterMetaType<NetworkInfo>("NetworkInfo");
    Init();

    QCoreApplication::instance()->installEventFilter(this);
    m_showMainFrame->installEventFilter(this);
    m_screencopyFrame->hide();
    m_screencopyFrame2->hide();
    m_shownPage = m_baseMode;
    SetBroadcastStatus(QStringLiteral("unableToBroadcast"));
}

PinCodeWindow::~PinCodeWindow()
{
    using std::placeholders::_1;
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&PinCodeWindow::OnNetworkInfoCallback, this, _1));
}

void PinCodeWindow::SetupUi()
{
    setObjectName(QStringLiteral("PinCodeWindow"));
    resize(500, 353);
    setStyleSheet(QString::fromLatin1(kWindowSheet));
    setWindowTitle(tr("PinCodeWindow"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_stackedWidget = Named<QStackedWidget>("stackedWidget", this);
    outer->addWidget(m_stackedWidget);

    // Page 0: the normal bar.
    m_normalPage = Named<QWidget>("normalPage", nullptr);
    m_normalPage->setFixedSize(500, 54);
    auto* normalRow = Row("horizontalLayout", m_normalPage, 0);
    normalRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_normalFrame = Named<QFrame>("normalFrame", m_normalPage);
    normalRow->addWidget(m_normalFrame);
    m_normalRightSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    normalRow->addItem(m_normalRightSpacer);
    auto* normalFrameRow = Row("horizontalLayout_2", m_normalFrame, 12, 12, 0, 12, 0);
    normalFrameRow->addWidget(Picture("iconLabel", m_normalFrame, 30, 30));
    m_pinCodeLabel = Named<QLabel>("pinCodeLabel", m_normalFrame);
    m_pinCodeLabel->setText(tr("------"));
    normalFrameRow->addWidget(m_pinCodeLabel);
    m_screencopyFrame = Named<QFrame>("screencopyFrame", m_normalFrame);
    auto* copyRow = Row("horizontalLayout_3", m_screencopyFrame, 12);
    copyRow->addWidget(Picture("eageLine", m_screencopyFrame, 1, 18));
    m_broadcastButton1 = Named<QPushButton>("broadcastButton1", m_screencopyFrame);
    m_broadcastButton1->setMinimumSize(105, 30);
    m_broadcastButton1->setCursor(Qt::PointingHandCursor);
    m_broadcastButton1->setText(tr("Broadcast"));
    copyRow->addWidget(m_broadcastButton1);
    m_label = Picture("label", m_screencopyFrame, 30, 30, nullptr);
    m_label->setStyleSheet(QString::fromLatin1(kBroadcastIcon));
    m_label->setCursor(Qt::PointingHandCursor);
    copyRow->addWidget(m_label);
    normalFrameRow->addWidget(m_screencopyFrame);

    // Page 1: the mini bar.
    m_minPage = Named<QWidget>("minPage", nullptr);
    m_minPage->setFixedSize(500, 54);
    auto* minRow = Row("horizontalLayout_4", m_minPage, 0);
    m_minLeftSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    minRow->addItem(m_minLeftSpacer);
    m_minFrame = Named<QFrame>("minFrame", m_minPage);
    m_minFrame->setMinimumWidth(66);
    m_minFrame->setMaximumWidth(500);
    minRow->addWidget(m_minFrame);
    minRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* minFrameRow = Row("horizontalLayout_5", m_minFrame, 12, 18, 0, 18, 0);
    minFrameRow->addWidget(Picture("iconLabel_2", m_minFrame, 30, 30));
    m_screencopyFrame2 = Named<QFrame>("screencopyFrame_2", m_minFrame);
    auto* copyRow2 = Row("horizontalLayout_6", m_screencopyFrame2, 12);
    copyRow2->addWidget(Picture("eageLine_2", m_screencopyFrame2, 1, 18));
    m_broadcastButton12 = Named<QPushButton>("broadcastButton1_2", m_screencopyFrame2);
    m_broadcastButton12->setFixedSize(105, 30);
    m_broadcastButton12->setCursor(Qt::PointingHandCursor);
    m_broadcastButton12->setText(tr("Broadcast"));
    copyRow2->addWidget(m_broadcastButton12);
    m_label2 = Picture("label_2", m_screencopyFrame2, 30, 30, nullptr);
    m_label2->setStyleSheet(QString::fromLatin1(kBroadcastIcon));
    m_label2->setCursor(Qt::PointingHandCursor);
    copyRow2->addWidget(m_label2);
    minFrameRow->addWidget(m_screencopyFrame2);

    // Page 2: the expanded card.
    m_maxPage = Named<QWidget>("maxPage", nullptr);
    m_maxPage->setFixedWidth(300);
    m_maxPage->setMinimumHeight(270);
    m_maxPage->setMaximumHeight(354);
    auto* card = new QVBoxLayout(m_maxPage);
    card->setObjectName(QStringLiteral("verticalLayout_2"));
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(0);

    auto* topFrame = Named<QFrame>("topFrame", m_maxPage);
    topFrame->setFixedWidth(300);
    auto* top = new QVBoxLayout(topFrame);
    top->setObjectName(QStringLiteral("verticalLayout_3"));
    top->setContentsMargins(0, 12, 0, 0);
    top->setSpacing(0);
    m_networkStackedWidget = Named<QStackedWidget>("networkStackedWidget", topFrame);
    m_oneLinePage = Named<QWidget>("oneLinePage", nullptr);
    auto* oneLineRow = Row("horizontalLayout_7", m_oneLinePage, 0);
    oneLineRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_oneLineFrame = Named<QFrame>("oneLineFrame", m_oneLinePage);
    m_oneLineFrame->setMaximumSize(240, 30);
    oneLineRow->addWidget(m_oneLineFrame);
    oneLineRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* lineRow = Row("horizontalLayout_8", m_oneLineFrame, 6);
    m_netIconLabel = Picture("netIconLabel", m_oneLineFrame, 18, 18);
    m_netNameLabel = Named<QLabel>("netNameLabel", m_oneLineFrame);
    m_netNameLabel->setText(tr("TextLabel"));
    m_deviceIconLabel = Picture("deviceIconLabel", m_oneLineFrame, 18, 18, ":/Resources/Images/header_device.png");
    m_deviceNameLabel = Named<QLabel>("deviceNameLabel", m_oneLineFrame);
    m_deviceNameLabel->setText(tr("TextLabel"));
    lineRow->addWidget(m_netIconLabel);
    lineRow->addWidget(m_netNameLabel);
    lineRow->addWidget(Picture("lineLabel", m_oneLineFrame, 1, 12));
    lineRow->addWidget(m_deviceIconLabel);
    lineRow->addWidget(m_deviceNameLabel);

    m_twoLinePage = Named<QWidget>("twoLinePage", nullptr);
    auto* twoLines = new QVBoxLayout(m_twoLinePage);
    twoLines->setObjectName(QStringLiteral("verticalLayout_4"));
    twoLines->setContentsMargins(0, 0, 0, 0);
    twoLines->setSpacing(6);
    auto* netFrame = Named<QFrame>("netFrame", m_twoLinePage);
    auto* netRow = Row("horizontalLayout_9", netFrame, 6, 24, 0, 24, 0);
    m_netIconLabel2 = Picture("netIconLabel_2", netFrame, 18, 18);
    m_netNameLabel2 = Named<QLabel>("netNameLabel_2", netFrame);
    m_netNameLabel2->setText(tr("TextLabel"));
    netRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    netRow->addWidget(m_netIconLabel2);
    netRow->addWidget(m_netNameLabel2);
    netRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* deviceFrame = Named<QFrame>("deviceFrame", m_twoLinePage);
    auto* deviceRow = Row("horizontalLayout_10", deviceFrame, 6, 24, 0, 24, 0);
    m_deviceNameLabel2 = Named<QLabel>("deviceNameLabel_2", deviceFrame);
    m_deviceNameLabel2->setText(tr("TextLabel"));
    deviceRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    deviceRow->addWidget(Picture("deviceIconLabel_2", deviceFrame, 18, 18, ":/Resources/Images/header_device.png"));
    deviceRow->addWidget(m_deviceNameLabel2);
    deviceRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    twoLines->addWidget(netFrame);
    twoLines->addWidget(deviceFrame);
    m_networkStackedWidget->addWidget(m_oneLinePage);
    m_networkStackedWidget->addWidget(m_twoLinePage);
    m_networkStackedWidget->setCurrentIndex(0);
    top->addWidget(m_networkStackedWidget);

    m_pinCodeFrame = Named<QFrame>("pinCodeFrame", topFrame);
    m_pinCodeFrame->setFixedHeight(57);
    auto* pinRow = Row("horizontalLayout_11", m_pinCodeFrame, 0);
    m_maxPinCodeLabel = Named<QLabel>("maxPinCodeLabel", m_pinCodeFrame);
    m_maxPinCodeLabel->setAlignment(Qt::AlignCenter);
    m_maxPinCodeLabel->setText(tr("------"));
    pinRow->addWidget(m_maxPinCodeLabel);
    top->addWidget(m_pinCodeFrame);
    card->addWidget(topFrame);

    m_changeSizeFrame = Named<QFrame>("changeSizeFrame", m_maxPage);
    m_changeSizeFrame->setFixedSize(300, 84);
    auto* sizeRow = Row("horizontalLayout_12", m_changeSizeFrame, 8, 24, 0, 24, 0);
    sizeRow->addWidget(Picture("changeSizeIcon", m_changeSizeFrame, 18, 18, ":/Resources/Images/ic_floating.png"));
    auto* changeSizeText = Named<QLabel>("changeSizeText", m_changeSizeFrame);
    changeSizeText->setText(tr("settings_show_code"));
    sizeRow->addWidget(changeSizeText);
    sizeRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_normalRadioButton = Named<QRadioButton>("normalRadioButton", m_changeSizeFrame);
    m_normalRadioButton->setText(tr("Normal"));
    m_minRadioButton = Named<QRadioButton>("minRadioButton", m_changeSizeFrame);
    m_minRadioButton->setText(tr("Mini"));
    sizeRow->addWidget(m_normalRadioButton);
    sizeRow->addWidget(m_minRadioButton);
    card->addWidget(m_changeSizeFrame);

    m_showMainFrame = Named<QFrame>("showMainFrame", m_maxPage);
    m_showMainFrame->setFixedSize(300, 54);
    m_showMainFrame->setCursor(Qt::PointingHandCursor);
    auto* mainRow = Row("horizontalLayout_13", m_showMainFrame, 8, 24, 0, 24, 0);
    mainRow->addWidget(Picture("showMainIcon", m_showMainFrame, 18, 18, ":/Resources/Images/header_home.png"));
    auto* showMainText = Named<QLabel>("showMainText", m_showMainFrame);
    showMainText->setText(tr("settings_view_main"));
    mainRow->addWidget(showMainText);
    mainRow->addItem(new QSpacerItem(10, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    mainRow->addWidget(Picture("showMainArrow", m_showMainFrame, 16, 16, ":/Resources/Images/ic_arrow_right.png"));
    card->addWidget(m_showMainFrame);

    m_showPlayFrame = Named<QFrame>("showPlayFrame", m_maxPage);
    m_showPlayFrame->setFixedSize(300, 54);
    m_showPlayFrame->hide();
    card->addWidget(m_showPlayFrame);

    m_stackedWidget->addWidget(m_normalPage);
    m_stackedWidget->addWidget(m_minPage);
    m_stackedWidget->addWidget(m_maxPage);
    m_stackedWidget->setCurrentIndex(MiniPage);
}

void PinCodeWindow::Init()
{
    m_buttonGroup = new QButtonGroup(this);
    m_buttonGroup->addButton(m_normalRadioButton, 0);
    m_buttonGroup->addButton(m_minRadioButton, 1);
    connect(m_buttonGroup, &QButtonGroup::idClicked, this,
            &PinCodeWindow::OnFloatWindowRadioButtonClick);

    connect(this, &PinCodeWindow::NetworkChange, this, &PinCodeWindow::OnNetworkChange);
    connect(m_broadcastButton1, &QPushButton::clicked, this, &PinCodeWindow::OnBroadCastButtonClicked);
    connect(m_broadcastButton12, &QPushButton::clicked, this, &PinCodeWindow::OnBroadCastButtonClicked);

    using std::placeholders::_1;
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&PinCodeWindow::OnNetworkInfoCallback, this, _1));

    SetDeviceNameText(QString::fromStdString(AppState::GetInstance()->GetClientName()));
    ClampPosition();
    m_label->installEventFilter(this);
    m_label2->installEventFilter(this);
}

void PinCodeWindow::OnNetworkInfoCallback(NetworkInfo info) { emit NetworkChange(std::move(info)); }

void PinCodeWindow::OnNetworkChange(NetworkInfo info)
{
    QString status;
    switch (info.type) {
    case kNetworkWired: status = QStringLiteral("eth"); break;
    case kNetworkWireless: status = QStringLiteral("normal"); break;
    case kNetworkNone: status = QStringLiteral("disconnect"); break;
    default: status = QStringLiteral("error"); break;
    }
    for (QLabel* icon : {m_netIconLabel, m_netIconLabel2}) {
        icon->setProperty("status", status);
        Repolish(icon);
    }
    const QString text = info.connected ? QString::fromStdString(info.name) : tr("network_not_connected");
    m_netNameLabel->setText(text);
    m_netNameLabel2->setText(text);
}

void PinCodeWindow::SetPinCodeText(const QString& text)
{
    const QString shown = text.left(3) + QLatin1Char(' ') + text.mid(3);
    m_pinCodeLabel->setText(shown);
    m_maxPinCodeLabel->setText(shown);
}

void PinCodeWindow::SetDeviceNameText(const QString& text)
{
    m_deviceNameLabel->setText(text);
    m_deviceNameLabel2->setText(text);
}

void PinCodeWindow::OnFloatWindowRadioButtonClick(int index)
{
    // The settings page stores the choice when this event reaches it.
    Post(QtCustomEvent::FloatWindowIndexChanged, QString::number(index));
}

void PinCodeWindow::ApplyFloatWindowMode(int mode)
{
    if (mode == 2) {
        hide();
        return;
    }
    const int page = mode == 0 ? NormalPage : MiniPage;
    (page == NormalPage ? m_normalRadioButton : m_minRadioButton)->setChecked(true);
    m_baseMode = page;
    m_shownPage = page;
    m_stackedWidget->setCurrentIndex(page);
    show();
}

void PinCodeWindow::SetBroadcastStatus(const QString& status)
{
    m_broadcastButton1->hide();
    m_broadcastButton12->hide();
    QString text;
    bool enabled = true;
    if (status == QLatin1String("unBroadcasting")) {
        text = tr("string_screen_group_broadcast");
    } else if (status == QLatin1String("broadcasting")) {
        text = tr("string_screen_group_stop_broadcast");
    } else if (status == QLatin1String("unableToBroadcast")) {
        text = tr("string_screen_group_broadcast");
        enabled = false;
    }
    for (QPushButton* button : {m_broadcastButton1, m_broadcastButton12}) {
        if (!text.isEmpty()) {
            button->setProperty("status", status);
            button->setText(text);
            button->setEnabled(enabled);
        }
        Repolish(button);
        button->show();
    }
}

void PinCodeWindow::OnBroadCastButtonClicked()
{
    const QString status = m_broadcastButton1->property("status").toString();
    if (status == QLatin1String("broadcasting")) {
        if (ScreenGroupAccess::StopBroadCast()) {
            SetBroadcastStatus(QStringLiteral("unBroadcasting"));
            Post(QtCustomEvent::BroadcastStopped);
        }
    } else if (status == QLatin1String("unBroadcasting")) {
        if (ScreenGroupAccess::StartBroadCast()) {
            SetBroadcastStatus(QStringLiteral("broadcasting"));
            Post(QtCustomEvent::BroadcastStarted);
        }
    }
}

void PinCodeWindow::OnShareStopped()
{
    if (ScreenGroupAccess::IsIdleWithMembers())
        SetBroadcastStatus(QStringLiteral("unBroadcasting"));
}

bool PinCodeWindow::eventFilter(QObject* watched, QEvent* event)
{
    const int type = static_cast<int>(event->type());
    if (watched == QCoreApplication::instance()) {
        const auto* custom = dynamic_cast<const QtCustomEvent*>(event);
        switch (type) {
        case QtCustomEvent::PinCodeChanged:
            if (custom)
                SetPinCodeText(custom->GetData());
            break;
        case QtCustomEvent::DeviceNameChanged:
            if (custom)
                SetDeviceNameText(custom->GetData());
            break;
        case QtCustomEvent::FloatWindowIndexChanged:
            if (custom)
                ApplyFloatWindowMode(custom->GetData().toInt(nullptr, 10));
            break;
        case QtCustomEvent::BroadcastStarted:
            SetBroadcastStatus(QStringLiteral("broadcasting"));
            ClampPosition();
            break;
        case QtCustomEvent::BroadcastStopped:
            SetBroadcastStatus(QStringLiteral("unBroadcasting"));
            ClampPosition();
            break;
        case QtCustomEvent::ScreenGroupJoined:
            ClampPosition();
            m_screencopyFrame->show();
            m_screencopyFrame2->show();
            update();
            break;
        case QtCustomEvent::ScreenGroupLeft:
            m_screencopyFrame->hide();
            m_screencopyFrame2->hide();
            update();
            break;
        case QtCustomEvent::GroupButtonsShown:
            m_broadcastButton1->show();
            m_broadcastButton12->show();
            update();
            break;
        case QtCustomEvent::GroupButtonsHidden:
            m_broadcastButton1->hide();
            m_broadcastButton12->hide();
            update();
            break;
        case QtCustomEvent::ShareToMainStarted:
        case QtCustomEvent::ShareToGroupStarted:
        case QtCustomEvent::BroadcastUnavailable:
            SetBroadcastStatus(QStringLiteral("unableToBroadcast"));
            break;
        case QtCustomEvent::ShareToMainStopped:
        case QtCustomEvent::ShareToGroupStopped:
            OnShareStopped();
            break;
        case QtCustomEvent::BroadcastDisabled:
            SetBroadcastStatus(QStringLiteral("unBroadcasting"));
            break;
        default:
            break;
        }
    } else if (watched == m_showMainFrame) {
        // The application filter and the frame's own filter both see one
        // release; the main window shows itself either way.
        if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            Post(QtCustomEvent::ShowMainWindowRequest);
    } else if (watched == m_label || watched == m_label2) {
        if (type == QEvent::MouseButtonRelease) {
            Post(QtCustomEvent::ShowScreenGroupPage);
            return true;
        }
    }
    // Every event of the application passes here: the panel stays inside
    // the screen after any change of page, size or screen.
    ClampPosition();
    return QWidget::eventFilter(watched, event);
}

void PinCodeWindow::ClampPosition()
{
    const int available = QGuiApplication::primaryScreen()->availableGeometry().width();
    switch (m_shownPage) {
    case NormalPage:
        m_maxX = available - m_normalRightSpacer->geometry().width() - m_normalFrame->width();
        m_minX = -m_normalRightSpacer->geometry().width() - 1;
        break;
    case MiniPage:
        m_maxX = available - m_minLeftSpacer->geometry().width() - m_minFrame->width();
        m_minX = -m_minLeftSpacer->geometry().width();
        break;
    case ExpandedPage:
        m_maxX = available - m_maxPage->width();
        m_minX = 0;
        break;
    default:
        break;
    }
    const int x = qMin(qMax(this->x(), m_minX), m_maxX);
    if (x != this->x() || this->y() != 0)
        move(x, 0);
}

void PinCodeWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint offset = event->globalPos() - frameGeometry().topLeft();
    m_pressX = offset.x();
    m_pressY = offset.y();
    m_dragged = false;
}

void PinCodeWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() != Qt::LeftButton)
        return;
    ClampPosition();
    const int x = qMax(qMin(event->globalPos().x() - m_pressX, m_maxX), m_minX);
    move(x, 0);
    m_dragged = true;
}

void PinCodeWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_dragged)
        return;
    ShowExpanded();
    ClampPosition();
}

void PinCodeWindow::ShowExpanded()
{
    const double r = DPIHelper::GetDevicePixelRatio();
    m_deviceNameLabel->adjustSize();
    m_netNameLabel->adjustSize();
    const int needed = m_deviceIconLabel->width() + m_deviceNameLabel->width() + m_netNameLabel->width() +
                       m_netIconLabel->width() + 2 * (static_cast<int>(r * 12) + static_cast<int>(r * 6)) +
                       static_cast<int>(r * 30);
    const double base = m_pinCodeFrame->height() + r * 45;
    double total = 0;
    if (needed > m_oneLineFrame->maximumWidth()) {
        m_networkStackedWidget->setCurrentWidget(m_twoLinePage);
        total = static_cast<int>(base) + r * 70;
    } else {
        m_networkStackedWidget->setCurrentWidget(m_oneLinePage);
        total = static_cast<int>(base) + r * 30;
    }
    m_maxPage->setFixedHeight(m_showMainFrame->height() + m_changeSizeFrame->height() + static_cast<int>(total));
    m_stackedWidget->setCurrentIndex(ExpandedPage);
    m_shownPage = ExpandedPage;
    ClampPosition();
}

void PinCodeWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        m_stackedWidget->setCurrentIndex(m_baseMode);
        m_shownPage = m_baseMode;
    }
    QWidget::changeEvent(event);
}
