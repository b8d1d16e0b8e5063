/*
 * Builds the home screen and its sibling pages in one stacked widget and steers the whole
 * program's navigation by changing the current page. Button, menu and page signals end in small
 * slots that switch pages, while application-wide custom events come in through eventFilter and
 * update the labels or bring up a page. Network reports may come from another thread, so they
 * cross to the GUI thread before a label is touched. The constructor's order matters: widgets
 * first, then the dialogs, the connections, the network call-back and finally the consent dialog,
 * each step using what the earlier ones made.
 */
#include "app/KSMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <functional>

#include "app/DeviceManageWidget.h"
#include "app/Dialogs.h"
#include "app/MoreDialog.h"
#include "app/SystemTray.h"
#include "app/discovery/ScreenGroupWidget.h"
#include "app/settings/AboutWidget.h"
#include "app/settings/SettingWidget.h"
#include "app/settings/UpdateDialog.h"
#include "app/settings/UserExperiencePlanDialog.h"
#include "app/settings/UserGuideWidget.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "platform/log/Logger.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "qtwidgets/QtIconButton.h"

namespace {

// Style sheet rules that select on a dynamic property are not evaluated again when the property
// changes. Removing and reapplying the style forces that, so call this after each
// setProperty("status", ...) on a widget that has already been shown; otherwise the old look
// stays.
void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Makes one of the bottom row's buttons, without a caption; the caller sets the text. The parent
// owns the button. The two picture arguments are bare file names under :/Resources/Images/, so
// "ic_more_normal.png" becomes :/Resources/Images/ic_more_normal.png.
QtIconButton* MakeIconButton(const char* name, const char* normal, const char* pressed, QWidget* parent)
{
    auto* button = new QtIconButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedHeight(36);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    // The pictures are handed over as Qt properties through the style sheet, so they take effect
    // when the style is applied to the button, not on this line. The two-argument arg() fills %1
    // and %2 in one pass.
    button->setStyleSheet(QStringLiteral("QtIconButton{qproperty-normalIcon:url(:/Resources/Images/%1);"
                                         "qproperty-downIcon:url(:/Resources/Images/%2);}")
                              .arg(QString::fromLatin1(normal), QString::fromLatin1(pressed)));
    return button;
}

}  // namespace

// Everything below relies on SetupUi having run: centralWidget(), the page pointers and the labels
// are null until then.
KSMainWindow::KSMainWindow(QWidget* parent) : QMainWindow(parent)
{
    SetupUi();
    // The window is larger than its pages by a margin on each side. That margin must be
    // see-through, and the window without a system frame, for the shadow to appear around the
    // pages instead of a filled border.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icon/trayicon.png")));
    setWindowTitle(QCoreApplication::translate("QObject", "app_name"));
    DPIHelper::ResizeWidgetByDPI(*this);

    // Centring uses the window's own size, so it must follow the DPI resize. With an available
    // area of 1920 x 1040 and an unscaled window of 1140 x 684 the position is (390, 178).
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    move((available.width() - width()) / 2, (available.height() - height()) / 2);

    auto* shadow = new QGraphicsDropShadowEffect(centralWidget());
    // With no offset the shadow spreads evenly to all sides. Its blur radius of 26 stays below the
    // 30-pixel layout margin; raise one without the other and the window's edge cuts the shadow.
    // The colour is in #AARRGGBB form, so B3 is an alpha of 179 out of 255.
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(QStringLiteral("#B3071B43")));
    shadow->setBlurRadius(26);
    centralWidget()->setGraphicsEffect(shadow);

    // A filter on the application object sees the events of every object in the GUI thread, not
    // just those sent to the application. eventFilter depends on this for both of its branches,
    // and has to stay cheap for the same reason.
    QCoreApplication::instance()->installEventFilter(this);

    m_moreDialog = std::make_unique<MoreDialog>(this);
    m_moreDialog->hide();
    // Must exist before the consent dialog is shown at the end of the constructor, because
    // refusing the privacy policy quits through the tray object.
    m_systemTray = std::make_unique<SystemTray>(this);

    connect(m_morePushButton, &QPushButton::clicked, this, &KSMainWindow::OnMore);
    connect(m_devicePushButton, &QPushButton::clicked, this, &KSMainWindow::OnDevice);
    connect(m_userGuidePushButton, &QPushButton::clicked, this, &KSMainWindow::OnUserGuide);
    // All five subpages report Close to the same slot, so each of them leads back to the home page
    // and never to another subpage.
    connect(m_settingPageWidget, &SettingWidget::Close, this, &KSMainWindow::OnSubpageClose);
    connect(m_userGuidePageWidget, &UserGuideWidget::Close, this, &KSMainWindow::OnSubpageClose);
    connect(m_aboutPageWidget, &AboutWidget::Close, this, &KSMainWindow::OnSubpageClose);
    connect(m_deviceManagePageWidget, &DeviceManageWidget::Close, this, &KSMainWindow::OnSubpageClose);
    connect(m_screenCopyPageWidget, &ScreenGroupWidget::Close, this, &KSMainWindow::OnSubpageClose);
    connect(m_aboutPageWidget, &AboutWidget::ShowUpdateDialog, this, &KSMainWindow::OnShowUpdateDialog);
    connect(m_deviceManagePageWidget, &DeviceManageWidget::DeviceCountChange, this,
            &KSMainWindow::OnDeviceCountChange);
    connect(m_moreDialog.get(), &MoreDialog::MoreItemClicked, this, &KSMainWindow::OnMoreItemClicked);
    // Connected before the call-back is registered, since the first report may come during
    // registration and its network type would otherwise be lost. The automatic connection type
    // also matters: emitted from another thread, the signal is queued to this one.
    connect(this, &KSMainWindow::NetworkChange, this, &KSMainWindow::OnNetworkChange);

    // Queued signals and calls that carry a NetworkInfo need the type known to Qt's meta-object
    // system by name.
    qRegisterMetaType<NetworkInfo>("NetworkInfo");
    using std::placeholders::_1;
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&KSMainWindow::OnNetworkInfoCallback, this, _1));

    // Returns at once, as the dialog is shown without blocking; the answer arrives later through
    // its signals.
    ShowUserExperiencePlanDialog();
    m_deviceNameLabel->setText(QString::fromStdString(AppState::GetInstance()->GetClientName()));
    // Starts the device button in its empty state: disabled, with a caption ending in "(0)".
    OnDeviceCountChange(0);
}

KSMainWindow::~KSMainWindow()
{
    using std::placeholders::_1;
    AppState::GetInstance()->UnRegisterNetInfoCallback(std::bind(&KSMainWindow::OnNetworkInfoCallback, this, _1));
}

// Creates every widget and page but connects nothing. Children get their owner through a parent, a
// layout or the stacked widget, so none of the raw member pointers is ever deleted by hand.
void KSMainWindow::SetupUi()
{
    setObjectName(QStringLiteral("KSMainWindow"));
    // The fixed sizes depend on each other: 1080 + 2 * 30 = 1140 wide and 624 + 2 * 30 = 684 high.
    // Change the margins, the stacked widget's size and this size together.
    setFixedSize(1140, 684);
    setStyleSheet(QStringLiteral("font-family: Microsoft YaHei;"));
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    centralLayout->setSpacing(0);
    centralLayout->setContentsMargins(30, 30, 30, 30);
    m_stackedWidget = new QStackedWidget(central);
    m_stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    m_stackedWidget->setFixedSize(1080, 624);
    centralLayout->addWidget(m_stackedWidget);
    setCentralWidget(central);

    m_homepageWidget = new QWidget();
    m_homepageWidget->setObjectName(QStringLiteral("homepageWidget"));
    m_homepageWidget->setStyleSheet(
        QStringLiteral("QWidget#homepageWidget{border-image:url(:/Resources/Images/homepage.png);}"));
    auto* home = new QVBoxLayout(m_homepageWidget);
    home->setObjectName(QStringLiteral("verticalLayout"));
    home->setSpacing(0);
    home->setContentsMargins(0, 30, 0, 30);

    auto* top = new QHBoxLayout();
    top->setObjectName(QStringLiteral("topHorizontalLayout"));
    top->setSpacing(12);
    top->setContentsMargins(30, 0, 30, 0);
    auto* logo = new QLabel(m_homepageWidget);
    logo->setObjectName(QStringLiteral("iconLabel"));
    logo->setFixedSize(24, 24);
    logo->setStyleSheet(QStringLiteral("border-image:url(:/Resources/Images/home_logo.png);"));
    m_appNameLabel = new QLabel(m_homepageWidget);
    m_appNameLabel->setObjectName(QStringLiteral("appNameLabel"));
    m_appNameLabel->setText(tr("app_name"));
    top->addWidget(logo);
    top->addWidget(m_appNameLabel);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    home->addLayout(top);

    auto* centre = new QFrame(m_homepageWidget);
    centre->setObjectName(QStringLiteral("centreFrame"));
    centre->setFixedHeight(505);
    centre->setFrameShape(QFrame::NoFrame);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    centreLayout->setSpacing(0);
    // The margins place the content over the background picture. Of the 505 pixels, 166 above and
    // 190 below leave 149, of which the pin code takes 105 and the network and device row the
    // remaining 44.
    centreLayout->setContentsMargins(0, 166, 0, 190);
    auto* info = new QHBoxLayout();
    info->setObjectName(QStringLiteral("horizontalLayout_3"));
    info->setSpacing(6);
    // One expanding spacer at each end of the row keeps it centred however long the network and
    // device names are.
    info->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_netIconLabel = new QLabel(centre);
    m_netIconLabel->setObjectName(QStringLiteral("netIconLabel"));
    m_netIconLabel->setFixedSize(24, 24);
    m_netNameLabel = new QLabel(centre);
    m_netNameLabel->setObjectName(QStringLiteral("netNameLabel"));
    auto* lineFrame = new QFrame(centre);
    lineFrame->setObjectName(QStringLiteral("frame"));
    lineFrame->setFixedWidth(12);
    auto* lineLayout = new QHBoxLayout(lineFrame);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    auto* line = new QLabel(lineFrame);
    line->setObjectName(QStringLiteral("line"));
    line->setFixedSize(1, 18);
    line->setStyleSheet(QStringLiteral("background-color:#80FFFFFF;"));
    lineLayout->addWidget(line, 0, Qt::AlignCenter);
    auto* deviceIcon = new QLabel(centre);
    deviceIcon->setObjectName(QStringLiteral("deviceIconLabel"));
    deviceIcon->setFixedSize(24, 24);
    deviceIcon->setStyleSheet(QStringLiteral("border-image:url(:/Resources/Images/zaz_device-name.png);"));
    m_deviceNameLabel = new QLabel(centre);
    m_deviceNameLabel->setObjectName(QStringLiteral("deviceNameLabel"));
    info->addWidget(m_netIconLabel);
    info->addWidget(m_netNameLabel);
    info->addWidget(lineFrame);
    info->addWidget(deviceIcon);
    info->addWidget(m_deviceNameLabel);
    info->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    centreLayout->addLayout(info);
    m_pinCode = new QLabel(centre);
    m_pinCode->setObjectName(QStringLiteral("pinCode"));
    m_pinCode->setFixedHeight(105);
    m_pinCode->setAlignment(Qt::AlignCenter);
    m_pinCode->setText(tr("--- ---"));
    // The same text and status that ShowPinCode produces for a code of six dashes, so the screen
    // looks the same before the first code and when there is none.
    m_pinCode->setProperty("status", QStringLiteral("warning"));
    centreLayout->addWidget(m_pinCode);
    home->addWidget(centre);

    auto* bottom = new QHBoxLayout();
    bottom->setObjectName(QStringLiteral("bottomHorizontalLayout"));
    bottom->setSpacing(24);
    bottom->setContentsMargins(30, 0, 30, 0);
    m_morePushButton = MakeIconButton("morePushButton", "ic_more_normal.png", "ic_more_press.png", m_homepageWidget);
    m_morePushButton->setText(tr("main_menu"));
    m_devicePushButton =
        MakeIconButton("devicePushButton", "ic_device_normal.png", "ic_device_press.png", m_homepageWidget);
    m_devicePushButton->setText(tr("devices_manager"));
    m_userGuidePushButton =
        MakeIconButton("userGuidePushButton", "ic_guide_normal.png", "ic_guide_press.png", m_homepageWidget);
    m_userGuidePushButton->setText(tr("user_guide"));
    bottom->addWidget(m_morePushButton);
    bottom->addWidget(m_devicePushButton);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bottom->addWidget(m_userGuidePushButton);
    home->addLayout(bottom);

    // The pages are created without a parent; addWidget makes the stacked widget their parent and
    // owner.
    m_stackedWidget->addWidget(m_homepageWidget);
    // Loading its settings creates the controller hub, every controller and
    // the bound command port.
    m_settingPageWidget = new SettingWidget(nullptr);
    m_settingPageWidget->setObjectName(QStringLiteral("settingPageWidget"));
    m_stackedWidget->addWidget(m_settingPageWidget);
    m_userGuidePageWidget = new UserGuideWidget(nullptr);
    m_userGuidePageWidget->setObjectName(QStringLiteral("userGuidePageWidget"));
    m_stackedWidget->addWidget(m_userGuidePageWidget);
    // Building the about page starts the update controller's pipe.
    m_aboutPageWidget = new AboutWidget(nullptr);
    m_aboutPageWidget->setObjectName(QStringLiteral("aboutPageWidget"));
    m_stackedWidget->addWidget(m_aboutPageWidget);
    m_deviceManagePageWidget = new DeviceManageWidget(nullptr);
    m_deviceManagePageWidget->setObjectName(QStringLiteral("deviceManagePageWidget"));
    m_stackedWidget->addWidget(m_deviceManagePageWidget);
    m_screenCopyPageWidget = new ScreenGroupWidget(nullptr);
    m_screenCopyPageWidget->setObjectName(QStringLiteral("screenCopyPageWidget"));
    m_stackedWidget->addWidget(m_screenCopyPageWidget);
    m_stackedWidget->setCurrentWidget(m_homepageWidget);
}

// The button's position is relative to the home page, so the home page has to do the mapping to
// screen coordinates. ShowAbove puts the menu's lower left corner at that point: for a corner at y
// = 800 and a menu 180 high, the menu starts at y = 620.
void KSMainWindow::OnMore()
{
    KSLOG(1) << "OnMore";
    const QPoint corner = m_homepageWidget->mapToGlobal(m_morePushButton->pos());
    m_moreDialog->ShowAbove(corner.x(), corner.y());
}

// Reached by a click only while at least one device is counted, because OnDeviceCountChange
// disables the button at zero.
void KSMainWindow::OnDevice()
{
    KSLOG(1) << "OnDevice";
    m_stackedWidget->setCurrentWidget(m_deviceManagePageWidget);
}

void KSMainWindow::OnUserGuide()
{
    KSLOG(1) << "OnUserGuide";
    m_stackedWidget->setCurrentWidget(m_userGuidePageWidget);
}

// The menu emits its signal before it closes, so the page changes while the menu is still open. An
// index that matches no entry leaves the current page as it is.
void KSMainWindow::OnMoreItemClicked(int index)
{
    if (index == MoreDialog::ScreenGroupEntry) {
        m_stackedWidget->setCurrentWidget(m_screenCopyPageWidget);
    } else if (index == MoreDialog::SettingEntry) {
        m_stackedWidget->setCurrentWidget(m_settingPageWidget);
    } else if (index == MoreDialog::AboutEntry) {
        m_stackedWidget->setCurrentWidget(m_aboutPageWidget);
        m_aboutPageWidget->SetDoUpdate();
    }
}

void KSMainWindow::OnShowUpdateDialog(QString version, QString description, bool downloaded)
{
    // An offer that finds the user on another page is dropped.
    if (m_stackedWidget->currentWidget() != m_homepageWidget)
        return;
    UpdateDialog dialog(m_stackedWidget);
    dialog.SetUpdateInfo(version, description, downloaded);
    // exec() runs its own event loop, so custom events are still handled meanwhile and may change
    // the page behind the dialog. Accepting therefore selects the about page explicitly, whatever
    // is current by then.
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_stackedWidget->setCurrentWidget(m_aboutPageWidget);
    m_aboutPageWidget->SetShowUpdate();
}

// Shows at most one dialog. The privacy policy goes first; if the experience plan is due as well,
// it follows from the confirm slot once the policy is accepted.
void KSMainWindow::ShowUserExperiencePlanDialog()
{
    if (UserExperiencePlanDialog::IsPrivacyPolicyChanged())
        ShowPlanDialog(UserExperiencePlanDialog::PrivacyPolicyType);
    else if (UserExperiencePlanDialog::IsNeedShow())
        ShowPlanDialog(UserExperiencePlanDialog::UserExperiencePlanType);
}

void KSMainWindow::ShowPlanDialog(int type)
{
    if (m_planDialog) {
        m_planDialog->hide();
        // release() gives up ownership before the deferred deletion. Without it the assignment
        // below would delete the dialog at once, possibly in the middle of its own signal, and the
        // event loop would delete it again.
        m_planDialog.release()->deleteLater();
    }
    m_planDialog = std::make_unique<UserExperiencePlanDialog>(type, m_stackedWidget);
    connect(m_planDialog.get(), &UserExperiencePlanDialog::ConfirmSgl, this,
            &KSMainWindow::OnUserExperiencePlanConfirmSgl);
    connect(m_planDialog.get(), &UserExperiencePlanDialog::CancelSgl, this,
            &KSMainWindow::OnUserExperiencePlanCancelSgl);
    m_planDialog->show();
}

// Only hides: the dialog object stays in m_planDialog until it is replaced or the window is
// destroyed, so this may be called from a slot of the dialog's own signal.
void KSMainWindow::HidePlanDialog()
{
    if (m_planDialog)
        m_planDialog->hide();
}

void KSMainWindow::SetUserExperiencePlanAgreed(bool agreed)
{
    // The settings page stores the answer and shows it on its switch.
    m_settingPageWidget->SetUserExperiencePlanAgreed(agreed);
}

// The accepted version is stored before anything else happens, for either type. A type that is
// neither of the two only hides the dialog.
void KSMainWindow::OnUserExperiencePlanConfirmSgl(int type)
{
    if (type == UserExperiencePlanDialog::PrivacyPolicyType) {
        ConfigSys::SetPrivacyPolicyVersion();
        HidePlanDialog();
        if (UserExperiencePlanDialog::IsNeedShow())
            ShowPlanDialog(UserExperiencePlanDialog::UserExperiencePlanType);
        // Without this return the HidePlanDialog call at the end would hide the experience plan
        // dialog that was just shown.
        return;
    }
    if (type == UserExperiencePlanDialog::UserExperiencePlanType) {
        ConfigSys::SetUserExperiencePlanVersion();
        SetUserExperiencePlanAgreed(true);
    }
    HidePlanDialog();
}

// The two refusals differ. Refusing the policy stores no version and quits; refusing the
// experience plan is a valid answer, so its version is stored just as on consent and only the
// agreed flag is false.
void KSMainWindow::OnUserExperiencePlanCancelSgl(int type)
{
    if (type == UserExperiencePlanDialog::PrivacyPolicyType) {
        KSLOG(1) << "privacy policy refused";
        m_systemTray->QuitApplication();
        return;
    }
    if (type == UserExperiencePlanDialog::UserExperiencePlanType) {
        ConfigSys::SetUserExperiencePlanVersion();
        SetUserExperiencePlanAgreed(false);
    }
    HidePlanDialog();
}

void KSMainWindow::OnSubpageClose() { m_stackedWidget->setCurrentWidget(m_homepageWidget); }

// Expects the full number of devices, not a difference. A count of 3 gives the translated caption
// followed by "(3)" and an enabled button.
void KSMainWindow::OnDeviceCountChange(int count)
{
    m_devicePushButton->setEnabled(count != 0);
    // Not a repetition of the line above: setEnabled is QWidget's and decides whether clicks
    // arrive, while setEnable is the icon button's own call. Keep the two in step.
    m_devicePushButton->setEnable(count != 0);
    m_devicePushButton->setText(tr("devices_manager") + QStringLiteral("(") + QString::number(count) +
                                QStringLiteral(")"));
    m_devicePushButton->repaint();
}

// May run on the GUI thread or on another one. The signal goes out in both cases and Qt picks
// direct or queued delivery; the name is set directly or queued by hand below. While disconnected,
// the reported name is replaced by a translated notice.
void KSMainWindow::OnNetworkInfoCallback(NetworkInfo info)
{
    emit NetworkChange(info.type);
    const QString name = info.connected ? QString::fromStdString(info.name) : tr("network_not_connected");
    if (QThread::currentThread() == thread()) {
        SetNetworkName(name);
        return;
    }
    QPointer<KSMainWindow> self(this);
    // Queued and not blocking: the caller holds AppState's call-back lock, and waiting here for a
    // GUI thread that wants the same lock would deadlock. The lambda carries a finished copy of
    // the name, so it does not depend on info after this method has returned.
    QMetaObject::invokeMethod(
        this, [self, name] {
            if (self)
                self->SetNetworkName(name);
        },
        Qt::QueuedConnection);
}

void KSMainWindow::SetNetworkName(const QString& name) { m_netNameLabel->setText(name); }

// Translates the network type into the status value the style sheet selects the icon by. A type
// other than the three known ones keeps "error".
void KSMainWindow::OnNetworkChange(int netType)
{
    const char* status = "error";
    if (netType == kNetworkWired)
        status = "eth";
    else if (netType == kNetworkWireless)
        status = "normal";
    else if (netType == kNetworkNone)
        status = "disconnect";
    m_netIconLabel->setProperty("status", QString::fromLatin1(status));
    Repolish(m_netIconLabel);
}

// Expects six characters and shows them in two groups: "123456" becomes "123 456", and six dashes
// become "--- ---" with the warning look. Characters after the sixth are dropped; a code of three
// or fewer is shown with a trailing space.
void KSMainWindow::ShowPinCode(const QString& code)
{
    m_pinCode->setProperty("status",
                           code == QLatin1String("------") ? QStringLiteral("warning") : QStringLiteral("normal"));
    Repolish(m_pinCode);
    m_pinCode->setText(code.left(3) + QLatin1Char(' ') + code.mid(3, 3));
}

void KSMainWindow::ShowControlPermissionTip()
{
    // Has no parent, so it is a window of its own and can appear while the main window is hidden.
    auto* tip = new SingleSentenceDialog(tr("string_turn_on_touch_permission_tips"), nullptr);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Centred, with its top edge at 83 percent of the available height: for 1040 pixels that is
    // 863, the fraction being cut off.
    tip->move((available.width() - tip->width()) / 2, static_cast<int>(0.83 * available.height()));
    CloseAfterDelay(tip, 5000);
    tip->show();
}

// Only observes: each path ends in the base class, which does not consume the event, so other
// filters and the receiver still get it.
bool KSMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()) {
        // The type number alone does not prove the class. The cast gives null for an event that is
        // not a QtCustomEvent, and the two cases that read its text check for that; the others
        // need no data.
        const auto* custom = dynamic_cast<const QtCustomEvent*>(event);
        switch (static_cast<int>(event->type())) {
        case QtCustomEvent::PinCodeChanged:
            if (custom)
                ShowPinCode(custom->GetData());
            break;
        case QtCustomEvent::DeviceNameChanged:
            if (custom)
                m_deviceNameLabel->setText(custom->GetData());
            break;
        case QtCustomEvent::ShowMainWindowRequest:
            m_systemTray->ShowWindow();
            break;
        case QtCustomEvent::ControlPermissionTip:
            ShowControlPermissionTip();
            break;
        case QtCustomEvent::LogFeedbackDone:
            // The settings page shows its log feedback page itself.
            m_stackedWidget->setCurrentWidget(m_settingPageWidget);
            break;
        case QtCustomEvent::ShowScreenGroupPage:
            // The page is chosen before the window is raised, so it comes up already showing the
            // right one.
            m_stackedWidget->setCurrentWidget(m_screenCopyPageWidget);
            ShowOnTop();
            break;
        default:
            break;
        }
    } else if (watched == this && event->type() == QEvent::FocusOut) {
        // Reached through the application-wide filter, which also passes the window's own events.
        // Only focus lost by the window itself counts, not by a child widget.
        hide();
    }
    return QMainWindow::eventFilter(watched, event);
}

void KSMainWindow::BringToFront()
{
    // A window manager raises and focuses a window it is asked to activate;
    // that is what making it topmost for a moment does elsewhere.
    raise();
    activateWindow();
}

// Runs for every show, whoever asks for it, so callers that merely show the window need not raise
// it.
void KSMainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    BringToFront();
}

void KSMainWindow::changeEvent(QEvent* event)
{
    // ActivationChange is sent both when the window gains and when it loses activation, hence the
    // second test; without it the window would hide as soon as it became active.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        hide();
    QMainWindow::changeEvent(event);
}

void KSMainWindow::closeEvent(QCloseEvent* event)
{
    // Refuses the close, so close() returns false and the window object lives on, ready to be
    // shown again.
    event->ignore();
    hide();
}

void KSMainWindow::ShowOnTop()
{
    showNormal();
    // Needed in addition to showEvent: a window that is already visible may get no show event from
    // showNormal, and would then stay behind the others.
    BringToFront();
}
