/*
 * Shows one device of a screen group as a list row and runs the small state machine behind its
 * share buttons. A click calls the controller and posts an event, but does not change the row
 * itself: the event reaches all second-screen rows through their filters on the application
 * object, and OnGroupEvent moves each to its next state, depending on whether the event carries
 * the row's own key. Main-screen rows stay joinable, follow no events and answer a click with a
 * signal. Because dialogs opened by a row can outlast its place in the list, a row is given up
 * through Release.
 */
#include "app/discovery/ScreenGroupItem.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "app/Dialogs.h"
#include "app/PeerText.h"
#include "app/ScreenGroupServer.h"
#include "app/ServerHub.h"
#include "common/AppState.h"
#include "qtwidgets/DPIHelper.h"
#include "qtwidgets/QtCustomEvent.h"
#include "ui_ScreenGroupItem.h"

namespace {

void Repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void Post(QtCustomEvent::EventType type, const std::string& key)
{
    // The member's key travels as the event's data, by which a row tells its own share from
    // another's.
    QCoreApplication::postEvent(QCoreApplication::instance(), new QtCustomEvent(type, QString::fromStdString(key)));
}

std::shared_ptr<ScreenGroupServer> Group()
{
    return ServerHub::GetInstance()->GetScreenGroupServer();
}

// Counts as 0 without a server, so rows then fall back to idle.
int InvitingShareToMe()
{
    const auto group = Group();
    return group ? group->GetInvitingShareToMeNums() : 0;
}

}  // namespace

ScreenGroupItem::ScreenGroupItem(int kind, const QString& name, const std::string& key, QWidget* parent, int state)
    : QtListWidgetItem(parent), m_ui(std::make_unique<Ui_ScreenGroupItem>()), m_kind(kind), m_key(key),
      m_state(state)
{
    m_ui->setupUi(this);
    SetName(name);
    Init();
}

ScreenGroupItem::~ScreenGroupItem() = default;

void ScreenGroupItem::Init()
{
    DPIHelper::SetDPIAwareStyleSheetFlag(*this);
    DPIHelper::ResizeWidgetByDPI(*this);
    // The icon's mouse release is caught in this row's eventFilter, which asks before the member
    // is disconnected.
    m_ui->disconnectIcon->installEventFilter(this);
    if (m_kind == kMainScreen) {
        m_ui->iconLabel->setProperty("type", QStringLiteral("MainScreen"));
        // A main-screen row ignores the state passed to the constructor.
        SetItemState(kJoinable);
    } else {
        m_ui->iconLabel->setProperty("type", QStringLiteral("SecondScreen"));
        SetItemState(m_state);
    }
    Repolish(m_ui->iconLabel);
    if (m_kind == kSecondScreen)
        QCoreApplication::instance()->installEventFilter(this);
    // shareButton1 shares to this main screen; shareButton shares to the group or, on a
    // main-screen row, joins it.
    connect(m_ui->shareButton1, &QPushButton::clicked, this, &ScreenGroupItem::OnShareToMainClicked);
    connect(m_ui->shareButton, &QPushButton::clicked, this, &ScreenGroupItem::OnShareToGroupClicked);
    // Emitted on the controller's threads as well: queued there, direct here.
    connect(this, &ScreenGroupItem::ClientRejectProjectionSgl, this, &ScreenGroupItem::OnClientRejectProjection);
}

void ScreenGroupItem::SetName(const QString& name)
{
    m_name = PeerText(name);
    ShowName();
}

void ScreenGroupItem::SetAddress(const QString& address)
{
    const QString shown = PeerText(address);
    // An unchanged address skips measuring and laying out the label again.
    if (shown == m_address)
        return;
    m_address = shown;
    ShowName();
}

void ScreenGroupItem::ShowName()
{
    QLabel* label = m_ui->nameLabel;
    label->setTextFormat(Qt::PlainText);
    if (m_address.isEmpty()) {
        if (m_nameWidth > 0)
            label->setMaximumWidth(m_nameWidth);
        label->setText(m_name);
        return;
    }
    // Taken once, before the label is first widened; reading it again later would add the suffix's
    // room on top of the widened value. It also restores the label when the address is cleared.
    if (m_nameWidth == 0)
        m_nameWidth = label->maximumWidth();
    // Measured in the style sheet's font, which the row takes when it is
    // first shown. The name keeps the room any row gives it; the address
    // gets room of its own beside it.
    label->ensurePolished();
    const QFontMetrics metrics = label->fontMetrics();
    const QString suffix = QStringLiteral(" (") + m_address + QStringLiteral(")");
    // With a name width of 200, a suffix of 90 and an average character of 8, the limit is 298.
    // The name alone is elided to 200, so a long name cannot push the address out.
    label->setMaximumWidth(m_nameWidth + metrics.horizontalAdvance(suffix) + metrics.averageCharWidth());
    label->setText(metrics.elidedText(m_name, Qt::ElideRight, m_nameWidth) + suffix);
}

void ScreenGroupItem::SetButton(QWidget* button, const QString& text, const char* status, bool enabled)
{
    // The cast is unchecked, so callers must pass a QPushButton.
    auto* push = static_cast<QPushButton*>(button);
    push->setText(text);
    push->setFixedWidth(push->fontMetrics().horizontalAdvance(text) + int(40 * DPIHelper::GetDevicePixelRatio()));
    push->setProperty("status", QString::fromLatin1(status));
    push->setEnabled(enabled);
    Repolish(push);
}

// Sets the buttons first and records the state last; an unknown value returns early and leaves
// both as they were.
void ScreenGroupItem::SetItemState(int state)
{
    QPushButton* group = m_ui->shareButton;
    QPushButton* toMe = m_ui->shareButton1;
    switch (state) {
    case kJoinable:
        SetButton(group, tr("string_screen_group_connect_and_join"), "normal", true);
        group->show();
        toMe->hide();
        m_ui->disconnectIcon->hide();
        break;
    case kSharingToGroup:
        SetButton(group, tr("string_desktop_sync_end_share_to_group"), "stopSharing", true);
        group->show();
        toMe->hide();
        break;
    case kIdle:
        SetButton(group, tr("string_desktop_sync_share_to_group"), "normal", true);
        SetButton(toMe, tr("string_desktop_sync_share_to_main"), "normal", true);
        group->show();
        toMe->show();
        Repolish(m_ui->iconLabel);
        break;
    case kSharingToMe:
        SetButton(toMe, tr("string_desktop_sync_end_share_to_main"), "stopSharing", true);
        group->hide();
        toMe->show();
        break;
    case kOnlyShareToMe:
        SetButton(group, tr("string_desktop_sync_share_to_group"), "disable", false);
        SetButton(toMe, tr("string_desktop_sync_share_to_main"), "normal", true);
        group->show();
        toMe->show();
        break;
    case kLocked:
        SetButton(group, tr("string_desktop_sync_share_to_group"), "disable", false);
        SetButton(toMe, tr("string_desktop_sync_share_to_main"), "disable", false);
        group->show();
        toMe->show();
        break;
    default:
        return;
    }
    m_state = state;
}

// A dialog opened by the row runs while AskUser is still on the stack, so deleting the row now
// would leave AskUser working on a dead object. The last dialog to close deletes it instead.
void ScreenGroupItem::Release()
{
    m_released = true;
    if (m_openDialogs == 0)
        deleteLater();
}

bool ScreenGroupItem::AskUser(const QString& title, const QString& text, const QString& confirmText, bool singleButton)
{
    // A counter and not a flag, as dialogs can nest: if a refusal arrives while the removal
    // question is open, the count is 2, and closing the inner dialog must not delete the row under
    // the outer one.
    ++m_openDialogs;
    const bool confirmed = ShowConfirmDialog(title, text, confirmText, nullptr, singleButton);
    --m_openDialogs;
    if (m_released) {
        if (m_openDialogs == 0)
            deleteLater();
        // Whatever the user answered, a released row reports no consent, so the caller does not
        // act for a member that is gone.
        return false;
    }
    return confirmed;
}

bool ScreenGroupItem::WindowLimitAllows()
{
    // With a limit of 4, three shown windows let one more share start and four do not.
    if (AppState::GetInstance()->GetShowingWindowCount() < kMaxShownWindows)
        return true;
    AskUser(tr("string_screen_group_share_failed"),
            tr("string_screen_group_max_window_limit_warn").replace(QLatin1String("%d"), QString::number(kMaxShownWindows)),
            tr("confirm"), true);
    return false;
}

void ScreenGroupItem::OnShareToMainClicked()
{
    const auto group = Group();
    if (!group)
        return;
    // The limit is checked for a start only; a running share can be stopped at any window count.
    if (m_state != kSharingToMe) {
        if (!WindowLimitAllows())
            return;
        // The controller is called before the event is posted, so handlers that ask it for the
        // number of shares get the count after this call.
        group->InviteClientShareToMe(m_key);
        Post(QtCustomEvent::ShareToMainStarted, m_key);
    } else {
        group->StopClientShareToMe(m_key);
        Post(QtCustomEvent::ShareToMainStopped, m_key);
    }
}

void ScreenGroupItem::OnShareToGroupClicked()
{
    // Comes before the server check, since joining needs no group controller here.
    if (m_kind == kMainScreen) {
        emit JoinMainScreenSgl(m_key);
        return;
    }
    const auto group = Group();
    if (!group)
        return;
    if (m_state != kSharingToGroup) {
        if (!WindowLimitAllows())
            return;
        group->InviteClientShareToGroup(m_key);
        Post(QtCustomEvent::ShareToGroupStarted, m_key);
    } else {
        group->StopClientShareToGroup(m_key);
        Post(QtCustomEvent::ShareToGroupStopped, m_key);
    }
}

void ScreenGroupItem::OnClientRejectProjection(bool isInvitingToMe)
{
    // The controller has ended the refused share already; the stop event
    // resets the rows and the host page.
    Post(isInvitingToMe ? QtCustomEvent::ShareToMainStopped : QtCustomEvent::ShareToGroupStopped, m_key);
    AskUser(tr("string_desktop_sync_server_denied_title"), tr("string_desktop_sync_server_denied_content"),
            tr("common_string_ok"), true);
}

// Each change is tied to the state it may start from, so an event that comes twice has no second
// effect.
void ScreenGroupItem::OnGroupEvent(int type, bool own)
{
    const int s = m_state;
    switch (type) {
    case QtCustomEvent::BroadcastStarted:
        if (s == kIdle)
            SetItemState(kLocked);
        break;
    case QtCustomEvent::BroadcastStopped:
        if (s == kLocked)
            SetItemState(kIdle);
        break;
    // With A and B idle, a share from A puts A in kSharingToMe and B in kOnlyShareToMe. If B then
    // shares too, B moves to kSharingToMe and A keeps its state.
    case QtCustomEvent::ShareToMainStarted:
        if (s == kIdle || s == kOnlyShareToMe)
            SetItemState(own ? kSharingToMe : kOnlyShareToMe);
        break;
    case QtCustomEvent::ShareToGroupStarted:
        if (s == kIdle)
            SetItemState(own ? kSharingToGroup : kLocked);
        break;
    // Continuing that case, when A stops, one share is left and A becomes kOnlyShareToMe while B
    // is untouched. When B stops, the count is 0 and both return to idle.
    case QtCustomEvent::ShareToMainStopped:
        if (s == (own ? kSharingToMe : kOnlyShareToMe))
            SetItemState(InvitingShareToMe() > 0 ? kOnlyShareToMe : kIdle);
        break;
    case QtCustomEvent::ShareToGroupStopped:
        if (s == (own ? kSharingToGroup : kLocked))
            SetItemState(kIdle);
        break;
    case QtCustomEvent::GroupClientDisconnected:
        // The view of this member's share was closed in the play window.
        if (own && (s == kSharingToGroup || s == kSharingToMe)) {
            // The stop is posted and not applied directly, so this row, the other rows and the
            // host page follow the same path as after a click.
            if (const auto group = Group()) {
                if (s == kSharingToGroup) {
                    group->StopClientShareToGroup(m_key);
                    Post(QtCustomEvent::ShareToGroupStopped, m_key);
                } else {
                    group->StopClientShareToMe(m_key);
                    Post(QtCustomEvent::ShareToMainStopped, m_key);
                }
            }
        }
        break;
    default:
        break;
    }
}

bool ScreenGroupItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_ui->disconnectIcon && event->type() == QEvent::MouseButtonRelease) {
        event->accept();
        if (AskUser(tr("string_screen_group_remove_device"), tr("string_screen_group_remove_device_content"),
                    tr("string_screen_group_remove_device_confirm"), false))
            emit DisconnectSgl(m_key);
        // Consumes the release, so the icon does not handle it too.
        return true;
    }
    // A released row that waits for its dialog to close no longer follows the group.
    if (watched == QCoreApplication::instance() && m_kind == kSecondScreen && !m_released)
        if (const auto* custom = dynamic_cast<const QtCustomEvent*>(event))
            OnGroupEvent(int(custom->type()), custom->GetData() == QString::fromStdString(m_key));
    return QtListWidgetItem::eventFilter(watched, event);
}
