/*
 * Ties the form's controls to the stored settings. LoadSettings copies the stored values into the
 * controls, and from ConnectSlots on a slot per control writes the change and passes it to whoever
 * depends on it. The pin code window's mode takes a detour: its slot only posts an event, and this
 * page's own filter on the application object stores the value, so a change posted by another
 * window takes the same path. AnnounceService gathers its data from AppState at each call, so
 * AppState must be updated before it is called.
 */
#include "app/settings/SettingWidget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <string>

#include "app/DeploymentSettings.h"
#include "app/DeviceNameChangeDialog.h"
#include "app/Regedit.h"
#include "app/ServerHub.h"
#include "app/discovery/SSDPService.h"
#include "app/settings/LogFeedbackWidget.h"
#include "app/settings/UserExperiencePlanDialog.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "core/PinCodeController.h"
#include "platform/log/Logger.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_SettingWidget.h"

namespace {

// "pv" of the discovery line: the protocol generation senders expect.
const char kDiscoveryProtocolVersion[] = "60";

// Queued, not sent: the caller returns before any filter sees the event, and Qt deletes the event
// after delivery.
void PostToApplication(QtCustomEvent::EventType type, const QString& text)
{
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type, text));
}

}  // namespace

SettingWidget::SettingWidget(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::SettingWidget>())
{
    // 1. The form, with the log feedback page as page 1 of the stack.
    ui->setupUi(this);
    // Created without a parent; addWidget below hands it to the stack, which then owns and deletes
    // it, so the member is a plain pointer.
    m_logFeedbackWidgetPage = new LogFeedbackWidget(nullptr);
    m_logFeedbackWidgetPage->setObjectName(QStringLiteral("logFeedbackWidgetPage"));
    ui->stackedWidget->addWidget(m_logFeedbackWidgetPage);
    ui->stackedWidget->setCurrentIndex(0);
    setAttribute(Qt::WA_TranslucentBackground);
    InitStyle();
    // 2. and 3.
    InitUserExperiencePlanNotes();
    InitCodeRefreshComboBox();
    // 4. Before loading: the 1028 posted while loading must find the filter.
    QCoreApplication::instance()->installEventFilter(this);
    // 5. The controls are set before any slot is connected; the two direct
    // calls in LoadSettings stand in for the signals.
    LoadSettings();
    // 6.
    ConnectSlots();
    // 7. Called at once: announces again, now with the bound command port.
    using std::placeholders::_1;
    // The bound object holds a bare this pointer, which is why the destructor has to unregister
    // it.
    AppState::GetInstance()->RegisterNetInfoCallback(std::bind(&SettingWidget::OnNetworkInfoCallback, this, _1));
    m_netInfoRegistered = true;
    // 8. Nothing in the receiver acts on the permission mode yet.
    ui->permissionModeFrame->hide();
}

// The event filter needs no removal here: Qt drops it when the filtering object is destroyed.
SettingWidget::~SettingWidget()
{
    // After this returns AppState neither calls nor is calling this page.
    if (m_netInfoRegistered) {
        using std::placeholders::_1;
        AppState::GetInstance()->UnRegisterNetInfoCallback(
            std::bind(&SettingWidget::OnNetworkInfoCallback, this, _1));
    }
}

// Index 2 gives 30 and index 4, one past the array, gives -1 for "never"; -1 or 5 gives 10. The
// count comes from the array, so a period added there moves "never" along with it.
int SettingWidget::RefreshMinutesForIndex(int index)
{
    constexpr int kEntries = static_cast<int>(sizeof(kRefreshMinutes) / sizeof(kRefreshMinutes[0]));
    if (index >= 0 && index < kEntries)
        return kRefreshMinutes[index];
    if (index == kEntries)
        return kRefreshNever;
    return kRefreshMinutes[0];
}

void SettingWidget::InitStyle()
{
    for (QComboBox* combo : {ui->codeRefreshComboBox, ui->floatWindowComboBox}) {
        // The combo box does not take ownership of a delegate; as its parent it still deletes it.
        // This delegate lets style sheets reach the entries of the list.
        combo->setItemDelegate(new QStyledItemDelegate(combo));
        // The list's window is the separate top-level popup, which needs its own flags to lose the
        // system frame and shadow.
        QWidget* popup = combo->view()->window();
        popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        popup->setAttribute(Qt::WA_TranslucentBackground);
    }
    // Applies to the combo boxes of the whole application, not just these two.
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);

    // The casts give the braced list a single element type; with differing widget classes it would
    // not compile.
    for (QWidget* row : {static_cast<QWidget*>(ui->serviceDiscoveryframe), static_cast<QWidget*>(ui->permissionModeFrame),
                         static_cast<QWidget*>(ui->deviceNameFrame), static_cast<QWidget*>(ui->startOnBootFrame),
                         static_cast<QWidget*>(ui->codeRefreshFrame), static_cast<QWidget*>(ui->floatWindowFrame),
                         static_cast<QWidget*>(ui->userExperiencePlanFrame),
                         static_cast<QWidget*>(ui->logFeedbackFrame)}) {
        // An effect can serve one widget only, so each row gets its own. With no offset the shadow
        // spreads evenly on all sides.
        auto* shadow = new QGraphicsDropShadowEffect(row);
        shadow->setOffset(0, 0);
        shadow->setColor(QColor(QStringLiteral("#E8E8E8")));
        shadow->setBlurRadius(12);
        row->setGraphicsEffect(shadow);
    }
}

void SettingWidget::InitUserExperiencePlanNotes()
{
    // The address is escaped because it stands inside a quoted attribute, where a quote or an
    // ampersand would break the markup.
    const QString address = DeploymentSettings::UserExperiencePlanAddress();
    ui->userExperiencePlanNotesLabel->setText(
        QStringLiteral("<html><head/><body><p>") + tr("user_experience_plan_hint") + QStringLiteral(" <a href=\"") +
        address.toHtmlEscaped() + QStringLiteral("\" style=\"color:#2A73FF; text-decoration:none;\">") +
        tr("user_experience_plan_hint_about") + QStringLiteral("</a></p></body></html>"));
}

void SettingWidget::InitCodeRefreshComboBox()
{
    QString every = tr("settings_code_refresh_code");
    // The placeholder's trailing s has to go: left in, arg would turn "%1s" into "10s" instead of
    // "10".
    every.replace(QStringLiteral("%1s"), QStringLiteral("%1"), Qt::CaseSensitive);
    for (int minutes : kRefreshMinutes)
        ui->codeRefreshComboBox->addItem(QIcon(), every.arg(minutes), QVariant());
    // Entries carry no data, so position is their only meaning: this must stay directly after the
    // periods, at index 4, to match RefreshMinutesForIndex.
    ui->codeRefreshComboBox->addItem(QIcon(), tr("settings_code_refresh_never"), QVariant());
}

void SettingWidget::LoadSettings()
{
    const bool discovery = ConfigSys::GetServiceDiscovery();
    m_serviceDiscovery = discovery;
    ui->serviceDiscoveryButton->setChecked(discovery);
    // The command port is not bound yet: this first announcement says "0".
    if (discovery)
        AnnounceService();

    ui->permissionModeButton->setChecked(ConfigSys::GetPermissionMode());

    // A stored index that names no entry selects none.
    const int refreshIndex = ConfigSys::GetCodeRefreshIndex();
    ui->codeRefreshComboBox->setCurrentIndex(refreshIndex);
    // Called directly so that the controller gets its period even when the box already showed this
    // index. A stored 7, for example, yields 10 minutes.
    OnCodeRefreshComboBoxIndexChange(refreshIndex);

    // The pin code window takes its stored mode from this 1028.
    const int floatIndex = ConfigSys::GetFloatWindowIndex();
    ui->floatWindowComboBox->setCurrentIndex(floatIndex);
    // This only queues the event; the filter handles it once events are processed, after the
    // constructor's direct calls have returned.
    OnFloatWindowComboBoxIndexChange(floatIndex);

    ui->startOnBootButton->setChecked(Regedit::ReadIsRegeditAutoRun());
    ui->userExperiencePlanButton->setChecked(ConfigSys::GetIsAgreeUserExperiencePlan());
}

void SettingWidget::ConnectSlots()
{
    connect(ui->closeButton, &QPushButton::clicked, this, &SettingWidget::Close);
    // The switches use clicked, which setChecked does not emit, so code can set them without
    // running these slots.
    connect(ui->serviceDiscoveryButton, &QCheckBox::clicked, this, &SettingWidget::OnServiceDiscoveryButtonClicked);
    connect(ui->permissionModeButton, &QCheckBox::clicked, this, &SettingWidget::OnPermissionModeButtonClicked);
    connect(ui->startOnBootButton, &QCheckBox::clicked, this, &SettingWidget::OnStartOnBootButtonClicked);
    connect(ui->deviceNameButton, &QPushButton::clicked, this, &SettingWidget::OnDeviceNameButtonClicked);
    connect(ui->userExperiencePlanButton, &QCheckBox::clicked, this,
            &SettingWidget::OnUserExperiencePlanButtonClicked);
    connect(ui->logFeedbackButton, &QPushButton::clicked, this, &SettingWidget::OnLogFeedbackButtonClicked);
    connect(m_logFeedbackWidgetPage, &LogFeedbackWidget::Close, this, &SettingWidget::OnLogFeedbackWidgetPageClose);
    connect(ui->userExperiencePlanNotesLabel, &QLabel::linkActivated, this,
            &SettingWidget::OnUserExperiencePlanLabelLinkActivated);
    // Unlike clicked, this signal also fires when code changes the index, which is why
    // LoadSettings has to run before this point.
    connect(ui->codeRefreshComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingWidget::OnCodeRefreshComboBoxIndexChange);
    connect(ui->floatWindowComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SettingWidget::OnFloatWindowComboBoxIndexChange);
}

// Runs on either thread, so it must not read widgets; even the display name comes from AppState
// rather than from the label.
void SettingWidget::AnnounceService()
{
    AppState* state = AppState::GetInstance();
    SSDPService::GetInstance()->Alive(state->GetNetworkInfo().ip, std::to_string(state->GetCmdServerPort()),
                                      state->GetUuid(), state->GetClientName(), kDiscoveryProtocolVersion,
                                      state->GetClientVersion(), std::string());
}

void SettingWidget::OnNetworkInfoCallback(NetworkInfo info)
{
    (void)info;
    // With the switch off an address change passes silently; nothing is lost, because switching on
    // later announces the address current at that time.
    if (m_serviceDiscovery)
        AnnounceService();
}

void SettingWidget::SetUserExperiencePlanAgreed(bool agreed)
{
    ConfigSys::SetIsAgreeUserExperiencePlan(agreed);
    // Emits no clicked signal, so setting the switch to off here does not open the question about
    // leaving the plan.
    ui->userExperiencePlanButton->setChecked(agreed);
}

void SettingWidget::OnServiceDiscoveryButtonClicked()
{
    // The box has already toggled when clicked arrives, so this is the new state.
    const bool on = ui->serviceDiscoveryButton->isChecked();
    KSLOG(1) << "service discovery " << (on ? "on" : "off");
    // Set before the bye, so that a network change reported from now on no longer announces the
    // receiver.
    m_serviceDiscovery = on;
    if (on)
        AnnounceService();
    else
        SSDPService::GetInstance()->Bye();
    ConfigSys::SetServiceDiscovery(on);
}

void SettingWidget::OnPermissionModeButtonClicked()
{
    ConfigSys::SetPermissionMode(ui->permissionModeButton->isChecked());
}

void SettingWidget::OnStartOnBootButtonClicked()
{
    const bool on = ui->startOnBootButton->isChecked();
    // A failure leaves the switch as the user set it; Regedit logs why.
    if (!Regedit::WriteRegeditAutoRun(on))
        KSLOG(2) << "start on boot " << (on ? "on" : "off") << " not written";
}

void SettingWidget::OnDeviceNameButtonClicked()
{
    DeviceNameChangeDialog dialog(this);
    dialog.SetDeviceName(ui->deviceName->text());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.GetDeviceName();
    // An empty or unchanged name ends here, without a needless bye and alive on the network or an
    // event to the other windows.
    if (name.isEmpty() || name == ui->deviceName->text())
        return;
    ui->deviceName->setText(name);
    // Has to come before the announcement below, which takes the name from AppState.
    AppState::GetInstance()->SetClientName(name.toStdString());
    KSLOG(1) << "device name changed to " << name.toStdString();
    if (ui->serviceDiscoveryButton->isChecked()) {
        // The bye goes out under the old name, the alive with the new one.
        SSDPService::GetInstance()->Bye();
        AnnounceService();
    }
    PostToApplication(QtCustomEvent::DeviceNameChanged, name);
}

void SettingWidget::OnUserExperiencePlanButtonClicked()
{
    // Joining is stored at once; only leaving asks first.
    if (ui->userExperiencePlanButton->isChecked()) {
        ConfigSys::SetIsAgreeUserExperiencePlan(true);
        return;
    }
    UserExperiencePlanDialog question(UserExperiencePlanDialog::QuitPlanType, this);
    // Confirm is "not now": the user stays in the plan.
    if (question.exec() == QDialog::Accepted) {
        ConfigSys::SetIsAgreeUserExperiencePlan(true);
        // The click has already cleared the switch, so staying in the plan means setting it again.
        // Any other result of the question stores the refusal and leaves the switch off.
        ui->userExperiencePlanButton->setChecked(true);
    } else {
        ConfigSys::SetIsAgreeUserExperiencePlan(false);
    }
}

// The feedback page keeps its own inner page, so a user who left during an upload finds it where
// it stands now.
void SettingWidget::OnLogFeedbackButtonClicked() { ui->stackedWidget->setCurrentIndex(1); }

void SettingWidget::OnLogFeedbackWidgetPageClose() { ui->stackedWidget->setCurrentIndex(0); }

void SettingWidget::OnUserExperiencePlanLabelLinkActivated(const QString& link)
{
    // The deployment's address, not whatever the label's text carries.
    (void)link;
    QDesktopServices::openUrl(QUrl(DeploymentSettings::UserExperiencePlanAddress()));
}

void SettingWidget::OnCodeRefreshComboBoxIndexChange(int index)
{
    const int minutes = RefreshMinutesForIndex(index);
    // The index is stored, not the minutes, so reordering kRefreshMinutes would change the meaning
    // of values already saved.
    ConfigSys::SetCodeRefreshIndex(index);
    // The first call, from LoadSettings, creates the hub and every controller.
    std::shared_ptr<PinCodeController> pinCode = ServerHub::GetInstance()->GetPinCodeController();
    if (pinCode)
        pinCode->SetPinCodeRefreshTime(minutes);
}

// Nothing is stored here; the filter does that when the event comes round. The index travels as
// text, 2 as "2".
void SettingWidget::OnFloatWindowComboBoxIndexChange(int index)
{
    PostToApplication(QtCustomEvent::FloatWindowIndexChanged, QString::number(index));
}

bool SettingWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object sees the events of every object in the GUI thread, so the
    // target has to be checked first.
    if (watched == QCoreApplication::instance()) {
        switch (static_cast<int>(event->type())) {
        case QtCustomEvent::FloatWindowIndexChanged:
            // The type number alone does not prove the class; an event of another class with the
            // same number is passed over.
            if (const auto* custom = dynamic_cast<const QtCustomEvent*>(event)) {
                // Text that is no number gives 0. Setting the index the combo
                // box shows already emits nothing, so the round trip with
                // OnFloatWindowComboBoxIndexChange ends here.
                const int index = custom->GetData().toInt(nullptr, 10);
                // If another window posts "2" while the box shows 0, the first pass stores 2 and
                // moves the box, whose slot posts "2" again; the second pass stores the same value
                // and changes nothing.
                ConfigSys::SetFloatWindowIndex(index);
                ui->floatWindowComboBox->setCurrentIndex(index);
            }
            break;
        case QtCustomEvent::LogFeedbackDone:
            // Brings the feedback page up even if the user went back to the settings while the
            // upload ran.
            ui->stackedWidget->setCurrentIndex(1);
            break;
        default:
            break;
        }
    }
    // The base class returns false, so the event goes on to the other filters and its target.
    return QWidget::eventFilter(watched, event);
}

void SettingWidget::showEvent(QShowEvent* event)
{
    // LoadSettings leaves the label alone, so this fills it. OnDeviceNameButtonClicked later
    // offers this text for editing and compares the new name with it.
    ui->deviceName->setText(QString::fromStdString(AppState::GetInstance()->GetClientName()));
    QWidget::showEvent(event);
}
