/*
 * Keeps the host page's rows and buttons in step with the group controller. Membership reports are
 * merged in m_pending and become row changes in OnRemoveUpdate and OnAddUpdate, while a click on
 * the broadcast button goes to the controller first and is announced to the other windows
 * afterwards. Announcements are QtCustomEvents posted to the application object, and the page
 * receives its own ones again in eventFilter. The dynamic properties "status" and "isClicked" of
 * the two mode buttons are the page's state as well as its look: the code reads them back to
 * decide what a click or an event means.
 */
#include "app/discovery/ScreenGroupHostPage.h"

#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMetaType>
#include <QPushButton>
#include <QScrollArea>
#include <QScroller>
#include <QShowEvent>
#include <QStringList>
#include <QStyle>

#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "app/discovery/DropShadow.h"
#include "app/discovery/SSDPService.h"
#include "app/discovery/ScreenGroupItem.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "platform/log/Logger.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "qtwidgets/QtListWidget.h"
#include "ui_ScreenGroupHostPage.h"

namespace {

// Values of the broadcast button's "status" property: no broadcast possible now, ready to start
// one, and broadcasting. They are compared as text when the property is read back.
const char kDisable[] = "disable";
const char kUnBroadcasting[] = "unBroadcasting";
const char kBroadcasting[] = "broadcasting";

void Repolish(QWidget* widget)
{
    // A style sheet rule that selects on a dynamic property is matched when the widget is
    // polished, so without this a changed property would keep the old look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void Post(QtCustomEvent::EventType type)
{
    // postEvent takes ownership of the event, so it must come from the heap, and delivers it later
    // from the event loop, not inside this call.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type));
}

std::shared_ptr<ScreenGroupServer> Group()
{
    // May be null, which the callers check. The shared pointer they hold keeps the server alive
    // for the length of their call.
    return ServerHub::GetInstance()->GetScreenGroupServer();
}

void AddShadow(QWidget* widget) { ApplyDropShadow(widget, QColor(33, 34, 36, 15), 0, 10, 16); }

}  // namespace

ScreenGroupHostPage::ScreenGroupHostPage(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui_ScreenGroupHostPage>())
{
    // A queued signal copies its arguments through Qt's meta types, so std::string must be
    // registered before RejectProjectionSgl can be delivered.
    qRegisterMetaType<std::string>("std::string");
    m_ui->setupUi(this);
    connect(m_ui->broadcastButton, &QPushButton::clicked, this, &ScreenGroupHostPage::OnBroadCastButtonClicked);
    connect(m_ui->oneClickButton, &QPushButton::clicked, this, &ScreenGroupHostPage::OnOneClickButtonClicked);
    connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] {
        // The screen-group bye, and no more answers to screen-group searches.
        SSDPService::GetInstance()->StartScreenGroupResponse(false);
        emit CancelButtonClicked();
    });
    // Always queued: the controller reports on its own threads, and a report
    // made on the GUI thread must not change the list under its caller.
    connect(this, &ScreenGroupHostPage::RejectProjectionSgl, this, &ScreenGroupHostPage::OnRejectProjection,
            Qt::QueuedConnection);
    SetTexts();
    // Runs after the texts are set and ends by toggling the one-click button, whose signal goes
    // out before a container can have connected to the page.
    Init();
    KSLOG(1) << "init screen group host page";
}

ScreenGroupHostPage::~ScreenGroupHostPage()
{
    // The destructor body runs before the members are destroyed, so the page is withdrawn while
    // m_pendingMutex and the pending map still exist.
    if (const auto group = Group())
        group->RegisterServerObserver(nullptr);
}

void ScreenGroupHostPage::Init()
{
    AddShadow(m_ui->frame);
    AddShadow(m_ui->frame_2);
    // Index 0 is the view without members, index 1 the list; OnAddUpdate and OnRemoveUpdate switch
    // between them.
    m_ui->stackedWidget->setCurrentIndex(0);
    // A filter on the application object also sees the events of other objects on the GUI thread,
    // which is why eventFilter tests `watched` before anything else.
    QCoreApplication::instance()->installEventFilter(this);
    SetBroadcastStatus(kDisable);
    QScroller::grabGesture(m_ui->scrollArea->viewport(), QScroller::TouchGesture);
    if (const auto group = Group())
        group->RegisterServerObserver(this);
    // The stored mode is set the other way round and then flipped back by
    // the toggle, which stores it again and tells the other windows.
    const std::string stored = ConfigSys::GetScreenGroupOneClickButtonStatus();
    // For example, a stored "enable", or nothing stored yet, gives "false" here, and the toggle
    // turns that into "true" and stores "enable". A stored "disable" gives "true" and ends as
    // "false".
    m_ui->oneClickButton->setProperty("isClicked",
                                      stored.empty() || stored == "enable" ? QStringLiteral("false") : QStringLiteral("true"));
    OnOneClickButtonClicked();
}

void ScreenGroupHostPage::SetTexts()
{
    SetAdminName(QString::fromStdString(AppState::GetInstance()->GetClientName()));
    m_ui->statusLabel->setText(tr("string_screen_group_admin_hint"));
    m_ui->promptLabel->setText(tr("string_screen_group_one_key_broadcast"));
    SetBroadcastText(tr("string_screen_group_broadcast"));
    m_ui->secondLabel->setText(tr("string_screen_group_second_screen_title"));
    m_ui->secondLabel_3->setText(tr("string_screen_group_second_screen_title"));
    m_ui->noneLabel->setText(tr("string_screen_group_screen_empty_title"));
    // The hint is two lines joined by the two characters backslash and n.
    const QStringList hint = tr("string_screen_group_screen_empty_hint").split(QStringLiteral("\\n"));
    // value() returns an empty string past the end, so a translation without the separator leaves
    // the second label empty instead of failing.
    m_ui->joinLabel->setText(hint.value(0));
    m_ui->cancelLabel1->setText(hint.value(1).remove(QStringLiteral("\\u0020")));
    m_ui->cancelButton->setText(tr("string_screen_group_cancel_create_group"));
}

void ScreenGroupHostPage::SetAdminName(const QString& name)
{
    // Plain text shows markup in a device name as typed.
    m_ui->nameLabel->setTextFormat(Qt::PlainText);
    // The translation carries a printf-style %s, which arg() does not know, hence the change to
    // %1. "Host %s" with the name "A" becomes "Host A"; a "%1" inside the name stays as it is,
    // since arg() runs once.
    m_ui->nameLabel->setText(tr("string_screen_group_admin_name").replace(QLatin1String("%s"), QLatin1String("%1")).arg(name));
}

void ScreenGroupHostPage::SetBroadcastStatus(const char* status)
{
    m_ui->broadcastButton->setProperty("status", QString::fromLatin1(status));
    // Both other statuses leave the button clickable, so status and enabled state cannot drift
    // apart as long as they are changed here.
    m_ui->broadcastButton->setEnabled(qstrcmp(status, kDisable) != 0);
    Repolish(m_ui->broadcastButton);
}

void ScreenGroupHostPage::SetBroadcastText(const QString& text)
{
    QPushButton* button = m_ui->broadcastButton;
    button->setText(text);
    // The text's width plus a margin of 50 scaled by the pixel ratio: a text 100 wide at ratio 1.5
    // gives 100 + 75 = 175.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(text) + int(50 * DPIHelper::GetDevicePixelRatio()));
}

void ScreenGroupHostPage::PostOneClickMode()
{
    Post(m_ui->oneClickButton->property("isClicked").toString() == QLatin1String("true")
             ? QtCustomEvent::GroupButtonsShown
             : QtCustomEvent::GroupButtonsHidden);
}

void ScreenGroupHostPage::OnOneClickButtonClicked()
{
    // Emitted before the property flips, so a directly connected slot that reads "isClicked" still
    // sees the old mode.
    emit OneClickButtonClicked();
    if (m_ui->oneClickButton->property("isClicked").toString() == QLatin1String("true")) {
        m_ui->oneClickButton->setProperty("isClicked", QStringLiteral("false"));
        ConfigSys::SetScreenGroupOneClickButtonStatus("disable");
    } else {
        m_ui->oneClickButton->setProperty("isClicked", QStringLiteral("true"));
        ConfigSys::SetScreenGroupOneClickButtonStatus("enable");
    }
    Repolish(m_ui->oneClickButton);
    PostOneClickMode();
}

// Serves both the click and the events. After a click that starts the broadcast, the page's own
// BroadcastStarted comes back here with `on` true; the controller is broadcasting by then, so only
// the button is set again.
bool ScreenGroupHostPage::SwitchBroadcast(bool on)
{
    // Disabled: no member, or a share is set up or running; nothing to
    // start, and a stop would reset the controller's share status.
    if (m_ui->broadcastButton->property("status").toString() == QLatin1String(kDisable))
        return false;
    const auto group = Group();
    if (!group)
        return false;
    const bool running = group->GetControllerStatu() == ControllerBroadcasting;
    if (running != on) {
        m_ui->broadcastButton->hide();
        const bool done = on ? group->StartBroadCast() : group->StopBroadCast();
        m_ui->broadcastButton->show();
        if (!done) {
            // A start without members leaves the controller marked as
            // broadcasting; the stop (which sends nothing then) clears it.
            if (on)
                group->StopBroadCast();
            KSLOG(2) << "screen group broadcast " << (on ? "start" : "stop") << " failed";
            return false;
        }
    }
    // Also reached when the controller was already in the wanted state, which lets a button that
    // lagged behind catch up.
    SetBroadcastStatus(on ? kBroadcasting : kUnBroadcasting);
    SetBroadcastText(on ? tr("string_screen_group_stop_broadcast") : tr("string_screen_group_broadcast"));
    return true;
}

void ScreenGroupHostPage::OnBroadCastButtonClicked()
{
    // Any status but "broadcasting" asks for a start; if the button is disabled, SwitchBroadcast
    // refuses and nothing is posted.
    const bool on = m_ui->broadcastButton->property("status").toString() != QLatin1String(kBroadcasting);
    // The others hear of a start or stop that happened only.
    if (SwitchBroadcast(on))
        Post(on ? QtCustomEvent::BroadcastStarted : QtCustomEvent::BroadcastStopped);
    emit BroadCastButtonClicked();
}

bool ScreenGroupHostPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance()) {
        // Other events give null here and fall to the default case by way of type 0.
        const auto* custom = dynamic_cast<const QtCustomEvent*>(event);
        switch (custom ? int(custom->type()) : 0) {
        case QtCustomEvent::BroadcastStarted:
        case QtCustomEvent::BroadcastStopped:
            SwitchBroadcast(int(custom->type()) == QtCustomEvent::BroadcastStarted);
            break;
        case QtCustomEvent::DeviceNameChanged:
            SetAdminName(custom->GetData());
            break;
        case QtCustomEvent::ShareToMainStarted:
        case QtCustomEvent::ShareToGroupStarted:
            SetBroadcastStatus(kDisable);
            break;
        // The button is released with the last share. If two members share to this screen, the
        // first stop leaves a count of 1 and the button stays disabled; the second brings it to 0.
        // With no members left it stays disabled too.
        case QtCustomEvent::ShareToMainStopped:
        case QtCustomEvent::ShareToGroupStopped:
            // While a share to the group runs every other row is locked, so
            // no share ends but that one.
            if (m_ui->broadcastButton->property("status").toString() == QLatin1String(kDisable) && !members.empty())
                if (const auto group = Group())
                    if (group->GetInvitingShareToMeNums() == 0)
                        SetBroadcastStatus(kUnBroadcasting);
            break;
        default:
            break;
        }
    }
    // The base class does not consume the event, so the rows' filters on the same object get it as
    // well.
    return QWidget::eventFilter(watched, event);
}

void ScreenGroupHostPage::showEvent(QShowEvent* event)
{
    // Measured again, because the width set in the constructor may have used the font from before
    // the style sheet was applied.
    SetBroadcastText(m_ui->broadcastButton->text());
    PostOneClickMode();
    QWidget::showEvent(event);
}

void ScreenGroupHostPage::OnClientAdded(std::string uuid, std::string deviceName, bool)
{
    QueueMembership(std::move(uuid), true, std::move(deviceName));
}

void ScreenGroupHostPage::OnClientRemoved(std::string uuid)
{
    QueueMembership(std::move(uuid), false, std::string());
}

// Reports fold into one entry per member. Added then removed leaves removed and not present, so no
// row is built; removed then added leaves both set, so the old row goes and a new one comes with
// the last name.
void ScreenGroupHostPage::QueueMembership(std::string uuid, bool present, std::string name)
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    // The key is copied, so `uuid` is still whole when it is moved into the order list below.
    auto [entry, first] = m_pending.try_emplace(uuid);
    if (first)
        m_pendingOrder.push_back(std::move(uuid));
    PendingMember& member = entry->second;
    member.removed = member.removed || !present;
    member.present = present;
    member.name = std::move(name);
    if (m_applyQueued)
        return;
    m_applyQueued = true;
    // Always queued, also from the GUI thread: a report must not change the
    // list under its caller. Dropped with the page.
    QMetaObject::invokeMethod(this, [this] { ApplyMembership(); }, Qt::QueuedConnection);
}

void ScreenGroupHostPage::ApplyMembership()
{
    std::vector<std::string> order;
    std::map<std::string, PendingMember> pending;
    {
        // Swapping out under the lock and working without it lets reports arrive while rows are
        // built or the controller is called. As the flag is cleared under the same lock, a report
        // after the swap queues a new pass and is not lost.
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        order.swap(m_pendingOrder);
        pending.swap(m_pending);
        m_applyQueued = false;
    }
    for (const std::string& uuid : order) {
        PendingMember& member = pending[uuid];
        if (member.removed)
            OnRemoveUpdate(uuid);
        if (member.present)
            OnAddUpdate(uuid, std::move(member.name), 0);
    }
}

void ScreenGroupHostPage::OnClientRejectProjection(std::string uuid, bool isInviteToMe)
{
    emit RejectProjectionSgl(std::move(uuid), isInviteToMe);
}

ScreenGroupItem* ScreenGroupHostPage::GetItem(const std::string& uuid) const
{
    const auto it = members.find(uuid);
    return it == members.end() ? nullptr : it->second;
}

void ScreenGroupHostPage::OnAddUpdate(std::string uuid, std::string name, int)
{
    // A member that announces itself again keeps its row (and its share
    // state); only its name may have changed.
    if (ScreenGroupItem* known = GetItem(uuid)) {
        known->SetName(QString::fromStdString(name));
        return;
    }
    const auto group = Group();
    if (!group)
        return;
    m_ui->stackedWidget->setCurrentIndex(1);
    // A new row must start in the state the other rows already have, since it missed the event
    // that put them there.
    int state = ScreenGroupItem::kIdle;
    switch (group->GetControllerStatu()) {
    case ControllerBroadcasting:
    case ControllerInvitingShareToGroup:
        state = ScreenGroupItem::kLocked;
        break;
    case ControllerInvitingShareToMe:
        state = ScreenGroupItem::kOnlyShareToMe;
        break;
    default:
        break;
    }
    auto* row = new ScreenGroupItem(ScreenGroupItem::kSecondScreen, QString::fromStdString(name), uuid, nullptr, state);
    m_ui->listWidget->addItem(row);
    members.emplace(uuid, row);
    connect(row, &ScreenGroupItem::DisconnectSgl, this, &ScreenGroupHostPage::OnItemDisconnect);
    // Only the first member enables the button. One that joins during a share makes the size 2 or
    // more, so the button stays disabled until the share ends.
    if (m_ui->broadcastButton->property("status").toString() == QLatin1String(kDisable) && members.size() == 1) {
        SetBroadcastStatus(kUnBroadcasting);
        SetBroadcastText(tr("string_screen_group_broadcast"));
        Post(QtCustomEvent::BroadcastAvailable);
    }
}

void ScreenGroupHostPage::OnRemoveUpdate(std::string uuid)
{
    const auto it = members.find(uuid);
    if (it == members.end())
        return;
    ScreenGroupItem* row = it->second;
    members.erase(it);
    // The controller has ended the member's share with it; the other rows
    // and the buttons learn of that end here, as the row that would have
    // posted it is gone.
    const QString key = QString::fromStdString(uuid);
    // Posted events arrive after this function is done, so their receivers find the member already
    // out of the map.
    if (row->GetItemState() == ScreenGroupItem::kSharingToGroup)
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QtCustomEvent(QtCustomEvent::ShareToGroupStopped, key));
    else if (row->GetItemState() == ScreenGroupItem::kSharingToMe)
        QCoreApplication::postEvent(QCoreApplication::instance(),
                                    new QtCustomEvent(QtCustomEvent::ShareToMainStopped, key));
    m_ui->listWidget->removeItem(row);
    // Not a plain delete: the row may still have a dialog open and then puts its own deletion off.
    row->Release();
    if (!members.empty())
        return;
    m_ui->stackedWidget->setCurrentIndex(0);
    if (const auto group = Group())
        group->StopBroadCast();
    SetBroadcastStatus(kDisable);
    SetBroadcastText(tr("string_screen_group_broadcast"));
    Post(QtCustomEvent::BroadcastUnavailable);
}

void ScreenGroupHostPage::OnItemDisconnect(std::string uuid)
{
    // The row goes when the controller reports the member as removed.
    if (members.count(uuid))
        if (const auto group = Group())
            group->SendDisconnectCmd(uuid);
}

void ScreenGroupHostPage::OnRejectProjection(std::string uuid, bool isInvitingToMe)
{
    // A refusal from a member that has left meanwhile finds no row and is dropped.
    if (ScreenGroupItem* row = GetItem(uuid))
        emit row->ClientRejectProjectionSgl(isInvitingToMe);
}
