/*
 * Turns command messages into changes of a sender list and reports to an observer, and turns calls
 * into messages to a sender. Messages enter at ParseCmdMessage, which sorts them by family: a
 * connect request adds a sender, the other families report a state, and ClientDisconnect drops the
 * sender. For touch control, m_touchGranted joined with m_addresses gives the published addresses,
 * while the remembered list less m_withdrawn decides whether a desktop start grants touch unasked.
 * Commands take m_mutex before or after their send, not across it.
 */
#include "core/DeviceController.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/AVStreamMessages.h"
#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/DesktopMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/Sequencer.h"
#include "common/ConfigSys.h"
#include "common/PlainPeerText.h"
#include "core/SendToClient.h"
#include "core/SenderRequest.h"
#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"
#include "platform/touch/TouchGrants.h"

using corelet::SendToClient;

namespace {

// Senders that are invited through the AirPlay view request instead.
constexpr int kAirPlayInviteTypes[] = {2, 7};
constexpr int kInviteBitrate = 512;
constexpr int kCloseTypeByReceiver = 1;
constexpr int kTouchWithdrawn = -100;
constexpr int kTouchStateOn = 1;
constexpr int kTouchStateOff = 2;

int NewSequence()
{
    return static_cast<int>(Sequencer::GetInstance()->CreateSequence());
}

}  // namespace

DeviceController::DeviceController()
{
    // One call-back serves all four families; ParseCmdMessage tells them apart by its cmdType
    // argument.
    MessageDispatcher* dispatcher = MessageDispatcher::GetInstance();
    for (CmdType family : {CmdType::AVStream, CmdType::Camera, CmdType::Session, CmdType::Desktop})
        dispatcher->RegisterMessageCallback(static_cast<char>(family),
                                            m_dispatcherLink.Bind(&DeviceController::ParseCmdMessage));
    dispatcher->RegisterDisconnectCallback(m_dispatcherLink.Bind(&DeviceController::ClientDisconnect));

    // The call-backs are registered by now and may already run on other threads; the lock keeps
    // them off the database and the lists during loading.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sqlite.Init();
    m_remembered = m_sqlite.GetAllStrings();
    // A list left by an earlier run must not grant anyone.
    PublishTouchGrants();
}

DeviceController::~DeviceController() = default;

void DeviceController::RegisterObserver(DeviceManageObserver* observer)
{
    // The observer is called only under this lock, so once this returns no other thread is still
    // inside the old one.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_observer = observer;
}

void DeviceController::ChangeItem(std::string deviceUuid, DeviceItem::DeviceState state)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_observer)
        m_observer->ChangeItem(std::move(deviceUuid), state);
}

void DeviceController::SendDisconnectCommand(std::string deviceUuid)
{
    SendToClient(deviceUuid, ProtocolManager::SessionDisconnectResponse(NewSequence()));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The entry goes at once, without waiting for the connection to close. When ClientDisconnect
    // follows, it calls RemoveItem again: the lists no longer hold the uuid, but the observer gets
    // a second RemoveItem for it and must accept that.
    RemoveItem(deviceUuid);
}

void DeviceController::SendInviteScreenCommand(std::string deviceUuid, int deviceType)
{
    const bool airPlay = std::find(std::begin(kAirPlayInviteTypes), std::end(kAirPlayInviteTypes), deviceType) !=
                         std::end(kAirPlayInviteTypes);
    if (airPlay) {
        SendToClient(deviceUuid, ProtocolManager::AirplayViewRequest(NewSequence()));
        return;
    }
    SendToClient(deviceUuid, ProtocolManager::AVStreamViewRequest(NewSequence(), kInviteBitrate));
    ChangeItem(deviceUuid, DeviceItem::InviteProjection);
}

void DeviceController::SendTerminateScreenCommand(std::string deviceUuid)
{
    SendToClient(deviceUuid, ProtocolManager::AVStreamQuitResponse(NewSequence(), kCloseTypeByReceiver));
    // Reported without waiting for the sender's answer; a QuitRequest that arrives later just
    // reports Idle once more.
    ChangeItem(deviceUuid, DeviceItem::Idle);
}

void DeviceController::SendTerminateCameraCommand(std::string deviceUuid)
{
    SendToClient(deviceUuid, ProtocolManager::CameraQuitResponse(NewSequence(), kCloseTypeByReceiver));
    ChangeItem(deviceUuid, DeviceItem::Idle);
}

void DeviceController::SendTerminateDesktopSyncCommand(std::string deviceUuid)
{
    SendToClient(deviceUuid, ProtocolManager::DesktopQuitResponse(NewSequence(), kCloseTypeByReceiver));
    ChangeItem(deviceUuid, DeviceItem::Idle);
}

void DeviceController::SendTouchStatusCommand(std::string deviceUuid, bool on)
{
    const std::shared_ptr<DataBuffer> message =
        on ? ProtocolManager::RemoteControlPortResponse(NewSequence(), 1, "",
                                                        ConfigSys::GetRemoteControlServicePort(), kTouchStateOn)
           : ProtocolManager::RemoteControlPortResponse(NewSequence(), kTouchWithdrawn, "", 0, kTouchStateOff);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (on)
            m_touchGranted.insert(deviceUuid);
        else
            m_touchGranted.erase(deviceUuid);
        // Written before the message below is sent, so a sender told that touch is on is already
        // in the list, and one told that it is off has already left it.
        PublishTouchGrants();
        if (on) {
            m_withdrawn.erase(deviceUuid);
            // A failed insert leaves the grant valid for this run through m_touchGranted; only the
            // unasked grant at a later desktop start depends on the database.
            if (!m_sqlite.InsertString(deviceUuid))
                KSLOG(2) << "touch granted to " << deviceUuid << " but not remembered";
        } else if (!m_sqlite.DeleteString(deviceUuid)) {
            KSLOG(2) << "touch withdrawn from " << deviceUuid << "; the database still holds it, ignored in this run";
            // With the delete failed, GetAllStrings still returns this uuid. The entry here makes
            // IsRemembered answer false anyway, so the sender's next desktop StartRequest sends no
            // touch message.
            m_withdrawn.insert(deviceUuid);
        } else {
            m_withdrawn.erase(deviceUuid);
        }
        m_remembered = m_sqlite.GetAllStrings();
    }
    SendToClient(deviceUuid, message);
}

void DeviceController::ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                                       std::shared_ptr<SDK_Message::MessageHeader> message)
{
    // A call-back of the dispatcher's pool: nothing may leave it.
    try {
        switch (static_cast<CmdType>(cmdType)) {
        case CmdType::Session:
            HandleSession(clientIp, clientUuid, cmdNum, message);
            break;
        case CmdType::Desktop:
            HandleDesktop(clientUuid, cmdNum);
            break;
        case CmdType::AVStream:
            if (cmdNum == SDK_AVStream::CmdNum::StartRequest)
                ChangeItem(clientUuid, DeviceItem::ScreenProjection);
            else if (cmdNum == SDK_AVStream::CmdNum::QuitRequest)
                ChangeItem(clientUuid, DeviceItem::Idle);
            break;
        case CmdType::Camera:
            // Unlike the AVStream case, which reacts to start and quit alone, any camera message
            // other than a quit reports CameraProjection.
            ChangeItem(clientUuid, cmdNum == SDK_AVStream::CmdNum::QuitRequest ? DeviceItem::Idle : DeviceItem::CameraProjection);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        KSLOG_PEER(3) << "(" << static_cast<int>(cmdType) << ", " << static_cast<int>(cmdNum) << ") from "
                      << LoggedPeerText(clientUuid) << " failed: " << e.what();
    }
}

void DeviceController::HandleSession(const std::string& clientIp, const std::string& clientUuid, char cmdNum,
                                     const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    // Screen-group members connect as ordinary senders; the group pages list them.
    const auto request = corelet::SenderConnectRequest(cmdNum, message);
    if (!request)
        return;

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The command server pushes a connection's messages before it reports the
    // connection closed, but a worker may reach this request only after the
    // disconnect was handled: adding the sender then would leave an entry no
    // later disconnect removes. The check runs under m_mutex, which
    // ClientDisconnect takes after the server has dropped the connection.
    if (!CmdTcpManager::GetInstance()->HasConnection(clientUuid)) {
        KSLOG_PEER(2) << LoggedPeerText(clientUuid) << " left before its connect request was handled; not listed";
        return;
    }
    // Only passed on to the observer; connecting grants nothing, the grant itself waits for a
    // desktop StartRequest.
    const bool remembered = IsRemembered(clientUuid);
    m_addresses[clientUuid] = clientIp;
    AddItem(clientUuid, request->deviceName, request->deviceType, remembered);
    // Takes m_mutex a second time, which the recursive mutex allows. As the lock is held since
    // before AddItem, no other thread's change can reach the observer between the new entry and
    // its Idle state.
    ChangeItem(clientUuid, DeviceItem::Idle);
}

void DeviceController::HandleDesktop(const std::string& clientUuid, char cmdNum)
{
    switch (cmdNum) {
    case SDK_Desktop::CmdNum::PrepareRequest:
        ChangeItem(clientUuid, DeviceItem::DesktopSync);
        break;
    case SDK_Desktop::CmdNum::StartRequest: {
        ChangeItem(clientUuid, DeviceItem::DesktopSync);
        // The answer is copied out so that the lock ends before SendTouchStatusCommand. Were it
        // still held here, the recursive mutex would stay locked after that method released its
        // own level, and its send would run under m_mutex.
        bool remembered = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            remembered = IsRemembered(clientUuid);
        }
        if (remembered)
            SendTouchStatusCommand(clientUuid, true);
        break;
    }
    case SDK_Desktop::CmdNum::QuitRequest:
        ChangeItem(clientUuid, DeviceItem::Idle);
        break;
    default:
        break;
    }
}

void DeviceController::ClientDisconnect(std::string clientUuid)
{
    // An exception leaving this call-back would unwind into the network thread that made the call.
    try {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        RemoveItem(clientUuid);
    } catch (const std::exception& e) {
        KSLOG_PEER(3) << "removing " << LoggedPeerText(clientUuid) << " failed: " << e.what();
    }
}

void DeviceController::AddItem(std::string deviceUuid, std::string deviceName, int deviceType, bool remembered)
{
    // Comes before the strings are moved from below. It also runs for a repeated connect request,
    // so two requests of one sender give the observer two AddItem calls while m_items keeps one
    // entry.
    if (m_observer)
        m_observer->AddItem(deviceUuid, deviceName, deviceType, remembered);
    // A sender that repeats its connect request is still one sender: its
    // entry is updated, so a burst of requests cannot grow the list.
    for (auto& item : m_items) {
        if (item->deviceUuid == deviceUuid) {
            item->deviceName = std::move(deviceName);
            item->deviceType = deviceType;
            return;
        }
    }
    m_items.push_back(std::make_unique<DeviceItem>(std::move(deviceUuid), std::move(deviceName), deviceType));
}

// The uuid is a copy, so it stays valid even if the caller's string belongs to the entry being
// erased. An unknown uuid changes no list but is still reported to the observer.
void DeviceController::RemoveItem(std::string deviceUuid)
{
    if (m_observer)
        m_observer->RemoveItem(deviceUuid);
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(),
                                 [&](const std::unique_ptr<DeviceItem>& item) { return item->deviceUuid == deviceUuid; }),
                  m_items.end());
    m_addresses.erase(deviceUuid);
    // erase returns 0 or 1 here; the published list is rewritten only if the sender had a grant,
    // since otherwise its content is unchanged.
    if (m_touchGranted.erase(deviceUuid))
        PublishTouchGrants();
}

bool DeviceController::IsRemembered(const std::string& deviceUuid)
{
    // Read afresh on each call, so the answer reflects the database as it is now; a withdrawal in
    // this run overrides what it holds.
    m_remembered = m_sqlite.GetAllStrings();
    if (m_withdrawn.count(deviceUuid))
        return false;
    return std::find(m_remembered.begin(), m_remembered.end(), deviceUuid) != m_remembered.end();
}

void DeviceController::PublishTouchGrants()
{
    // The whole list is rebuilt each time. A granted uuid with no known address is left out. Two
    // granted uuids at one address put it in twice, so when one of them leaves, the address stays
    // for the other.
    std::vector<std::string> addresses;
    for (const std::string& uuid : m_touchGranted) {
        auto it = m_addresses.find(uuid);
        if (it != m_addresses.end())
            addresses.push_back(it->second);
    }
    // A failed write is only logged; m_touchGranted keeps its content, so the next change writes
    // the full list again.
    if (!ks::platform::PublishTouchGrants(addresses))
        KSLOG(3) << "the touch control list for the mouse-control daemon could not be written";
}
