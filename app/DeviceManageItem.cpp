/*
 * Builds one row and keeps its label, buttons and loading picture in step with a single state
 * number. After construction, a state reaches ApplyState from three sides: the device list through
 * SetDeviceState, the row's own invite button, and custom events caught by a filter on the
 * application object. Clicks travel the other way, as commands to the hub's controller addressed
 * by the sender's uuid. Looks are selected by dynamic properties that style sheets can match, so a
 * property change is followed by a repolish. The disconnect button's property also decides what a
 * click on it does.
 */
#include "app/DeviceManageItem.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "app/Dialogs.h"
#include "app/PeerText.h"
#include "app/ServerHub.h"
#include "core/DeviceController.h"
#include "platform/log/Logger.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "qtwidgets/QtLoadingLabel.h"

namespace {

// The picture of each sender kind; 13 (a screen-group member), 14 and any
// other type fall back to the receiver panel picture.
const char kIconSheet[] =
    "QLabel#iconLabel{border-image:url(:/Resources/Images/device_zaz.png);}"
    "QLabel#iconLabel[device=\"1\"],QLabel#iconLabel[device=\"2\"],QLabel#iconLabel[device=\"7\"]"
    "{border-image:url(:/Resources/Images/device_phone.png);}"
    "QLabel#iconLabel[device=\"3\"],QLabel#iconLabel[device=\"4\"],QLabel#iconLabel[device=\"5\"],"
    "QLabel#iconLabel[device=\"6\"]{border-image:url(:/Resources/Images/device_computer.png);}"
    "QLabel#iconLabel[device=\"8\"],QLabel#iconLabel[device=\"9\"]"
    "{border-image:url(:/Resources/Images/device_chromecast.png);}"
    "QLabel#iconLabel[device=\"10\"]{border-image:url(:/Resources/Images/device_airplay.png);}"
    "QLabel#iconLabel[device=\"11\"]{border-image:url(:/Resources/Images/device_dongle.png);}"
    "QLabel#iconLabel[device=\"12\"]{border-image:url(:/Resources/Images/device_miracast.png);}"
    "QLabel#iconLabel[device=\"15\"]{border-image:url(:/Resources/Images/device_webcast.png);}";

const char kLoadingImage[] = ":/Resources/Images/ic_loading.png";

// Qt does not re-evaluate property selectors in a style sheet when a dynamic property changes.
// Removing and reapplying the style makes it match the rules again; without this the widget would
// keep its old look.
void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QLabel* MakeSeparator(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedSize(1, 30);
    label->setStyleSheet(QStringLiteral("background-color:#EAECEF;"));
    return label;
}

QPushButton* MakeButton(const char* name, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The 5-second notice in the lower right corner of the primary screen.
void ShowCornerNotice(const QString& title, const QString& content)
{
    auto* notice = new PromptDialog(0, title, content, nullptr);
    CloseAfterDelay(notice, 5000);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The right edge ends at 98% of the available width and the top edge sits at 80% of the
    // height. With 1920 x 1040 available and a notice 300 wide, the notice is placed at x = 1581,
    // y = 832.
    notice->move(static_cast<int>(0.98 * available.width() - notice->width()),
                 static_cast<int>(0.8 * available.height()));
    notice->show();
}

// Returns the pointer by value, so the controller stays alive at least until the statement that
// uses it has finished.
std::shared_ptr<DeviceController> Controller() { return ServerHub::GetInstance()->GetDeviceController(); }

}  // namespace

DeviceManageItem::DeviceManageItem(QString deviceUuid, QString deviceName, int deviceType, QWidget* parent,
                                   bool touchGranted)
    : QtListWidgetItem(parent),
      m_deviceUuid(std::move(deviceUuid)),
      m_deviceName(std::move(deviceName)),
      m_deviceType(deviceType),
      m_touchGranted(touchGranted)
{
    // Has to run first: everything below, ApplyState included, dereferences the widgets created
    // there.
    BuildWidgets();

    // The sender's own name: cut, and never parsed as markup.
    m_nameLabel->setTextFormat(Qt::PlainText);
    const QFontMetrics metrics(m_nameLabel->font());
    // The label is still 167 pixels wide here, because the list scales the row only after
    // construction. The cut is therefore measured against the scaled width: at a ratio of 1.5 the
    // name may take 250 pixels.
    m_nameLabel->setText(metrics.elidedText(
        PeerText(m_deviceName), Qt::ElideRight, static_cast<int>(m_nameLabel->width() * DPIHelper::GetDevicePixelRatio())));

    m_grantButton->hide();
    SetGrantStatus(m_touchGranted);

    auto* shadow = new QGraphicsDropShadowEffect(m_oneItemPage);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("#EAECFF")));
    shadow->setBlurRadius(8);
    m_oneItemPage->setGraphicsEffect(shadow);

    // Gives the disconnect button its first "state" property, which the click handler reads.
    ApplyState(DeviceItem::Idle);
    setFixedHeight(58);

    // The selectors in the icon's style sheet compare strings, so the type is stored as text. The
    // sheet was set before this property existed, hence the repolish.
    m_iconLabel->setProperty("device", QString::number(m_deviceType));
    Repolish(m_iconLabel);

    m_loadingLabel->hide();
    m_loadingLabel->SetRotateParam(12, 30);

    // A filter on the application object sees the events of every object in the GUI thread, so
    // eventFilter has to sort out its own quickly. It is installed after the widgets exist because
    // its handlers change them. Qt drops the filter when the row is destroyed.
    QCoreApplication::instance()->installEventFilter(this);
    connect(m_disconnectButton, &QPushButton::clicked, this, &DeviceManageItem::OnDisconnectButtonClicked);
    connect(m_viewButton, &QPushButton::clicked, this, &DeviceManageItem::OnViewButtonClicked);
    connect(m_grantButton, &QPushButton::clicked, this, &DeviceManageItem::OnGrantButtonClickedSgl);
}

// Creates the fixed layout at its unscaled size, 776 x 58. The object names are part of the
// contract with style sheets, which select widgets by them, so renaming one can silently lose its
// look.
void DeviceManageItem::BuildWidgets()
{
    setObjectName(QStringLiteral("DeviceManageItem"));
    setFixedWidth(776);
    auto* vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->setSpacing(0);
    m_stackedWidget = new QStackedWidget(this);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    vertical->addWidget(m_stackedWidget);

    // Created without a parent; addWidget below hands it to the stacked widget, which then owns
    // it.
    m_oneItemPage = new QWidget();
    m_oneItemPage->setObjectName(QStringLiteral("oneItemPage"));
    m_oneItemPage->setFixedHeight(58);
    m_stackedWidget->addWidget(m_oneItemPage);
    auto* pageLayout = new QHBoxLayout(m_oneItemPage);
    pageLayout->setObjectName(QStringLiteral("horizontalLayout_6"));
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(8, 2, 8, 2);

    auto* card = new QFrame(m_oneItemPage);
    card->setObjectName(QStringLiteral("oneItemPageFrame"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setStyleSheet(
        QStringLiteral("QWidget#oneItemPageFrame\n{\nbackground-color: rgb(255, 255, 255);\nborder-radius:12px;\n}"));
    pageLayout->addWidget(card);
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setObjectName(QStringLiteral("horizontalLayout"));
    cardLayout->setSpacing(0);
    cardLayout->setContentsMargins(0, 0, 0, 0);

    // The names do not follow the screen: in a left-to-right layout this frame is added first and
    // stands at the left, while oneLeftFrame ends up at the right.
    auto* right = new QFrame(card);
    right->setObjectName(QStringLiteral("oneRightFrame"));
    right->setFixedWidth(235);
    auto* rightLayout = new QHBoxLayout(right);
    rightLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    rightLayout->setSpacing(12);
    rightLayout->setContentsMargins(30, 0, 0, 0);
    m_iconLabel = new QLabel(right);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setFixedSize(24, 24);
    // The plain iconLabel rule matches any type, but a rule with a device selector is more
    // specific and wins. Type 10 thus gets the AirPlay picture, while type 13 matches no such rule
    // and keeps the plain one.
    m_iconLabel->setStyleSheet(QString::fromLatin1(kIconSheet));
    m_nameLabel = new QLabel(right);
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_nameLabel->setFixedWidth(167);
    rightLayout->addWidget(m_iconLabel);
    rightLayout->addWidget(m_nameLabel);
    cardLayout->addWidget(right);

    auto* mid = new QFrame(card);
    mid->setObjectName(QStringLiteral("oneMidFrame"));
    mid->setFixedWidth(250);
    auto* midLayout = new QHBoxLayout(mid);
    midLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    midLayout->setSpacing(0);
    midLayout->setContentsMargins(0, 0, 0, 0);
    midLayout->addWidget(MakeSeparator("label", mid));
    auto* border = new QFrame(mid);
    border->setObjectName(QStringLiteral("borderFrame"));
    border->setFixedHeight(26);
    border->setFrameShape(QFrame::NoFrame);
    border->setStyleSheet(
        QStringLiteral("QFrame#borderFrame{border-left:1px solid #EAECEF;border-right:1px solid #EAECEF;}"));
    auto* borderLayout = new QHBoxLayout(border);
    borderLayout->setObjectName(QStringLiteral("horizontalLayout_5"));
    borderLayout->setContentsMargins(24, 0, 0, 0);
    m_funcStateLabel = new QLabel(border);
    m_funcStateLabel->setObjectName(QStringLiteral("funcStateLabel"));
    m_funcStateLabel->setFixedHeight(24);
    borderLayout->addWidget(m_funcStateLabel);
    borderLayout->addItem(new QSpacerItem(145, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    midLayout->addWidget(border);
    midLayout->addWidget(MakeSeparator("label_2", mid));
    cardLayout->addWidget(mid);

    // Has no fixed width and takes what the others leave: 776 less 16 of margins is 760, and 760 -
    // 235 - 250 leaves about 275.
    auto* left = new QFrame(card);
    left->setObjectName(QStringLiteral("oneLeftFrame"));
    auto* leftLayout = new QHBoxLayout(left);
    leftLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    leftLayout->setSpacing(24);
    leftLayout->setContentsMargins(0, 0, 30, 0);
    // The expanding spacer pushes the buttons to the right edge, so hiding one closes the gap
    // instead of leaving a hole.
    leftLayout->addItem(new QSpacerItem(44, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_grantButton = MakeButton("grantButton", left);
    m_viewButton = MakeButton("viewButton", left);
    m_disconnectButton = MakeButton("disconnectButton", left);
    m_loadingLabel = new QtLoadingLabel(left);
    m_loadingLabel->setObjectName(QStringLiteral("LoadingLabel"));
    m_loadingLabel->setFixedSize(24, 24);
    leftLayout->addWidget(m_grantButton);
    leftLayout->addWidget(m_viewButton);
    leftLayout->addWidget(m_disconnectButton);
    leftLayout->addWidget(m_loadingLabel);
    cardLayout->addWidget(left);
}

void DeviceManageItem::SetDeviceState(DeviceItem::DeviceState state) { ApplyState(static_cast<int>(state)); }

void DeviceManageItem::ShowLoading(bool shown)
{
    m_loadingLabel->SetLoading(QString::fromLatin1(kLoadingImage));
    m_loadingLabel->setVisible(shown);
}

// The single place where the state changes. The numbers are the values of DeviceItem::DeviceState,
// cast in SetDeviceState, so renumbering that enum would change the meaning of these cases.
// Applying the same state twice gives the same row.
void DeviceManageItem::ApplyState(int state)
{
    m_state = state;
    switch (state) {
    case 0:
        m_viewButton->show();
        // This property is more than a look: OnDisconnectButtonClicked reads it to choose between
        // disconnecting the sender and stopping its current activity.
        m_disconnectButton->setProperty("state", QStringLiteral("disconnect"));
        ShowLoading(false);
        m_grantButton->hide();
        break;
    case 1:
    case 6:
        m_viewButton->hide();
        m_disconnectButton->setProperty("state", QStringLiteral("terminate"));
        ShowLoading(false);
        m_grantButton->hide();
        break;
    case 2:
        m_viewButton->hide();
        m_disconnectButton->setProperty("state", QStringLiteral("terminate"));
        ShowLoading(false);
        m_grantButton->show();
        break;
    case 3:
    case 4:
    case 5:
        // The disconnect button's property is left alone here, as in case 7 and the default. A row
        // that goes from 0 to 7 still carries "disconnect", so a click still offers to disconnect
        // the sender.
        m_viewButton->hide();
        ShowLoading(false);
        m_grantButton->hide();
        break;
    case 7:
        m_viewButton->hide();
        ShowLoading(true);
        m_grantButton->hide();
        break;
    default:
        m_grantButton->hide();
        break;
    }
    // Done once after the switch, so it covers whichever case set the property.
    Repolish(m_disconnectButton);
    UpdateStateLabel(state);
    Repolish(this);
}

// Sets the text together with the "state" property that style sheets can use to colour it. A state
// without a text of its own returns before either is touched, so look is never null below the
// switch.
void DeviceManageItem::UpdateStateLabel(int state)
{
    const char* look = nullptr;
    QString text;
    switch (state) {
    case 0: look = "normal"; text = tr("connect_connected"); break;
    case 1: look = "forward"; text = tr("content_screening"); break;
    case 2: look = "reverse"; text = tr("content_mirroring"); break;
    case 3: look = "request"; text = tr("request_mirroring_to_server"); break;
    case 4: look = "request"; text = tr("request_mirroring_to_client"); break;
    case 6: look = "forward"; text = tr("content_cameraing"); break;
    default: return;  // 5, 7 and unknown states keep the label as it was
    }
    m_funcStateLabel->setProperty("state", QString::fromLatin1(look));
    m_funcStateLabel->setText(text);
    Repolish(m_funcStateLabel);
}

void DeviceManageItem::SetGrantStatus(bool granted)
{
    m_grantButton->setProperty("status", granted ? QStringLiteral("enable") : QStringLiteral("disable"));
    Repolish(m_grantButton);
}

void DeviceManageItem::OnDisconnectButtonClicked()
{
    KSLOG(3) << "OnDisconnectButtonClicked";
    // The row may be gone once a controller call or the question's own event
    // loop returns: only copies are used from here on.
    const std::string uuid = m_deviceUuid.toStdString();
    const int state = m_state;
    // Decided by the button's property and not by m_state, since several states leave the property
    // as an earlier one set it.
    if (m_disconnectButton->property("state").toString() == QLatin1String("disconnect")) {
        if (ShowConfirmDialog(tr("string_device_manager_disconnect_all_title"),
                              tr("string_device_manager_disconnect_single_content"), tr("device_disconnect_btn"),
                              nullptr, false))
            Controller()->SendDisconnectCommand(uuid);
        return;
    }
    // Uses the state copied at the start. A state outside these three sends nothing.
    switch (state) {
    case DeviceItem::ScreenProjection: Controller()->SendTerminateScreenCommand(uuid); break;
    case DeviceItem::DesktopSync: Controller()->SendTerminateDesktopSyncCommand(uuid); break;
    case DeviceItem::CameraProjection: Controller()->SendTerminateCameraCommand(uuid); break;
    default: break;
    }
}

void DeviceManageItem::OnViewButtonClicked()
{
    KSLOG(3) << "OnViewButtonClicked";
    // The type goes along with the uuid so that the controller can choose the request by the kind
    // of sender.
    Controller()->SendInviteScreenCommand(m_deviceUuid.toStdString(), m_deviceType);
    if (m_deviceType != 2 && m_deviceType != 7) {
        // Shown at once, before the sender has answered. The row leaves this state when the list
        // reports another one or when eventFilter receives a refusal or a started stream.
        ApplyState(DeviceItem::InviteProjection);
        return;
    }
    // These senders get a different request that cannot start their
    // projection by itself.
    ShowCornerNotice(tr("string_system_not_support_mirror_automatic_title"),
                     tr("string_system_not_support_mirror_automatic_content"));
}

void DeviceManageItem::OnGrantButtonClickedSgl(bool enable)
{
    // Flipped before sending, so the command and the button show the same value: a row built with
    // touch not granted sends true on the first click and turns to "enable". No answer from the
    // sender is awaited.
    m_touchGranted = !m_touchGranted;
    Controller()->SendTouchStatusCommand(m_deviceUuid.toStdString(), m_touchGranted);
    SetGrantStatus(m_touchGranted);
    emit GrantButtonClickedSgl(enable);
}

bool DeviceManageItem::eventFilter(QObject* watched, QEvent* event)
{
    const int type = static_cast<int>(event->type());
    // The cheap comparisons come first because this runs for each event in the GUI thread. Only
    // events addressed to the application object itself count.
    if (watched == QCoreApplication::instance() &&
        (type == QtCustomEvent::ViewRefused || type == QtCustomEvent::StreamStarted)) {
        // The event type is just a number that another event class could carry too, so the cast
        // confirms the class before its data is read.
        const auto* custom = dynamic_cast<const QtCustomEvent*>(event);
        // Each row has its own filter and sees the same event; the uuid picks out the one it is
        // meant for.
        if (custom && custom->GetData() == m_deviceUuid) {
            if (type == QtCustomEvent::ViewRefused) {
                // A refusal takes back the invitation state set by the view button, which makes
                // that button available again.
                ApplyState(DeviceItem::Idle);
                ShowCornerNotice(tr("remote_refused_title"), tr("remote_refused_content"));
            } else {
                ApplyState(DeviceItem::ScreenProjection);
            }
        }
    }
    // The event is not consumed here, even when it matched; the base class decides whether it goes
    // on.
    return QtListWidgetItem::eventFilter(watched, event);
}
