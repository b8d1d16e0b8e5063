#include "screengroup/ScreenGroupHostRole.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "command/messages/DesktopMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/PeerLog.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/UDPClientManager.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

namespace screengroup {

namespace {

constexpr char kDesktopQuitRequest = SDK_Desktop::CmdNum::QuitRequest;
constexpr char kDesktopKeyFrameRequest = SDK_Desktop::CmdNum::KeyFrameRequest;
constexpr char kScreenGroupStartSync = SDK_Desktop::CmdNum::StartDesktopSync;

constexpr int kMemberDeviceType = 13;
constexpr char kDispatcherStopAllKey[] = "stop";

}  // namespace

ScreenGroupHostRole::ScreenGroupHostRole(Avhub::VideoSourceDispatcher* dispatcher) : m_dispatcher(dispatcher) {}

ScreenGroupHostRole::~ScreenGroupHostRole() { Close(); }

void ScreenGroupHostRole::Close()
{
    std::unique_ptr<ScreenGroupTcpServerManager> server;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        server = std::move(m_pTcpServerManager);
    }
    server.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_screenGroupDeskTopSyncVector.clear();
}

void ScreenGroupHostRole::RegisterCallback(ScreenGroupMessageCallback callback) { m_callback.Set(std::move(callback)); }

void ScreenGroupHostRole::RegisterServerObserver(ScreenGroupServerObserver* observer)
{
    // Once replaced, the old observer hears of no member any more.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pServerObserver = observer;
}

ScreenGroupServerObserver* ScreenGroupHostRole::ServerObserver()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pServerObserver;
}

int ScreenGroupHostRole::GetConnectingNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_screenGroupDeskTopSyncVector.size());
}

MemberList ScreenGroupHostRole::Members()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    MemberList list;
    list.version = m_version;
    for (const auto& member : m_screenGroupDeskTopSyncVector)
        list.members.push_back(*member);
    return list;
}

bool ScreenGroupHostRole::BroadcastStarted()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_broadcastStarted;
}

void ScreenGroupHostRole::StartScreenGroupServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isServerStarted.store(true);
}

bool ScreenGroupHostRole::DealSession(std::string clientIp, std::string clientUuid,
                                      const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    auto request = std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message);
    if (!request || request->deviceType != kMemberDeviceType)
        return false;
    if (!m_isServerStarted.load()) {
        KSLOG_PEER(2) << "screen group connect request from " << clientIp << " before the group started, ignored";
        return false;
    }
    // Everything of a member is addressed by its connection's uuid.
    if (clientUuid.empty()) {
        KSLOG_PEER(2) << "screen group connect request from " << clientIp << " without a connection uuid";
        return false;
    }
    // A connection that gives a uuid up for another one (or closes) has
    // that uuid reported gone at once, while its connect request may still
    // wait for a worker: a member made from it then would outlive every
    // report. Under m_membershipMutex, so that the removal of a uuid either
    // comes after this request's member or finds the uuid already given up.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    if (!CmdTcpManager::GetInstance()->HasConnection(clientUuid)) {
        KSLOG_PEER(2) << "screen group connect request of " << LoggedPeerText(clientUuid) << " from " << clientIp
                      << " came after its connection gave the uuid up; no member";
        return false;
    }
    KSLOG_PEER(1) << "Sever ScreenGroup";
    // The record comes first, so that a page that counts the members on
    // OnClientAdded already counts this one.
    bool created = false;
    bool broadcasting = false;
    unsigned short port = 0;
    ScreenGroupServerObserver* observer = nullptr;
    std::shared_ptr<ViewerKeyFramePacer> pacer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The role may have ended since the check above.
        if (!m_isServerStarted.load())
            return false;
        if (ScreenGroupDeskTopSync* member = FindMemberLocked(clientUuid)) {
            // Back from another address (an access point restarted, Wi-Fi
            // changed for a cable) before the record of its earlier
            // connection went: the broadcast serves, and a share is
            // fetched at, the address it has now.
            if (member->GetIp() != clientIp) {
                KSLOG_PEER(1) << "member " << LoggedPeerText(clientUuid) << " moved from " << member->GetIp()
                              << " to " << clientIp;
                member->SetIp(clientIp);
                ++m_version;
            }
        } else {
            CreateScreenGroupDeskTopSync(clientIp, clientUuid, request->deviceName, request->deviceVersion);
            ++m_version;
            created = true;
        }
        InitializeTcpServerManager();
        UpdateAllowedViewersLocked();
        observer = m_pServerObserver;
        broadcasting = m_isBroadcasting;
        port = m_pTcpServerManager->GetServerPort();
        if (created)
            pacer = m_pTcpServerManager->KeyFramePacer();
    }
    if (pacer)
        pacer->Ask(std::chrono::steady_clock::now());
    if (observer)
        observer->OnClientAdded(clientUuid, request->deviceName, false);
    // A member that joins (or comes back) while this screen is broadcast
    // is told of the broadcast as the members at its start were, also when
    // its record outlived the connection before (a new connection that
    // carries the uuid first keeps the member): a connect request comes
    // with each new command client, which knows of no stream yet.
    if (broadcasting) {
        SendToMember(clientUuid, BroadcastNotice(port));
        KSLOG(1) << "StartBroadCast:" << clientUuid;
    }
    return true;
}

void ScreenGroupHostRole::CreateScreenGroupDeskTopSync(std::string& ip, std::string& uuid, std::string& deviceName,
                                                       std::string& deviceVersion)
{
    auto member = std::make_unique<ScreenGroupDeskTopSync>();
    member->SetUuid(uuid);
    member->SetIp(ip);
    member->SetDeviceName(deviceName);
    member->SetVersion(std::atoi(deviceVersion.c_str()));
    m_screenGroupDeskTopSyncVector.push_back(std::move(member));
    KSLOG_PEER(1) << "create ScreenGroupDeskTopSync:" << ip << "," << LoggedPeerText(uuid)
                  << ",size=" << m_screenGroupDeskTopSyncVector.size();
}

void ScreenGroupHostRole::InitializeTcpServerManager()
{
    if (m_pTcpServerManager)
        return;
    m_pTcpServerManager = std::make_unique<ScreenGroupTcpServerManager>(m_dispatcher);
    m_pTcpServerManager->RegisterDisconnectCallback(
        std::bind(&ScreenGroupHostRole::ScreenGroupTcpDisconnect, this, std::placeholders::_1));
    m_pTcpServerManager->RegisterConnectCallback(
        std::bind(&ScreenGroupHostRole::ScreenGroupTcpConnect, this, std::placeholders::_1));
    m_pTcpServerManager->Start(GroupVideoPorts(), kGroupVideoPortCount);
}

void ScreenGroupHostRole::ScreenGroupTcpConnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpConnect," << key;
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        asked = m_isBroadcasting && m_startAsked;
    }
    // The server asked its paced key frame for the newcomer.
    // A member's start comes over its command connection and can be handled
    // before this server took its viewer, while there was nobody to start
    // for: the stream then starts with the viewer (and with one that comes
    // back after its link was lost).
    if (asked)
        Dispatcher()->StartDispatch();
}

void ScreenGroupHostRole::ScreenGroupTcpDisconnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpDisconnect," << key;
    Dispatcher()->UnRejsterDataCallback(key);
}

void ScreenGroupHostRole::CallbackData(char*, unsigned int, unsigned int)
{
    // Nothing: the broadcast reaches its viewers through the dispatcher, each
    // viewer's frames within its link's bounds (ScreenGroupTcpServerItem).
}

bool ScreenGroupHostRole::RemoveMember(const std::string& uuid) { return Remove(uuid, false); }

bool ScreenGroupHostRole::RemoveLeftMember(const std::string& uuid) { return Remove(uuid, true); }

bool ScreenGroupHostRole::Remove(const std::string& uuid, bool unlessBack)
{
    bool removed = false;
    std::size_t remaining = 0;
    {
        // Held until the page is told, so that it hears of this removal and
        // of any addition in the order they were made; a connect request of
        // this uuid handled from here on finds it given up (see DealSession).
        std::lock_guard<std::mutex> membership(m_membershipMutex);
        // The member's connection closed, and a new one took its uuid up
        // before this removal ran (a member that rejoins at once): the
        // member is that connection's now, and goes with it.
        if (unlessBack && CmdTcpManager::GetInstance()->HasConnection(uuid)) {
            KSLOG_PEER(1) << "member " << LoggedPeerText(uuid) << " left and is back on a new connection; kept";
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        auto& members = m_screenGroupDeskTopSyncVector;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if ((*it)->GetUuid() == uuid) {
                members.erase(it);
                removed = true;
                ++m_version;
                break;
            }
        }
        remaining = members.size();
        UpdateAllowedViewersLocked();
        ScreenGroupServerObserver* observer = m_pServerObserver;
        lock.unlock();
        // Not when another caller (the group given up) removed it meanwhile
        // and told the page itself.
        if (removed && observer)
            observer->OnClientRemoved(uuid);
    }
    if (!removed)
        return false;
    m_callback.ReportStreamEnded(uuid);
    UDPClientManager::GetInstance()->RemoveClient(uuid);
    KSLOG(1) << "ScreenGroupDeskTopSyncVector," << remaining;
    return true;
}

void ScreenGroupHostRole::SendDisconnectCmd(const std::string& uuid)
{
    SendToMember(uuid, ProtocolManager::SessionDisconnectResponse(NewSequence()));
}

void ScreenGroupHostRole::StopAccepting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isServerStarted.store(false);
    m_broadcastStarted = false;
    m_isBroadcasting = false;
    m_startAsked = false;
    UpdateAllowedViewersLocked();
}

bool ScreenGroupHostRole::FirstMember(std::string* uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_screenGroupDeskTopSyncVector.empty())
        return false;
    *uuid = m_screenGroupDeskTopSyncVector.front()->GetUuid();
    return true;
}

bool ScreenGroupHostRole::StartBroadCast()
{
    KSLOG(1) << "StartBroadCast";
    // A member that joins meanwhile is told of it once, by this or by its join.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    std::vector<std::string> members;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_broadcastStarted = true;
        // Outside the host role there is no group to broadcast to.
        m_isBroadcasting = m_isServerStarted.load();
        UpdateAllowedViewersLocked();
        members = MemberUuidsLocked();
        if (m_pTcpServerManager)
            port = m_pTcpServerManager->GetServerPort();
    }
    if (members.empty())
        return false;
    Dispatcher()->GenerateMainKey();
    const auto notify = BroadcastNotice(port);
    for (const auto& uuid : members) {
        SendToMember(uuid, notify);
        KSLOG(1) << "StartBroadCast:" << uuid;
    }
    return true;
}

std::shared_ptr<DataBuffer> ScreenGroupHostRole::BroadcastNotice(unsigned short port)
{
    std::string name = AppState::GetInstance()->GetClientName();
    std::string hostUuid = ConfigSys::GetUUID();
    std::string ip = AppState::GetInstance()->GetNetworkInfo().ip;
    return ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(NewSequence(), ip, port, hostUuid, name);
}

bool ScreenGroupHostRole::StopBroadCast()
{
    KSLOG(1) << "StopBroadCast";
    // A member that joined told of the broadcast hears of its stop after that.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    std::vector<std::string> members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_broadcastStarted = false;
        // The viewers get no frame after this and are closed.
        m_isBroadcasting = false;
        m_startAsked = false;
        UpdateAllowedViewersLocked();
        members = MemberUuidsLocked();
    }
    if (members.empty())
        return false;
    auto quit = ProtocolManager::DesktopQuitResponse(NewSequence(), 1);
    auto close = ProtocolManager::ScreenGroupServerCloseShareRequest(NewSequence(), ConfigSys::GetUUID(), "", "");
    for (const auto& uuid : members) {
        Dispatcher()->UnRejsterDataCallback(uuid);
        SendToMember(uuid, quit);
        SendToMember(uuid, close);
        KSLOG(1) << "Stop:" << uuid;
    }
    return true;
}

bool ScreenGroupHostRole::DealRemoteScreen(std::string clientIp, std::string clientUuid, char cmdNum)
{
    if (cmdNum != kDesktopQuitRequest && cmdNum != kDesktopKeyFrameRequest && cmdNum != kScreenGroupStartSync)
        return false;
    bool member = false;
    bool serverExists = false;
    bool broadcasting = false;
    // A member's requests cost the others no more key frames than its
    // viewer's would.
    std::shared_ptr<ViewerKeyFramePacer> pacer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        member = FindMemberLocked(clientUuid) != nullptr;
        serverExists = m_pTcpServerManager != nullptr;
        if (serverExists)
            pacer = m_pTcpServerManager->KeyFramePacer();
        broadcasting = m_isBroadcasting;
        if (member && broadcasting && cmdNum == kScreenGroupStartSync)
            m_startAsked = true;
    }
    // Any command client of this receiver can send family 4; the group's
    // stream answers only its members.
    if (!member) {
        KSLOG_PEER(2) << "screen group request " << static_cast<int>(cmdNum) << " from " << clientIp
                      << ", which is no member, ignored";
        return false;
    }
    switch (cmdNum) {
    case kDesktopQuitRequest:
        KSLOG_PEER(1) << "screen group screen quit";
        // The dispatcher reads the key "stop" as every consumer; a uuid is
        // the peer's own choice.
        if (clientUuid != kDispatcherStopAllKey)
            Dispatcher()->UnRejsterDataCallback(clientUuid);
        break;
    case kDesktopKeyFrameRequest:
        KSLOG_PEER(1) << "REMOTE_SCREEN_KEYFRAME_REQUEST";
        if (pacer)
            pacer->Ask(std::chrono::steady_clock::now());
        break;
    case kScreenGroupStartSync:
        KSLOG_PEER(1) << "REMOTE_SCREENGROUP_START_MSG";
        // The desktop leaves only while this screen's person broadcasts it.
        if (!broadcasting) {
            KSLOG_PEER(2) << "desktop stream asked for by member " << clientIp << " while no broadcast runs; refused";
            break;
        }
        if (serverExists) {
            if (pacer)
                pacer->Ask(std::chrono::steady_clock::now());
            Dispatcher()->StartDispatch();
        }
        break;
    default:
        break;
    }
    return true;
}

ScreenGroupDeskTopSync* ScreenGroupHostRole::FindMemberLocked(const std::string& uuid) const
{
    for (const auto& member : m_screenGroupDeskTopSyncVector)
        if (member->GetUuid() == uuid)
            return member.get();
    return nullptr;
}

std::vector<std::string> ScreenGroupHostRole::MemberUuidsLocked() const
{
    std::vector<std::string> uuids;
    for (const auto& member : m_screenGroupDeskTopSyncVector)
        uuids.push_back(member->GetUuid());
    return uuids;
}

void ScreenGroupHostRole::UpdateAllowedViewersLocked()
{
    if (!m_pTcpServerManager)
        return;
    // Outside a broadcast the group video server serves nobody. Several
    // members may share an address (a NAT, two receivers on one machine):
    // the server serves each address as many viewers as members are known
    // there, so the viewer of one that left is let go while the others stay.
    GroupViewerCounts viewers;
    if (m_isBroadcasting)
        for (const auto& member : m_screenGroupDeskTopSyncVector)
            ++viewers[member->GetIp()];
    m_pTcpServerManager->SetAllowedViewers(std::move(viewers));
}

Avhub::VideoSourceDispatcher* ScreenGroupHostRole::Dispatcher()
{
    return m_dispatcher ? m_dispatcher : Avhub::VideoSourceDispatcher::GetInstance();
}

}  // namespace screengroup
