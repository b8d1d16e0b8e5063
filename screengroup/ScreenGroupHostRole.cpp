#include "screengroup/ScreenGroupHostRole.h"

#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "command/messages/CmdType.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/CmdTcpManager.h"
#include "command/transport/MessageToClient.h"
#include "command/transport/Sequencer.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "platform/log/Logger.h"
#include "screengroup/Groupcast.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/UDPClientManager.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

namespace screengroup {

namespace {

constexpr char kDesktopQuitRequest = SDK_Desktop::CmdNum::QuitRequest;
constexpr char kDesktopKeyFrameRequest = SDK_Desktop::CmdNum::KeyFrameRequest;
constexpr char kScreenGroupStartSync = SDK_Desktop::CmdNum::StartDesktopSync;
constexpr char kDesktopPrepareResponse = SDK_Desktop::CmdNum::PrepareResponse;

constexpr int kMemberDeviceType = 13;
constexpr char kDispatcherStopAllKey[] = "stop";
// The size a member is asked to prepare its shared screen at.
constexpr int kShareWidth = 1920;
constexpr int kShareHeight = 1080;
constexpr int kVideoConnectSeconds = 3;

// Result codes of a desktop prepare answer: 0 an error, these a refusal,
// anything else an acceptance (members send 1).
bool IsRefusal(int resultType) { return resultType == -100 || resultType == -101 || resultType == -102; }

int Sequence() { return static_cast<int>(Sequencer::GetInstance()->CreateSequence()); }

}  // namespace

void ScreenGroupHostRole::ViewFeed::Attach(ScreenGroupVideoClientDataObserver* view)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_view = view;
}

void ScreenGroupHostRole::ViewFeed::OnVideoData(unsigned char* data, int len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_view)
        m_view->OnVideoData(data, len);
}

ScreenGroupHostRole::ScreenGroupHostRole(Avhub::VideoSourceDispatcher* dispatcher,
                                         ScreenGroupUIObserver* viewObserver, ISocketBuilder* connectorObserver)
    : m_dispatcher(dispatcher), m_viewObserver(viewObserver), m_connectorObserver(connectorObserver)
{
}

ScreenGroupHostRole::~ScreenGroupHostRole() { Close(); }

void ScreenGroupHostRole::Close()
{
    // Connectors first: a report in progress may still add a share.
    std::vector<std::unique_ptr<ConnectAttempt>> attempts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [uuid, share] : m_shares)
            if (share.connector)
                attempts.push_back(std::move(share.connector));
    }
    for (auto& attempt : attempts)
        attempt->builder->ShutDownConnnection();
    attempts.clear();

    std::vector<std::pair<std::string, EndedShare>> ended;
    std::unique_ptr<ScreenGroupTcpServerManager> server;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [uuid, share] : m_shares)
            ended.emplace_back(uuid, TakeShareLocked(uuid, share, ShareKind::Either, false));
        m_shares.clear();
        server = std::move(m_pTcpServerManager);
    }
    for (auto& [uuid, share] : ended)
        FinishShare(uuid, std::move(share));
    server.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_screenGroupDeskTopSyncVector.clear();
}

void ScreenGroupHostRole::RegisterCallback(ScreenGroupMessageCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void ScreenGroupHostRole::RegisterServerObserver(ScreenGroupServerObserver* observer)
{
    // Once replaced, the old observer hears of no member any more.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pServerObserver = observer;
}

ControllerStatus ScreenGroupHostRole::GetControllerStatu()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = StatusLocked();
    return m_status;
}

int ScreenGroupHostRole::GetConnectingNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_screenGroupDeskTopSyncVector.size());
}

int ScreenGroupHostRole::GetInvitingShareToMeNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return InvitedToMeLocked();
}

// ---- members and broadcast ------------------------------------------------

void ScreenGroupHostRole::StartScreenGroupServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isServerStarted.store(true);
}

void ScreenGroupHostRole::DealSession(std::string clientIp, std::string clientUuid,
                                      const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    auto request = std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message);
    if (!request || request->deviceType != kMemberDeviceType)
        return;
    if (!m_isServerStarted.load()) {
        KSLOG(2) << "screen group connect request from " << clientIp << " before the group started, ignored";
        return;
    }
    // Everything of a member is addressed by its connection's uuid.
    if (clientUuid.empty()) {
        KSLOG(2) << "screen group connect request from " << clientIp << " without a connection uuid";
        return;
    }
    // A connection that gives a uuid up for another one (or closes) has
    // that uuid reported gone at once, while its connect request may still
    // wait for a worker: a member made from it then would outlive every
    // report. Under m_membershipMutex, so that the removal of a uuid either
    // comes after this request's member or finds the uuid already given up.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    if (!CmdTcpManager::GetInstance()->HasConnection(clientUuid)) {
        KSLOG(2) << "screen group connect request of " << clientUuid << " from " << clientIp
                 << " came after its connection gave the uuid up; no member";
        return;
    }
    KSLOG(1) << "Sever ScreenGroup";
    // The record comes first, so that a page that counts the members on
    // OnClientAdded already counts this one.
    bool created = false;
    ScreenGroupServerObserver* observer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The role may have ended since the check above.
        if (!m_isServerStarted.load())
            return;
        if (!FindMemberLocked(clientUuid)) {
            CreateScreenGroupDeskTopSync(clientIp, clientUuid, request->deviceName, request->deviceVersion);
            created = true;
        }
        InitializeTcpServerManager();
        UpdateAllowedAddressesLocked();
        observer = m_pServerObserver;
    }
    if (created)
        Dispatcher()->GenerateMainKey();
    if (observer)
        observer->OnClientAdded(clientUuid, request->deviceName, false);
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
    KSLOG(1) << "create ScreenGroupDeskTopSync:" << ip << "," << uuid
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
    Dispatcher()->GenerateMainKey();
}

void ScreenGroupHostRole::ScreenGroupTcpDisconnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpDisconnect," << key;
    Dispatcher()->UnRejsterDataCallback(key);
}

void ScreenGroupHostRole::CallbackData(char* data, unsigned int length, unsigned int timestamp)
{
    ScreenGroupTcpServerManager* server = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        server = m_pTcpServerManager.get();
    }
    if (!server)
        return;
    unsigned char header[kGroupPacketHeaderBytes];
    const uint32_t be[2] = {ksnet::ToNetworkOrder(length), ksnet::ToNetworkOrder(timestamp)};
    std::memcpy(header, be, sizeof(header));
    server->SendTcpData(reinterpret_cast<char*>(header), kGroupPacketHeaderBytes);
    server->SendTcpData(data, static_cast<int>(length));
}

void ScreenGroupHostRole::RemoveMember(const std::string& uuid)
{
    bool removed = false;
    std::size_t remaining = 0;
    std::unique_ptr<ConnectAttempt> connector;
    EndedShare ended;
    {
        // Held until the page is told, so that it hears of this removal and
        // of any addition in the order they were made; a connect request of
        // this uuid handled from here on finds it given up (see DealSession).
        std::lock_guard<std::mutex> membership(m_membershipMutex);
        std::unique_lock<std::mutex> lock(m_mutex);
        // Whatever is left of the member's record goes with it, also a share
        // that connected while the member was leaving.
        auto found = m_shares.find(uuid);
        if (found != m_shares.end()) {
            ended = TakeShareLocked(uuid, found->second, ShareKind::Either, false);
            connector = std::move(found->second.connector);
            m_shares.erase(found);
        }
        auto& members = m_screenGroupDeskTopSyncVector;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if ((*it)->GetUuid() == uuid) {
                members.erase(it);
                removed = true;
                break;
            }
        }
        remaining = members.size();
        UpdateAllowedAddressesLocked();
        ScreenGroupServerObserver* observer = m_pServerObserver;
        lock.unlock();
        // Not when another caller (the group given up) removed it meanwhile
        // and told the page itself.
        if (removed && observer)
            observer->OnClientRemoved(uuid);
    }
    if (connector)
        connector->builder->ShutDownConnnection();
    // The member is gone: only the others hear of its share's end.
    ended.closeTo.erase(std::remove(ended.closeTo.begin(), ended.closeTo.end(), uuid), ended.closeTo.end());
    FinishShare(uuid, std::move(ended));
    if (removed) {
        ReportStreamEnded(uuid);
        UDPClientManager::GetInstance()->RemoveClient(uuid);
    }
    connector.reset();  // joins its worker, which finds no record any more
    if (removed)
        KSLOG(1) << "ScreenGroupDeskTopSyncVector," << remaining;
}

void ScreenGroupHostRole::SendDisconnectCmd(const std::string& uuid)
{
    SendToClient(uuid, ProtocolManager::SessionDisconnectResponse(Sequence()));
}

void ScreenGroupHostRole::StopScreenGroupServer()
{
    {
        // No member joins from here on, so the loop below ends with none.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isServerStarted.store(false);
        m_broadcastStarted = false;
        m_isBroadcasting = false;
        UpdateAllowedAddressesLocked();
    }
    for (;;) {
        std::string uuid;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_screenGroupDeskTopSyncVector.empty())
                return;
            uuid = m_screenGroupDeskTopSyncVector.front()->GetUuid();
        }
        SendDisconnectCmd(uuid);
        RemoveMember(uuid);
    }
}

bool ScreenGroupHostRole::StartBroadCast()
{
    KSLOG(1) << "StartBroadCast";
    std::vector<std::string> members;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_broadcastStarted = true;
        // Outside the host role there is no group to broadcast to.
        m_isBroadcasting = m_isServerStarted.load();
        UpdateAllowedAddressesLocked();
        members = MemberUuidsLocked();
        if (m_pTcpServerManager)
            port = m_pTcpServerManager->GetServerPort();
    }
    if (members.empty())
        return false;
    Dispatcher()->GenerateMainKey();
    std::string name = AppState::GetInstance()->GetClientName();
    std::string hostUuid = ConfigSys::GetUUID();
    std::string ip = AppState::GetInstance()->GetNetworkInfo().ip;
    auto notify = ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(Sequence(), ip, port, hostUuid, name);
    for (const auto& uuid : members) {
        SendToClient(uuid, notify);
        KSLOG(1) << "StartBroadCast:" << uuid;
    }
    return true;
}

bool ScreenGroupHostRole::StopBroadCast()
{
    KSLOG(1) << "StopBroadCast";
    std::vector<std::string> members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_broadcastStarted = false;
        // The viewers get no frame after this and are closed.
        m_isBroadcasting = false;
        UpdateAllowedAddressesLocked();
        members = MemberUuidsLocked();
    }
    if (members.empty())
        return false;
    auto quit = ProtocolManager::DesktopQuitResponse(Sequence(), 1);
    auto close = ProtocolManager::ScreenGroupServerCloseShareRequest(Sequence(), ConfigSys::GetUUID(), "", "");
    for (const auto& uuid : members) {
        Dispatcher()->UnRejsterDataCallback(uuid);
        SendToClient(uuid, quit);
        SendToClient(uuid, close);
        KSLOG(1) << "Stop:" << uuid;
    }
    return true;
}

void ScreenGroupHostRole::DealRemoteScreen(std::string clientIp, std::string clientUuid, char cmdNum,
                                           const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    if (cmdNum == kDesktopPrepareResponse) {
        DealPrepareResponse(clientIp, clientUuid, message);
        return;
    }
    if (cmdNum != kDesktopQuitRequest && cmdNum != kDesktopKeyFrameRequest && cmdNum != kScreenGroupStartSync)
        return;
    bool member = false;
    bool serverExists = false;
    bool broadcasting = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        member = FindMemberLocked(clientUuid) != nullptr;
        serverExists = m_pTcpServerManager != nullptr;
        broadcasting = m_isBroadcasting;
    }
    // Any command client of this receiver can send family 4; the group's
    // stream answers only its members.
    if (!member) {
        KSLOG(2) << "screen group request " << static_cast<int>(cmdNum) << " from " << clientIp
                 << ", which is no member, ignored";
        return;
    }
    switch (cmdNum) {
    case kDesktopQuitRequest:
        KSLOG(1) << "screen group screen quit";
        // The dispatcher reads the key "stop" as every consumer; a uuid is
        // the peer's own choice.
        if (clientUuid != kDispatcherStopAllKey)
            Dispatcher()->UnRejsterDataCallback(clientUuid);
        break;
    case kDesktopKeyFrameRequest:
        KSLOG(1) << "REMOTE_SCREEN_KEYFRAME_REQUEST";
        Dispatcher()->GenerateMainKey();
        break;
    case kScreenGroupStartSync:
        KSLOG(1) << "REMOTE_SCREENGROUP_START_MSG";
        // The desktop leaves only while this screen's person broadcasts it.
        if (!broadcasting) {
            KSLOG(2) << "desktop stream asked for by member " << clientIp << " while no broadcast runs; refused";
            break;
        }
        if (serverExists) {
            Dispatcher()->GenerateMainKey();
            Dispatcher()->StartDispatch();
        }
        break;
    default:
        break;
    }
}

// ---- invitations and shared screens ---------------------------------------

void ScreenGroupHostRole::InviteClientShareToMe(const std::string& uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Share& share = m_shares[uuid];
        share.inviteToMe = true;
        share.pending = true;
        m_isInviteToMe = true;
    }
    SendToClient(uuid, ProtocolManager::DesktopPrepareRequest(Sequence(), kShareWidth, kShareHeight));
}

void ScreenGroupHostRole::InviteClientShareToGroup(const std::string& uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shares[uuid].pending = false;
        m_isInviteToMe = false;
    }
    SendToClient(uuid, ProtocolManager::DesktopPrepareRequest(Sequence(), kShareWidth, kShareHeight));
}

void ScreenGroupHostRole::DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                                              const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    KSLOG(1) << "REMOTE_SCREEN_PREPARE_RESPONSE";
    auto response = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(message);
    if (!response)
        return;
    const bool refused = IsRefusal(response->resultType);
    const bool portOk = response->videoPort > 0 && response->videoPort <= 65535;
    const auto port = static_cast<unsigned short>(portOk ? response->videoPort : 0);

    bool toMe = false;
    std::string memberIp;
    std::string memberName;
    std::vector<std::pair<std::string, std::string>> members;  // uuid, address
    std::unique_ptr<ConnectAttempt> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const ScreenGroupDeskTopSync* sharer = nullptr;
        for (const auto& member : m_screenGroupDeskTopSyncVector) {
            members.emplace_back(member->GetUuid(), member->GetIp());
            if (member->GetUuid() == clientUuid)
                sharer = member.get();
        }
        auto found = m_shares.find(clientUuid);
        if (!sharer || found == m_shares.end() || !found->second.pending) {
            KSLOG(2) << "desktop prepare answer from " << clientIp << " without an invitation, ignored";
            return;
        }
        if (response->resultType == 0) {
            KSLOG(3) << "recv wrong result type";
            return;
        }
        Share& share = found->second;
        toMe = *share.pending;
        share.pending.reset();
        memberIp = sharer->GetIp();
        memberName = sharer->GetDeviceName();
        if (!refused && portOk) {
            // The stream is fetched from the member that answered, at the
            // address of its command connection: an answer names its video
            // address itself, and any other host there would receive this
            // host's connection and, on a share to the group, every member's.
            if (response->videoIp != memberIp)
                KSLOG(2) << "member " << clientUuid << " named " << response->videoIp << " as its video address; using "
                         << memberIp;
            // Accepted and connecting in one step, so that a stop from the
            // page either comes first or shuts this connector down.
            m_isWaitingVideoSocket = true;
            share.accepted = toMe;
            previous = std::move(share.connector);
            share.connector =
                MakeConnectAttempt(memberIp, port, ConnectPurpose::MemberVideo, clientUuid, m_connectorObserver);
            share.connector->builder->Start(kVideoConnectSeconds);
        }
    }

    if (refused) {
        KSLOG(2) << "The Client Reject Screen clientip=" << clientIp;
        EndRefusedShare(clientUuid, toMe);
        return;
    }
    if (!portOk) {
        KSLOG(3) << "member " << clientUuid << " answered video port " << response->videoPort;
        EndRefusedShare(clientUuid, toMe);
        return;
    }
    if (previous) {
        previous->builder->ShutDownConnnection();
        previous.reset();  // joins its worker, outside the lock its report takes
    }
    if (toMe)
        return;

    std::string sharerUuid = clientUuid;
    auto notify = ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(Sequence(), memberIp, port, sharerUuid,
                                                                       memberName);
    if (!notify || notify->length <= 0) {
        KSLOG(3) << "Error Dont find the right client client ip=" << memberIp;
        return;
    }
    std::vector<std::string> told;
    for (const auto& [uuid, ip] : members)
        if (ip != memberIp)
            told.push_back(uuid);
    {
        // They hear of the share's end, also of an end that comes before
        // they are told of the share itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(clientUuid);
        const bool running = found != m_shares.end() &&
                             (found->second.accepted == false || (found->second.video && !found->second.video->toMe));
        if (!running)
            return;  // ended meanwhile
        found->second.told = told;
    }
    for (const auto& uuid : told)
        SendToClient(uuid, notify);
}

void ScreenGroupHostRole::VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, const ConnectTag* tag)
{
    const std::string& uuid = tag->uuid;
    // The connection owns the socket from here on, whatever follows.
    std::unique_ptr<VideoLink> link;
    if (ok) {
        link = std::make_unique<VideoLink>();
        link->client = std::make_unique<ScreenGroupVideoClient>(sock, peer);
        link->ip = link->client->GetIP();
        sockaddr addr = link->client->GetClientAddr();
        sockaddr_in v4{};
        std::memcpy(&v4, &addr, sizeof(v4));
        link->port = ksnet::PortOf(v4);
        link->client->RegisterObserver(&link->feed);
    }

    bool current = false;  // the attempt is still the uuid's latest
    bool toMe = false;
    bool stopped = false;  // the share was stopped while its connection was being built
    std::string memberIp;
    std::unique_ptr<VideoLink> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        current = found != m_shares.end() && found->second.connector && found->second.connector->tag.get() == tag;
        if (current) {
            Share& share = found->second;
            m_isWaitingVideoSocket = false;
            stopped = !share.accepted;
            if (!stopped) {
                toMe = *share.accepted;
                share.accepted.reset();
                if (const ScreenGroupDeskTopSync* member = FindMemberLocked(uuid))
                    memberIp = member->GetIp();
            }
            if (!stopped && link) {
                link->toMe = toMe;
                link->client->Start();
                old = std::move(share.video);
                if (old && m_pVideoClient == old->client.get())
                    m_pVideoClient = nullptr;
                m_pVideoClient = link->client.get();
                share.video = std::move(link);
                share.remoteGranted = false;
            }
        }
    }
    link.reset();  // not taken (a replaced attempt or a stopped share): closes the connection
    old.reset();
    if (!current || stopped)
        return;
    if (!ok) {
        KSLOG(3) << "The Socket Build Faild! Server Ip=" << memberIp << " (video of " << uuid << ")";
        EndRefusedShare(uuid, toMe);
        return;
    }
    KSLOG(1) << "InviteShareToMe Build VideoSocket Success";

    ReportStatus(ScreenGroupCallback::StreamStarted, uuid, true);
    UDPClientManager* udp = UDPClientManager::GetInstance();
    udp->AddClient(uuid, "", 0);

    std::vector<std::unique_ptr<RemoteStarter>> finished;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        ended = found == m_shares.end() || !found->second.video;
        if (!ended) {
            auto& starters = found->second.starters;
            for (auto it = starters.begin(); it != starters.end();) {
                if ((*it)->done.load()) {
                    finished.push_back(std::move(*it));
                    it = starters.erase(it);
                } else {
                    ++it;
                }
            }
            auto starter = std::make_unique<RemoteStarter>();
            RemoteStarter* raw = starter.get();
            raw->thread = std::thread([this, raw, uuid, memberIp] {
                StartRemoteControl(uuid, memberIp);
                raw->done.store(true);
            });
            starters.push_back(std::move(starter));
        }
    }
    // Ended by the page or the member's leaving since kind 0 was reported:
    // its end may have come before the item above was added.
    if (ended)
        udp->RemoveClient(uuid);
    for (auto& starter : finished)
        starter->thread.join();
}

void ScreenGroupHostRole::EndRefusedShare(const std::string& uuid, bool toMe)
{
    ScreenGroupServerObserver* observer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_pServerObserver;
        auto found = m_shares.find(uuid);
        if (toMe && found != m_shares.end())
            found->second.inviteToMe = false;
    }
    if (observer)
        observer->OnClientRejectProjection(uuid, toMe);
    EndShare(uuid, toMe ? ShareKind::ToMe : ShareKind::ToGroup, true);
}

void ScreenGroupHostRole::StartRemoteControl(std::string uuid, std::string memberAddress)
{
    UDPClientManager* udp = UDPClientManager::GetInstance();
    SendToClient(uuid, ProtocolManager::ScreenGroupServerStartRemoteControl(
                           Sequence(), std::to_string(udp->GetBeatPort(uuid))));
    if (!udp->WaitPeerBeat(uuid, memberAddress))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    if (found == m_shares.end() || !found->second.video)
        return;  // the share ended meanwhile
    Share& share = found->second;
    if (share.view) {
        share.view->SetRemoteControl(true);
        KSLOG(1) << "remote control of " << uuid << " on";
    } else {
        share.remoteGranted = true;  // applied by CreateView
        KSLOG(1) << "remote control of " << uuid << " waits for its view";
    }
}

void ScreenGroupHostRole::CreateView(const std::string& uuid, void* parent)
{
    auto* view = new Groupcast(static_cast<QWidget*>(parent), uuid);
    bool counted = false;
    bool linked = false;
    std::string ip;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Share& share = m_shares[uuid];
        linked = share.video != nullptr;
        // The share's own kind; a view without a stream takes its invitation's.
        const bool toMe = linked ? share.video->toMe : share.inviteToMe;
        share.viewToMe = toMe;
        if (toMe) {
            view->ShowCloseButton(true);
            counted = !share.counted;
            share.counted = true;
        }
        if (linked) {
            share.video->feed.Attach(view);
            ip = share.video->ip;
            port = share.video->port;
        }
        view->RegisterObserver(m_viewObserver);
        share.view = view;
        if (share.remoteGranted) {
            share.remoteGranted = false;
            view->SetRemoteControl(true);
        }
    }
    if (counted)
        AppState::GetInstance()->AddScreenGroupShowingWindowCount();

    SendToClient(uuid, ProtocolManager::DesktopKeyFrameRequest(Sequence()));
    if (!linked)
        return;
    std::string hostUuid = ConfigSys::GetUUID();
    SendToClient(uuid, ProtocolManager::ScreenGroupStartDeskTopSyncMsg(Sequence(), ip, port, hostUuid));
    SendToClient(uuid, ProtocolManager::DesktopStartRequest(Sequence(), ip, port));
}

void* ScreenGroupHostRole::GetView(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_shares.find(uuid);
    return found == m_shares.end() ? nullptr : found->second.view;
}

void ScreenGroupHostRole::ReportFullScreen(const std::string& uuid, bool full)
{
    ReportStatus(ScreenGroupCallback::FullScreenRequested, uuid, full);
}

void ScreenGroupHostRole::KeyFrameWanted(const std::string& uuid)
{
    SendToClient(uuid, ProtocolManager::DesktopKeyFrameRequest(Sequence()));
}

void ScreenGroupHostRole::StopClientShareToMe(const std::string& uuid) { EndShare(uuid, ShareKind::ToMe); }

void ScreenGroupHostRole::StopClientShareToGroup(const std::string& uuid) { EndShare(uuid, ShareKind::ToGroup); }

void ScreenGroupHostRole::CloseView(const std::string& uuid) { EndShare(uuid, ShareKind::Either); }

void ScreenGroupHostRole::EndShare(const std::string& uuid, ShareKind kind, bool answered)
{
    EndedShare ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_shares.find(uuid);
        if (found == m_shares.end())
            return;
        ended = TakeShareLocked(uuid, found->second, kind, answered);
        ForgetIfEmptyLocked(uuid);
    }
    FinishShare(uuid, std::move(ended));
}

ScreenGroupHostRole::EndedShare ScreenGroupHostRole::TakeShareLocked(const std::string& uuid, Share& share,
                                                                     ShareKind kind, bool answered)
{
    const auto ofKind = [kind](bool toMe) { return kind == ShareKind::Either || toMe == (kind == ShareKind::ToMe); };
    EndedShare ended;
    bool toGroupSeen = answered && ofKind(false);
    if (ofKind(true))
        share.inviteToMe = false;
    if (share.pending && ofKind(*share.pending)) {
        toGroupSeen = toGroupSeen || !*share.pending;
        share.pending.reset();
    }
    if (share.accepted && ofKind(*share.accepted)) {
        toGroupSeen = toGroupSeen || !*share.accepted;
        share.accepted.reset();
        if (share.connector)
            share.connector->builder->ShutDownConnnection();
    }
    const bool shownToMe = share.video ? share.video->toMe : share.viewToMe;
    if ((share.view || share.video) && ofKind(shownToMe)) {
        // A started stream (kind 0 reported) ends with kind 2 even when the
        // main program made no view for it.
        ended.shown = true;
        if (shownToMe)
            ended.closeTo.push_back(uuid);
        else
            toGroupSeen = true;
        if (share.video && m_pVideoClient == share.video->client.get())
            m_pVideoClient = nullptr;
        ended.video = std::move(share.video);
        ended.starters = std::move(share.starters);
        ended.counted = share.counted;
        share.counted = false;
        share.view = nullptr;
        share.viewToMe = false;
        share.remoteGranted = false;
    }
    // The whole record ends: the starters of a share ended before go too.
    if (kind == ShareKind::Either)
        for (auto& starter : share.starters)
            ended.starters.push_back(std::move(starter));
    share.starters.clear();
    // A share to the group ends for the sharer and for every member that
    // was told of it.
    if (toGroupSeen) {
        if (ended.closeTo.empty())
            ended.closeTo.push_back(uuid);
        ended.closeTo.insert(ended.closeTo.end(), share.told.begin(), share.told.end());
        share.told.clear();
    }
    return ended;
}

void ScreenGroupHostRole::ForgetIfEmptyLocked(const std::string& uuid)
{
    auto found = m_shares.find(uuid);
    if (found == m_shares.end())
        return;
    const Share& share = found->second;
    // A connector stays until it is replaced or the member leaves: the
    // report that may be running on its thread cannot destroy it.
    if (share.inviteToMe || share.pending || share.accepted || share.connector || share.video || share.view ||
        share.counted || share.remoteGranted || !share.starters.empty() || !share.told.empty())
        return;
    m_shares.erase(found);
}

int ScreenGroupHostRole::InvitedToMeLocked() const
{
    int count = 0;
    for (const auto& [uuid, share] : m_shares)
        count += share.inviteToMe ? 1 : 0;
    return count;
}

ControllerStatus ScreenGroupHostRole::StatusLocked() const
{
    if (m_broadcastStarted)
        return ControllerBroadcasting;
    bool toGroup = false;
    for (const auto& [uuid, share] : m_shares) {
        if (share.inviteToMe)
            return ControllerInvitingShareToMe;
        const std::optional<bool> running =
            share.video ? std::optional<bool>(share.video->toMe) : std::optional<bool>();
        for (const std::optional<bool>& toMe : {share.pending, share.accepted, running}) {
            if (toMe && *toMe)
                return ControllerInvitingShareToMe;
            toGroup = toGroup || toMe.has_value();
        }
    }
    return toGroup ? ControllerInvitingShareToGroup : ControllerIdle;
}

void ScreenGroupHostRole::FinishShare(const std::string& uuid, EndedShare ended)
{
    if (ended.counted)
        AppState::GetInstance()->DecScreenGroupShowingWindowCount();
    if (!ended.closeTo.empty()) {
        auto close = ProtocolManager::ScreenGroupServerCloseShareRequest(Sequence(), "", "", "");
        for (const auto& member : ended.closeTo)
            SendToClient(member, close);
    }
    ended.video.reset();  // joins its worker: the view gets no packet after this
    if (ended.shown)
        ReportStreamEnded(uuid);
    // Removing the item also wakes the share's starters from their wait.
    if (ended.shown || !ended.starters.empty())
        UDPClientManager::GetInstance()->RemoveClient(uuid);
    for (auto& starter : ended.starters)
        starter->thread.join();
}

// ---- helpers ----------------------------------------------------------------

const ScreenGroupDeskTopSync* ScreenGroupHostRole::FindMemberLocked(const std::string& uuid) const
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

void ScreenGroupHostRole::UpdateAllowedAddressesLocked()
{
    if (!m_pTcpServerManager)
        return;
    // Outside a broadcast the group video server serves nobody.
    std::set<std::string> addresses;
    for (const auto& member : m_screenGroupDeskTopSyncVector)
        if (m_isBroadcasting)
            addresses.insert(member->GetIp());
    m_pTcpServerManager->SetAllowedAddresses(std::move(addresses));
}

void ScreenGroupHostRole::SendToClient(const std::string& uuid, const std::shared_ptr<DataBuffer>& buffer)
{
    if (!buffer || buffer->length <= 0 || !buffer->data)
        return;
    MessageToClient::GetInstance()->SendMessageToClient(uuid, buffer->data, buffer->length);
}

void ScreenGroupHostRole::ReportStatus(ScreenGroupCallback::MessageType kind, const std::string& uuid, bool status)
{
    ScreenGroupMessageCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    if (callback)
        callback(kind, new ScreenStatusData{uuid, status});
}

void ScreenGroupHostRole::ReportStreamEnded(const std::string& uuid)
{
    ScreenGroupMessageCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    if (callback)
        callback(ScreenGroupCallback::StreamEnded, new std::string(uuid));
}

Avhub::VideoSourceDispatcher* ScreenGroupHostRole::Dispatcher()
{
    return m_dispatcher ? m_dispatcher : Avhub::VideoSourceDispatcher::GetInstance();
}

}  // namespace screengroup
