/*
 * Drives a frameless panel whose state arrives as custom events on the application object and as
 * network reports from another thread. An event filter on the application turns those events into
 * label texts, button states and page changes, and also re-clamps the window to the top edge of
 * the screen. User actions mostly go out as posted events, which come back through the same
 * filter, so a click and a change made elsewhere take the same path. The bar chosen by the setting
 * and the page on show are kept apart, so that the expanded card can fold back to the right bar.
 */
#include "app/PinCodeWindow.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>

#include <functional>

#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_PinCodeWindow.h"

namespace {

// A style sheet rule that selects on a dynamic property is not evaluated again when the property
// changes. Unpolish and polish force that, so call this after each setProperty that should alter
// the look.
void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The event must come from the heap, since Qt's queue takes ownership and deletes it after
// delivery. Delivery waits for the event loop, so the posting method has normally returned before
// any filter reacts, this window's own included.
void Post(QtCustomEvent::EventType type, const QString& data = QString())
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type, data));
}

// A share that ended gives the broadcast back only to an idle group
// controller that still has members.
bool IdleWithMembers(ScreenGroupServer& group)
{
    return group.GetControllerStatu() == ControllerIdle && group.GetConnectingNums() > 0;
}

}  // namespace

PinCodeWindow::PinCodeWindow(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui_PinCodeWindow>())
{
    m_ui->setupUi(this);
    DPIHelper::ResizeWidgetByDPI(*this);

    // Changing window flags hides a widget that is already visible, so this has to precede show().
    setWindowFlags(Qt::CoverWindow | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Topmost and shown at once (on Windows SetWindowPos with HWND_TOPMOST and
    // SWP_SHOWWINDOW): on X11 the stays-on-top hint above makes the window
    // manager keep it above others; show and raise put it there now.
    show();
    raise();

    // Must come before Init registers the network call-back: a queued NetworkChange can only carry
    // a type that Qt knows by name.
    qRegisterMetaType<NetworkInfo>("NetworkInfo");
    Init();

    // From here on eventFilter sees the events of all objects on the GUI thread, not only those of
    // this window. It uses the form freely, so the form has to be set up first.
    QCoreApplication::instance()->installEventFilter(this);
    m_ui->showMainFrame->installEventFilter(this);
    m_ui->screencopyFrame->hide();
    m_ui->screencopyFrame_2->hide();
    m_shownPage = m_baseMode;
    SetBroadcastStatus(QStringLiteral("unableToBroadcast"));
}

PinCodeWindow::~PinCodeWindow()
{
    using std::placeholders::_1;
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&PinCodeWindow::OnNetworkInfoCallback, this, _1));
}

void PinCodeWindow::Init()
{
    // Owned by the window. The ids are the float-window mode numbers; Qt 5.15
    // reports a click with its id through idClicked (the obsolete
    // buttonClicked(int) overload).
    auto* group = new QButtonGroup(this);
    group->addButton(m_ui->normalRadioButton, 0);
    group->addButton(m_ui->minRadioButton, 1);
    connect(group, &QButtonGroup::idClicked, this, &PinCodeWindow::OnFloatWindowRadioButtonClick);

    // No connection type is given, so Qt picks at each emit: a report from the monitor's thread is
    // queued, and the slot may touch widgets.
    connect(this, &PinCodeWindow::NetworkChange, this, &PinCodeWindow::OnNetworkChange);
    connect(m_ui->broadcastButton1, &QPushButton::clicked, this, &PinCodeWindow::OnBroadCastButtonClicked);
    connect(m_ui->broadcastButton1_2, &QPushButton::clicked, this, &PinCodeWindow::OnBroadCastButtonClicked);

    using std::placeholders::_1;
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&PinCodeWindow::OnNetworkInfoCallback, this, _1));

    SetDeviceNameText(QString::fromStdString(AppState::GetInstance()->GetClientName()));
    ClampPosition();
    m_ui->label->installEventFilter(this);
    m_ui->label_2->installEventFilter(this);
}

// Runs on a foreign thread, so no widget or member may be touched here; the queued signal carries
// its own copy of the data.
void PinCodeWindow::OnNetworkInfoCallback(NetworkInfo info) { emit NetworkChange(std::move(info)); }

// Icon and text follow different fields: the type selects the icon, the connected flag selects the
// text. A wired type with connected false therefore shows the "eth" icon beside the not-connected
// text.
void PinCodeWindow::OnNetworkChange(NetworkInfo info)
{
    QString status;
    switch (info.type) {
    case kNetworkWired: status = QStringLiteral("eth"); break;
    case kNetworkWireless: status = QStringLiteral("normal"); break;
    case kNetworkNone: status = QStringLiteral("disconnect"); break;
    default: status = QStringLiteral("error"); break;
    }
    for (QLabel* icon : {m_ui->netIconLabel, m_ui->netIconLabel_2}) {
        icon->setProperty("status", status);
        Repolish(icon);
    }
    const QString text = info.connected ? QString::fromStdString(info.name) : tr("network_not_connected");
    m_ui->netNameLabel->setText(text);
    m_ui->netNameLabel_2->setText(text);
}

void PinCodeWindow::SetPinCodeText(const QString& text)
{
    // Splits the code after three characters: "123456" becomes "123 456". A text of three
    // characters or fewer just gains a trailing blank.
    const QString shown = text.left(3) + QLatin1Char(' ') + text.mid(3);
    m_ui->pinCodeLabel->setText(shown);
    m_ui->maxPinCodeLabel->setText(shown);
}

void PinCodeWindow::SetDeviceNameText(const QString& text)
{
    m_ui->deviceNameLabel->setText(text);
    m_ui->deviceNameLabel_2->setText(text);
}

// The page does not change here. Choosing the mini bar posts "1", which returns through
// eventFilter to ApplyFloatWindowMode.
void PinCodeWindow::OnFloatWindowRadioButtonClick(int index)
{
    // The settings page stores the choice when this event reaches it.
    Post(QtCustomEvent::FloatWindowIndexChanged, QString::number(index));
}

void PinCodeWindow::ApplyFloatWindowMode(int mode)
{
    // Leaves the base mode, the page and the radio buttons as they were.
    if (mode == 2) {
        hide();
        return;
    }
    // Zero gives the normal bar and any other number the mini bar. Event data that is not a number
    // also arrives as 0, because toInt returns 0 on failure. setChecked does not emit idClicked,
    // so applying a mode posts no new event.
    const int page = mode == 0 ? NormalPage : MiniPage;
    (page == NormalPage ? m_ui->normalRadioButton : m_ui->minRadioButton)->setChecked(true);
    m_baseMode = page;
    m_shownPage = page;
    m_ui->stackedWidget->setCurrentIndex(page);
    show();
}

// Puts both broadcast buttons into one state and leaves them shown, even if GroupButtonsHidden had
// hidden them before. The "status" property is more than a style hook: OnBroadCastButtonClicked
// reads it back to decide between start and stop.
void PinCodeWindow::SetBroadcastStatus(const QString& status)
{
    m_ui->broadcastButton1->hide();
    m_ui->broadcastButton1_2->hide();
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
    for (QPushButton* button : {m_ui->broadcastButton1, m_ui->broadcastButton1_2}) {
        // An unknown status leaves property, text and enabled state alone; the buttons are merely
        // shown again.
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
    // Both buttons get their status together, so reading the first is enough whichever was
    // clicked.
    const QString status = m_ui->broadcastButton1->property("status").toString();
    const std::shared_ptr<ScreenGroupServer> group = ServerHub::GetInstance()->GetScreenGroupServer();
    if (!group)
        return;
    if (status == QLatin1String("broadcasting")) {
        // The status changes only if the server reports success. It is set at once rather than
        // when the posted event returns, so a quick second click already sees the new state; the
        // event then sets the same status again.
        if (group->StopBroadCast()) {
            SetBroadcastStatus(QStringLiteral("unBroadcasting"));
            Post(QtCustomEvent::BroadcastStopped);
        }
    } else if (status == QLatin1String("unBroadcasting")) {
        if (group->StartBroadCast()) {
            SetBroadcastStatus(QStringLiteral("broadcasting"));
            Post(QtCustomEvent::BroadcastStarted);
        }
    }
}

void PinCodeWindow::OnShareStopped()
{
    const std::shared_ptr<ScreenGroupServer> group = ServerHub::GetInstance()->GetScreenGroupServer();
    // If the condition fails, the buttons keep the status they had, normally the disabled one set
    // when the share started.
    if (group && IdleWithMembers(*group))
        SetBroadcastStatus(QStringLiteral("unBroadcasting"));
}

bool PinCodeWindow::eventFilter(QObject* watched, QEvent* event)
{
    const int type = static_cast<int>(event->type());
    // The application-wide filter is called with the real receiver as watched, so this test picks
    // out events sent to the application object itself.
    if (watched == QCoreApplication::instance()) {
        // Null if an event with one of these numbers is of another class; the cases that read data
        // check for it.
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
            m_ui->screencopyFrame->show();
            m_ui->screencopyFrame_2->show();
            update();
            break;
        case QtCustomEvent::ScreenGroupLeft:
            m_ui->screencopyFrame->hide();
            m_ui->screencopyFrame_2->hide();
            update();
            break;
        case QtCustomEvent::GroupButtonsShown:
            m_ui->broadcastButton1->show();
            m_ui->broadcastButton1_2->show();
            update();
            break;
        case QtCustomEvent::GroupButtonsHidden:
            m_ui->broadcastButton1->hide();
            m_ui->broadcastButton1_2->hide();
            update();
            break;
        case QtCustomEvent::ShareToMainStarted:
        // A running share disables the broadcast button until OnShareStopped or another status
        // event enables it.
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
    } else if (watched == m_ui->showMainFrame) {
        // The application filter and the frame's own filter both see one
        // release; the main window shows itself either way.
        if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            Post(QtCustomEvent::ShowMainWindowRequest);
    } else if (watched == m_ui->label || watched == m_ui->label_2) {
        if (type == QEvent::MouseButtonRelease) {
            Post(QtCustomEvent::ShowScreenGroupPage);
            // Consumes the release. Otherwise it could travel up to the panel, whose
            // mouseReleaseEvent would open the expanded card as well.
            return true;
        }
    }
    // Every event of the application passes here: the panel stays inside
    // the screen after any change of page, size or screen.
    ClampPosition();
    // Yields false, so the event goes on to its receiver. The filter runs before the receiver
    // acts, so a change made while handling one event is clamped at the next.
    return QWidget::eventFilter(watched, event);
}

// Recomputes the x limits for the page on show, then moves the window inside them and to y = 0.
// Set m_shownPage before calling it, or the limits belong to the previous page.
void PinCodeWindow::ClampPosition()
{
    // The available width of the primary screen; none while the X server has
    // no screen at all, which reads as an empty area as QDesktopWidget gives.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int available = screen ? screen->availableGeometry().width() : 0;
    switch (m_shownPage) {
    case NormalPage:
        // The spacer's width counts as margin that may leave the screen on the left. With 1920
        // available, a spacer of 20 and a frame of 300, x may run from -21 to 1600.
        m_maxX = available - m_ui->normalRightSpacer->geometry().width() - m_ui->normalFrame->width();
        m_minX = -m_ui->normalRightSpacer->geometry().width() - 1;
        break;
    case MiniPage:
        m_maxX = available - m_ui->minLeftSpacer->geometry().width() - m_ui->minFrame->width();
        m_minX = -m_ui->minLeftSpacer->geometry().width();
        break;
    case ExpandedPage:
        m_maxX = available - m_ui->maxPage->width();
        m_minX = 0;
        break;
    default:
        break;
    }
    const int x = qMin(qMax(this->x(), m_minX), m_maxX);
    // Moving sends events that pass through eventFilter and lead back here, so the window is moved
    // only when its position is wrong.
    if (x != this->x() || this->y() != 0)
        move(x, 0);
}

void PinCodeWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Keeps the grabbed point under the pointer: a press at global x 500 on a window at 400 stores
    // 100, and a pointer at 530 then moves the window to 430.
    const QPoint offset = event->globalPos() - frameGeometry().topLeft();
    m_pressX = offset.x();
    m_pressY = offset.y();
    m_dragged = false;
}

void PinCodeWindow::mouseMoveEvent(QMouseEvent* event)
{
    // An exact comparison: with a second button held as well, the panel does not follow.
    if (event->buttons() != Qt::LeftButton)
        return;
    // Refreshes m_minX and m_maxX before they bound the new position.
    ClampPosition();
    const int x = qMax(qMin(event->globalPos().x() - m_pressX, m_maxX), m_minX);
    move(x, 0);
    // A single move event is enough to turn the click into a drag, so the release will not open
    // the card.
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
    // The labels must take the width of their current texts before they are measured below.
    m_ui->deviceNameLabel->adjustSize();
    m_ui->netNameLabel->adjustSize();
    // Each scaled gap is truncated separately. At ratio 1 the gaps add 2 * (12 + 6) + 30 = 66; at
    // 1.25 they add 2 * (15 + 7) + 37 = 81.
    const int needed = m_ui->deviceIconLabel->width() + m_ui->deviceNameLabel->width() + m_ui->netNameLabel->width() +
                       m_ui->netIconLabel->width() + 2 * (static_cast<int>(r * 12) + static_cast<int>(r * 6)) +
                       static_cast<int>(r * 30);
    const double base = m_ui->pinCodeFrame->height() + r * 45;
    double total = 0;
    // A row that fits exactly stays on one line. With a pin code frame 100 high at ratio 1, base
    // is 145, so the card's variable part is 175 on one line and 215 on two.
    if (needed > m_ui->oneLineFrame->maximumWidth()) {
        m_ui->networkStackedWidget->setCurrentWidget(m_ui->twoLinePage);
        total = static_cast<int>(base) + r * 70;
    } else {
        m_ui->networkStackedWidget->setCurrentWidget(m_ui->oneLinePage);
        total = static_cast<int>(base) + r * 30;
    }
    m_ui->maxPage->setFixedHeight(m_ui->showMainFrame->height() + m_ui->changeSizeFrame->height() + static_cast<int>(total));
    m_ui->stackedWidget->setCurrentIndex(ExpandedPage);
    m_shownPage = ExpandedPage;
    ClampPosition();
}

void PinCodeWindow::changeEvent(QEvent* event)
{
    // ActivationChange comes on gaining and on losing activation; only the loss folds the card
    // back to the configured bar. The next event through eventFilter clamps the bar by its own
    // limits.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        m_ui->stackedWidget->setCurrentIndex(m_baseMode);
        m_shownPage = m_baseMode;
    }
    QWidget::changeEvent(event);
}
