#include "screengroup/ScreenGroupController.h"

#include <QWidget>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <shared_mutex>
#include <utility>

#include "command/dispatch/MessageDispatcher.h"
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
#include "platform/log/WorkerFaultLog.h"
#include "platform/thread/WorkerThread.h"
#include "screengroup/Groupcast.h"
#include "screengroup/ScreenGroupCmdTcpClient.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "screengroup/UDPClientManager.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

namespace {

constexpr char kSessionFamily = static_cast<char>(CmdType::Session);
constexpr char kDesktopFamily = static_cast<char>(CmdType::Desktop);
constexpr char kScreenGroupFamily = static_cast<char>(CmdType::ScreenGroup);

constexpr char kDesktopQuitRequest = SDK_Desktop::CmdNum::QuitRequest;
constexpr char kDesktopKeyFrameRequest = SDK_Desktop::CmdNum::KeyFrameRequest;
constexpr char kScreenGroupStartSync = SDK_Desktop::CmdNum::StartDesktopSync;
constexpr char kDesktopPrepareResponse = SDK_Desktop::CmdNum::PrepareResponse;

constexpr int kMemberDeviceType = 13;
constexpr char kDispatcherStopAllKey[] = "stop";
// The size a member is asked to prepare its shared screen at.
constexpr int kShareWidth = 1920;
constexpr int kShareHeight = 1080;
constexpr int kMemberConnectSeconds = 60;
constexpr int kVideoConnectSeconds = 3;

// Result codes of a desktop prepare answer: 0 an error, these a refusal,
// anything else an acceptance (members send 1).
bool IsRefusal(int resultType) { return resultType == -100 || resultType == -101 || resultType == -102; }

int Sequence() { return static_cast<int>(Sequencer::GetInstance()->CreateSequence()); }

}  // namespace

// Lets Cmdhub's call-backs, which cannot be withdrawn, reach the controller
// only while it lives: the destructor closes it, waiting for calls in progress.
class ScreenGroupController::CallGuard {
public:
    explicit CallGuard(ScreenGroupController* controller) : m_controller(controller) {}

    template <class F>
    void Call(F&& f)
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (m_controller)
            f(m_controller);
    }
    void Close()
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_controller = nullptr;
    }

private:
    std::shared_mutex m_mutex;
    ScreenGroupController* m_controller;  // under m_mutex
};

// One connection attempt: the connector and the tag it hands back. The
// connector is destroyed first, joining the worker that may still read the tag.
struct ScreenGroupController::ConnectAttempt {
    std::unique_ptr<ConnectTag> tag;
    std::unique_ptr<SocketBuilder> builder;
};

namespace {

// Forwards a video connection's packets to the view attached later: the
// connection's observer is fixed before its worker starts, the view is made
// only when the main program answers the stream's start.
class ViewFeed : public ScreenGroupVideoClientDataObserver {
public:
    void Attach(ScreenGroupVideoClientDataObserver* view)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_view = view;
    }
    void OnVideoData(unsigned char* data, int len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_view)
            m_view->OnVideoData(data, len);
    }

private:
    std::mutex m_mutex;
    ScreenGroupVideoClientDataObserver* m_view = nullptr;  // under m_mutex
};

}  // namespace

// The host's video connection to one sharing member. The client goes first
// on destruction: its worker is joined before the feed it calls is freed.
struct ScreenGroupController::VideoLink {
    bool toMe = false;          // shared to this screen (else to the group)
    std::string ip;             // the member's server as the connection holds it
    unsigned short port = 0;
    ViewFeed feed;
    std::unique_ptr<ScreenGroupVideoClient> client;
};

struct ScreenGroupController::RemoteStarter {
    std::string uuid;
    std::atomic<bool> done{false};
    std::thread thread;
};

// Removes the members of closed command connections one at a time on a
// worker of its own. Stopping drops the uuids still queued.
class ScreenGroupController::DisconnectQueue : private ks::platform::WorkerThread {
public:
    explicit DisconnectQueue(ScreenGroupController* owner) : WorkerThread(kslog::LogWorkerFault), m_owner(owner)
    {
        Start();
    }
    ~DisconnectQueue()
    {
        StopAndWake([this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_wake.notify_all();
        });
    }

    // Any thread.
    void Push(std::string uuid)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(uuid));
        }
        m_wake.notify_one();
    }

private:
    void WorkingThread() override
    {
        for (;;) {
            std::string uuid;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_running || !m_queue.empty(); });
                if (!m_running)
                    return;
                uuid = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_owner->RemoveMember(uuid);
        }
    }

    ScreenGroupController* const m_owner;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;  // under m_mutex
};

ScreenGroupController::ScreenGroupController(Avhub::VideoSourceDispatcher* dispatcher)
    : m_dispatcher(dispatcher), m_guard(std::make_shared<CallGuard>(this))
{
    m_disconnects = std::make_unique<DisconnectQueue>(this);

    std::shared_ptr<CallGuard> guard = m_guard;
    auto parse = [guard](std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                         std::shared_ptr<SDK_Message::MessageHeader> message) {
        guard->Call([&](ScreenGroupController* self) {
            self->ParseCmdMessage(std::move(clientIp), std::move(clientUuid), cmdType, cmdNum, std::move(message));
        });
    };
    MessageDispatcher* dispatch = MessageDispatcher::GetInstance();
    dispatch->RegisterMessageCallback(kSessionFamily, parse);
    dispatch->RegisterMessageCallback(kDesktopFamily, parse);
    dispatch->RegisterMessageCallback(kScreenGroupFamily, parse);
    dispatch->RegisterDisconnectCallback([guard](std::string uuid) {
        guard->Call([&](ScreenGroupController* self) { self->CmdClientDisconnect(std::move(uuid)); });
    });

    AppState::GetInstance()->RegisterNetInfoCallback(
        std::bind(&ScreenGroupController::OnNewInfoChanged, this, std::placeholders::_1));
}

ScreenGroupController::~ScreenGroupController()
{
    m_guard->Close();
    m_disconnects.reset();
    AppState::GetInstance()->UnRegisterNetInfoCallback(
        std::bind(&ScreenGroupController::OnNewInfoChanged, this, std::placeholders::_1));

    // Connectors first: a report in progress may still add a share.
    std::unique_ptr<ConnectAttempt> memberAttempt;
    std::map<std::string, std::unique_ptr<ConnectAttempt>> videoAttempts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        memberAttempt = std::move(m_pSocketBuilder);
        videoAttempts.swap(m_videoConnectors);
    }
    if (memberAttempt)
        memberAttempt->builder->ShutDownConnnection();
    for (auto& [uuid, attempt] : videoAttempts)
        attempt->builder->ShutDownConnnection();
    memberAttempt.reset();
    videoAttempts.clear();

    std::map<std::string, std::unique_ptr<VideoLink>> links;
    std::map<std::string, Groupcast*> views;
    std::set<std::string> counted;
    std::list<std::unique_ptr<RemoteStarter>> starters;
    std::unique_ptr<ScreenGroupTcpServerManager> server;
    std::shared_ptr<ScreenGroupCmdTcpClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        links.swap(m_videoClientMap);
        m_pVideoClient = nullptr;
        views.swap(m_viewMap);
        counted.swap(m_countedViews);
        starters.swap(m_remoteStarters);
        server = std::move(m_pTcpServerManager);
        client = std::move(m_pCmdTcpClient);
    }
    UDPClientManager* udp = UDPClientManager::GetInstance();
    for (auto& [uuid, link] : links) {
        link.reset();
        udp->RemoveClient(uuid);
        // A stream reported as started ends, also before its view was made.
        if (!views.count(uuid))
            ReportStreamEnded(uuid);
    }
    for (const auto& [uuid, view] : views) {
        if (counted.count(uuid))
            AppState::GetInstance()->DecScreenGroupShowingWindowCount();
        ReportStreamEnded(uuid);
        udp->RemoveClient(uuid);
    }
    // Removing the item wakes a starter's wait for beats.
    for (auto& starter : starters) {
        udp->RemoveClient(starter->uuid);
        starter->thread.join();
    }
    server.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_screenGroupDeskTopSyncVector.clear();
    }
    client.reset();
}

void ScreenGroupController::RegisterCallback(ScreenGroupMessageCallback callback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void ScreenGroupController::RegisterObserver(ScreenGroupCmdTcpClientObserver* observer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pCmdClientObserver = observer;
}

void ScreenGroupController::RegisterServerObserver(ScreenGroupServerObserver* observer)
{
    // Waits for a membership report in progress: once replaced, the old
    // observer hears of no member any more.
    std::lock_guard<std::mutex> membership(m_membershipMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pServerObserver = observer;
}

ControllerStatus ScreenGroupController::GetControllerStatu()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

int ScreenGroupController::GetConnectingNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_screenGroupDeskTopSyncVector.size());
}

int ScreenGroupController::GetInvitingShareToMeNums()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_inviteToMeSet.size());
}

void ScreenGroupController::ParseCmdMessage(std::string clientIp, std::string clientUuid, char cmdType, char cmdNum,
                                            std::shared_ptr<SDK_Message::MessageHeader> message)
{
    KSLOG(1) << "[ScreenGroupController]--------icmdtype:" << static_cast<int>(cmdType)
             << " , icmdNum:" << static_cast<int>(cmdNum) << (message ? message->text : std::string());
    if (!message)
        return;
    if (cmdType == kSessionFamily)
        DealSession(std::move(clientIp), std::move(clientUuid), cmdType, cmdNum, std::move(message));
    else if (cmdType == kDesktopFamily)
        DealRemoteScreen(std::move(clientIp), std::move(clientUuid), cmdType, cmdNum, std::move(message));
}

// ---- host: members and broadcast ----------------------------------------

void ScreenGroupController::StartScreenGroupServer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isServerStarted.store(true);
}

void ScreenGroupController::DealSession(std::string clientIp, std::string clientUuid, char, char,
                                        std::shared_ptr<SDK_Message::MessageHeader> message)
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
        if (!IsMemberLocked(clientUuid)) {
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

void ScreenGroupController::CreateScreenGroupDeskTopSync(std::string& ip, std::string& uuid, std::string& deviceName,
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

void ScreenGroupController::InitializeTcpServerManager()
{
    if (m_pTcpServerManager)
        return;
    m_pTcpServerManager = std::make_unique<ScreenGroupTcpServerManager>(m_dispatcher);
    m_pTcpServerManager->RegisterDisconnectCallback(
        std::bind(&ScreenGroupController::ScreenGroupTcpDisconnect, this, std::placeholders::_1));
    m_pTcpServerManager->RegisterConnectCallback(
        std::bind(&ScreenGroupController::ScreenGroupTcpConnect, this, std::placeholders::_1));
    m_pTcpServerManager->Start(GroupVideoPorts(), kGroupVideoPortCount);
}

void ScreenGroupController::ScreenGroupTcpConnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpConnect," << key;
    Dispatcher()->GenerateMainKey();
}

void ScreenGroupController::ScreenGroupTcpDisconnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpDisconnect," << key;
    Dispatcher()->UnRejsterDataCallback(key);
}

void ScreenGroupController::CallbackData(char* data, unsigned int length, unsigned int timestamp)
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

void ScreenGroupController::CmdClientDisconnect(std::string uuid)
{
    KSLOG(1) << "CmdClientDisconnect:" << uuid;
    m_disconnects->Push(std::move(uuid));
}

void ScreenGroupController::RemoveMember(const std::string& uuid)
{
    bool sharing = false;
    {
        // With m_membershipMutex: a connect request of this uuid handled
        // from here on finds it given up (see DealSession).
        std::lock_guard<std::mutex> membership(m_membershipMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!IsMemberLocked(uuid))
            return;
        sharing = m_videoClientMap.count(uuid) != 0;
    }
    if (sharing) {
        StopClientShareToMe(uuid);
        StopClientShareToGroup(uuid);
    }

    bool removed = false;
    bool counted = false;
    std::size_t remaining = 0;
    {
        // Held until the page is told, so that it hears of this removal and
        // of any addition in the order they were made.
        std::lock_guard<std::mutex> membership(m_membershipMutex);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_viewMap.erase(uuid);
        counted = m_countedViews.erase(uuid) != 0;
        // A member that left cannot answer its invitation any more: an open
        // invitation to share to the group ends with it, as one to this screen
        // does once none is left.
        const auto pending = m_pendingInvitations.find(uuid);
        if (pending != m_pendingInvitations.end() && !pending->second && m_status == ControllerInvitingShareToGroup)
            m_status = ControllerIdle;
        m_pendingInvitations.erase(uuid);
        m_acceptedShares.erase(uuid);
        m_remoteGranted.erase(uuid);
        if (m_inviteToMeSet.erase(uuid) && m_inviteToMeSet.empty() && m_status == ControllerInvitingShareToMe)
            m_status = ControllerIdle;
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
    if (counted)
        AppState::GetInstance()->DecScreenGroupShowingWindowCount();
    if (!removed)
        return;
    ReportStreamEnded(uuid);
    UDPClientManager::GetInstance()->RemoveClient(uuid);
    KSLOG(1) << "ScreenGroupDeskTopSyncVector," << remaining;
}

void ScreenGroupController::SendDisconnectCmd(std::string uuid)
{
    SendToClient(uuid, ProtocolManager::SessionDisconnectResponse(Sequence()));
}

void ScreenGroupController::StopScreenGroupServer()
{
    {
        // No member joins from here on, so the loop below ends with none.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isServerStarted.store(false);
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

bool ScreenGroupController::StartBroadCast()
{
    KSLOG(1) << "StartBroadCast";
    std::vector<std::string> members;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = ControllerBroadcasting;
        // Outside the host role there is no group to broadcast to.
        m_isBroadcasting = m_isServerStarted.load();
        UpdateAllowedAddressesLocked();
        for (const auto& member : m_screenGroupDeskTopSyncVector)
            members.push_back(member->GetUuid());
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

bool ScreenGroupController::StopBroadCast()
{
    KSLOG(1) << "StopBroadCast";
    std::vector<std::string> members;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = ControllerIdle;
        // The viewers get no frame after this and are closed.
        m_isBroadcasting = false;
        UpdateAllowedAddressesLocked();
        for (const auto& member : m_screenGroupDeskTopSyncVector)
            members.push_back(member->GetUuid());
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

void ScreenGroupController::DealRemoteScreen(std::string clientIp, std::string clientUuid, char, char cmdNum,
                                             std::shared_ptr<SDK_Message::MessageHeader> message)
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
        member = IsMemberLocked(clientUuid);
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

// ---- host: invitations and shared screens -------------------------------

void ScreenGroupController::InviteClientShareToMe(std::string uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inviteToMeSet.insert(uuid);
        m_status = ControllerInvitingShareToMe;
        m_isInviteToMe = true;
        m_pendingInvitations[uuid] = true;
    }
    SendToClient(uuid, ProtocolManager::DesktopPrepareRequest(Sequence(), kShareWidth, kShareHeight));
}

void ScreenGroupController::InviteClientShareToGroup(std::string uuid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = ControllerInvitingShareToGroup;
        m_isInviteToMe = false;
        m_pendingInvitations[uuid] = false;
    }
    SendToClient(uuid, ProtocolManager::DesktopPrepareRequest(Sequence(), kShareWidth, kShareHeight));
}

void ScreenGroupController::DealPrepareResponse(const std::string& clientIp, const std::string& clientUuid,
                                                const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    KSLOG(1) << "REMOTE_SCREEN_PREPARE_RESPONSE";
    auto response = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(message);
    if (!response)
        return;

    bool toMe = false;
    std::string memberIp;
    std::string memberName;
    std::vector<std::pair<std::string, std::string>> members;  // uuid, address
    ScreenGroupServerObserver* observer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const ScreenGroupDeskTopSync* sharer = nullptr;
        for (const auto& member : m_screenGroupDeskTopSyncVector) {
            members.emplace_back(member->GetUuid(), member->GetIp());
            if (member->GetUuid() == clientUuid)
                sharer = member.get();
        }
        auto pending = m_pendingInvitations.find(clientUuid);
        if (!sharer || pending == m_pendingInvitations.end()) {
            KSLOG(2) << "desktop prepare answer from " << clientIp << " without an invitation, ignored";
            return;
        }
        if (response->resultType == 0) {
            KSLOG(3) << "recv wrong result type";
            return;
        }
        toMe = pending->second;
        m_pendingInvitations.erase(pending);
        memberIp = sharer->GetIp();
        memberName = sharer->GetDeviceName();
        if (IsRefusal(response->resultType)) {
            if (toMe)
                m_inviteToMeSet.erase(clientUuid);
            observer = m_pServerObserver;
        }
    }

    if (IsRefusal(response->resultType)) {
        KSLOG(2) << "The Client Reject Screen clientip=" << clientIp;
        if (observer)
            observer->OnClientRejectProjection(clientUuid, toMe);
        if (toMe)
            StopClientShareToMe(clientUuid);
        else
            StopClientShareToGroup(clientUuid);
        return;
    }

    // The stream is fetched from the member that answered, at the address
    // of its command connection: an answer names its video address itself,
    // and any other host there would receive this host's connection and, on
    // a share to the group, every member's.
    if (response->videoIp != memberIp)
        KSLOG(2) << "member " << clientUuid << " named " << response->videoIp << " as its video address; using "
                 << memberIp;
    if (response->videoPort <= 0 || response->videoPort > 65535) {
        KSLOG(3) << "member " << clientUuid << " answered video port " << response->videoPort;
        EndFailedShare(clientUuid, toMe);
        return;
    }
    const auto port = static_cast<unsigned short>(response->videoPort);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isWaitingVideoSocket = true;
        m_acceptedShares[clientUuid] = toMe;
    }
    StartConnect(memberIp, port, kVideoConnectSeconds,
                 std::make_unique<ConnectTag>(ConnectTag{ConnectPurpose::MemberVideo, clientUuid}));
    if (toMe)
        return;

    std::string sharerUuid = clientUuid;
    auto notify = ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(Sequence(), memberIp, port, sharerUuid,
                                                                       memberName);
    if (!notify || notify->length <= 0) {
        KSLOG(3) << "Error Dont find the right client client ip=" << memberIp;
        return;
    }
    for (const auto& [uuid, ip] : members) {
        if (ip != memberIp)
            SendToClient(uuid, notify);
    }
}

void ScreenGroupController::VideoSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer,
                                             const std::string& uuid)
{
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

    bool toMe = false;
    bool stopped = false;  // the share was stopped while its connection was being built
    std::string memberIp;
    std::unique_ptr<VideoLink> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_isWaitingVideoSocket = false;
        auto accepted = m_acceptedShares.find(uuid);
        stopped = accepted == m_acceptedShares.end();
        if (!stopped) {
            toMe = accepted->second;
            m_acceptedShares.erase(accepted);
            for (const auto& member : m_screenGroupDeskTopSyncVector)
                if (member->GetUuid() == uuid)
                    memberIp = member->GetIp();
        }
        if (!stopped && link) {
            link->toMe = toMe;
            link->client->Start();
            auto& slot = m_videoClientMap[uuid];
            old = std::move(slot);
            if (old && m_pVideoClient == old->client.get())
                m_pVideoClient = nullptr;
            m_pVideoClient = link->client.get();
            slot = std::move(link);
            m_remoteGranted.erase(uuid);
        }
    }
    link.reset();  // not taken (a stopped share): closes the connection
    old.reset();
    if (stopped)
        return;
    if (!ok) {
        KSLOG(3) << "The Socket Build Faild! Server Ip=" << memberIp << " (video of " << uuid << ")";
        EndFailedShare(uuid, toMe);
        return;
    }
    KSLOG(1) << "InviteShareToMe Build VideoSocket Success";

    ReportStatus(ScreenGroupCallback::StreamStarted, uuid, true);
    UDPClientManager::GetInstance()->AddClient(uuid, "", 0);

    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ReapRemoteStartersLocked(finished);
        auto starter = std::make_unique<RemoteStarter>();
        starter->uuid = uuid;
        RemoteStarter* raw = starter.get();
        raw->thread = std::thread([this, raw, uuid, memberIp] {
            StartRemoteControl(uuid, memberIp);
            raw->done.store(true);
        });
        m_remoteStarters.push_back(std::move(starter));
    }
    for (auto& thread : finished)
        thread.join();
}

void ScreenGroupController::EndFailedShare(const std::string& uuid, bool toMe)
{
    ScreenGroupServerObserver* observer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_pServerObserver;
        if (toMe)
            m_inviteToMeSet.erase(uuid);
    }
    if (observer)
        observer->OnClientRejectProjection(uuid, toMe);
    if (toMe)
        StopClientShareToMe(uuid);
    else
        StopClientShareToGroup(uuid);
}

void ScreenGroupController::StartRemoteControl(std::string uuid, std::string memberAddress)
{
    UDPClientManager* udp = UDPClientManager::GetInstance();
    SendToClient(uuid, ProtocolManager::ScreenGroupServerStartRemoteControl(
                           Sequence(), std::to_string(udp->GetBeatPort(uuid))));
    if (!udp->WaitPeerBeat(uuid, memberAddress))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_videoClientMap.count(uuid))
        return;  // the share ended meanwhile
    auto view = m_viewMap.find(uuid);
    if (view != m_viewMap.end() && view->second) {
        view->second->SetRemoteControl(true);
        KSLOG(1) << "remote control of " << uuid << " on";
    } else {
        m_remoteGranted.insert(uuid);  // applied by CreateView
        KSLOG(1) << "remote control of " << uuid << " waits for its view";
    }
}

void ScreenGroupController::ReapRemoteStartersLocked(std::vector<std::thread>& finished)
{
    for (auto it = m_remoteStarters.begin(); it != m_remoteStarters.end();) {
        if ((*it)->done.load()) {
            finished.push_back(std::move((*it)->thread));
            it = m_remoteStarters.erase(it);
        } else {
            ++it;
        }
    }
}

void ScreenGroupController::CreateView(std::string uuid, bool create, void* parent)
{
    std::shared_ptr<ScreenGroupCmdTcpClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = m_pCmdTcpClient;
    }
    if (client) {
        client->CreateView(uuid, create, static_cast<QWidget*>(parent));
        return;
    }

    auto* view = new Groupcast(static_cast<QWidget*>(parent), uuid);
    bool counted = false;
    bool linked = false;
    std::string ip;
    unsigned short port = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto link = m_videoClientMap.find(uuid);
        linked = link != m_videoClientMap.end();
        const bool toMe = linked ? link->second->toMe : m_isInviteToMe;
        if (toMe) {
            view->ShowCloseButton(true);
            counted = m_countedViews.insert(uuid).second;
        }
        if (linked) {
            link->second->feed.Attach(view);
            ip = link->second->ip;
            port = link->second->port;
        }
        view->RegisterObserver(this);
        m_viewMap[uuid] = view;
        if (m_remoteGranted.erase(uuid))
            view->SetRemoteControl(true);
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

void* ScreenGroupController::GetView(std::string uuid)
{
    std::shared_ptr<ScreenGroupCmdTcpClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        client = m_pCmdTcpClient;
        if (!client) {
            auto view = m_viewMap.find(uuid);
            return view == m_viewMap.end() ? nullptr : view->second;
        }
    }
    return client->GetView(uuid);
}

void ScreenGroupController::FullButtonClicked(bool full, std::string uuid)
{
    ReportStatus(ScreenGroupCallback::FullScreenRequested, uuid, full);
}

void ScreenGroupController::KeyBoardButtonClicked(std::string) {}

void ScreenGroupController::CloseButtonClicked(std::string uuid) { StopClientShareToMe(uuid); }

void ScreenGroupController::KeyFrameWanted(std::string uuid)
{
    SendToClient(uuid, ProtocolManager::DesktopKeyFrameRequest(Sequence()));
}

void ScreenGroupController::StopClientShareToMe(std::string uuid)
{
    std::unique_ptr<VideoLink> link;
    bool counted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inviteToMeSet.erase(uuid);
        if (m_inviteToMeSet.empty())
            m_status = ControllerIdle;
        DropInvitationLocked(uuid, true);
        // A started stream (kind 0 reported) ends with kind 2 even when the
        // main program made no view for it.
        if (!TakeShareLocked(uuid, &link, &counted))
            return;
    }
    EndShare(uuid, std::move(link), counted, {uuid});
}

void ScreenGroupController::StopClientShareToGroup(std::string uuid)
{
    std::unique_ptr<VideoLink> link;
    std::vector<std::string> members;
    bool counted = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status != ControllerInvitingShareToGroup)
            return;
        m_status = ControllerIdle;
        for (const auto& member : m_screenGroupDeskTopSyncVector)
            members.push_back(member->GetUuid());
        DropInvitationLocked(uuid, false);
        TakeShareLocked(uuid, &link, &counted);
    }
    EndShare(uuid, std::move(link), counted, members);
}

void ScreenGroupController::DropInvitationLocked(const std::string& uuid, bool toMe)
{
    auto pending = m_pendingInvitations.find(uuid);
    if (pending != m_pendingInvitations.end() && pending->second == toMe)
        m_pendingInvitations.erase(pending);
    auto accepted = m_acceptedShares.find(uuid);
    if (accepted != m_acceptedShares.end() && accepted->second == toMe) {
        m_acceptedShares.erase(accepted);
        auto connector = m_videoConnectors.find(uuid);
        if (connector != m_videoConnectors.end())
            connector->second->builder->ShutDownConnnection();
    }
}

bool ScreenGroupController::TakeShareLocked(const std::string& uuid, std::unique_ptr<VideoLink>* link, bool* counted)
{
    auto view = m_viewMap.find(uuid);
    auto found = m_videoClientMap.find(uuid);
    const bool any = view != m_viewMap.end() || found != m_videoClientMap.end();
    if (found != m_videoClientMap.end()) {
        *link = std::move(found->second);
        if (m_pVideoClient == (*link)->client.get())
            m_pVideoClient = nullptr;
        m_videoClientMap.erase(found);
    }
    if (view != m_viewMap.end())
        m_viewMap.erase(view);
    *counted = m_countedViews.erase(uuid) != 0;
    m_remoteGranted.erase(uuid);
    return any;
}

void ScreenGroupController::EndShare(const std::string& uuid, std::unique_ptr<VideoLink> link, bool counted,
                                     const std::vector<std::string>& closeTo)
{
    if (counted)
        AppState::GetInstance()->DecScreenGroupShowingWindowCount();
    auto close = ProtocolManager::ScreenGroupServerCloseShareRequest(Sequence(), "", "", "");
    for (const auto& member : closeTo)
        SendToClient(member, close);
    link.reset();  // joins its worker: the view gets no packet after this
    ReportStreamEnded(uuid);
    UDPClientManager::GetInstance()->RemoveClient(uuid);
}

// ---- member: connecting to a host ----------------------------------------

bool ScreenGroupController::StartConnectToMainScreen(std::string& ip, unsigned short port, std::string& pinCode)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pinCode = pinCode;
    }
    ConfigSys::SetScreenGroupSecondIP(ip);
    ConfigSys::SetScreenGroupSecondPort(std::to_string(port));
    StartConnect(ip, port, kMemberConnectSeconds,
                 std::make_unique<ConnectTag>(ConnectTag{ConnectPurpose::HostCommand, std::string()}));
    return true;
}

void ScreenGroupController::StartConnect(std::string& ip, unsigned short port, int seconds,
                                         std::unique_ptr<ConnectTag> tag)
{
    const sockaddr_in v4 = ksnet::MakeAddress(ksnet::AddressOfText(ip), port);
    sockaddr addr{};
    std::memcpy(&addr, &v4, sizeof(v4));

    auto attempt = std::make_unique<ConnectAttempt>();
    attempt->tag = std::move(tag);
    attempt->builder = std::make_unique<SocketBuilder>();
    attempt->builder->SetPeerAddr(addr, true);
    attempt->builder->RegisterObserver(this);
    attempt->builder->PutDataToCallBack(attempt->tag.get());

    std::unique_ptr<ConnectAttempt> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Started under the lock: its report waits for the lock and then
        // finds the attempt in place.
        SocketBuilder* builder = attempt->builder.get();
        if (attempt->tag->purpose == ConnectPurpose::HostCommand) {
            previous = std::move(m_pSocketBuilder);
            m_pSocketBuilder = std::move(attempt);
        } else {
            auto& slot = m_videoConnectors[attempt->tag->uuid];
            previous = std::move(slot);
            slot = std::move(attempt);
        }
        builder->Start(seconds);
    }
    if (previous)
        previous->builder->ShutDownConnnection();
    previous.reset();  // joins its worker, outside the lock its report takes
}

void ScreenGroupController::SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData)
{
    auto* tag = static_cast<ConnectTag*>(userData);
    bool current = false;
    if (tag) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (tag->purpose == ConnectPurpose::HostCommand) {
            current = m_pSocketBuilder && m_pSocketBuilder->tag.get() == tag;
        } else {
            auto found = m_videoConnectors.find(tag->uuid);
            current = found != m_videoConnectors.end() && found->second->tag.get() == tag;
        }
    }
    if (!current) {
        // An attempt that was replaced in the meantime.
        if (ok)
            ksnet::CloseSocket(sock);
        return;
    }
    if (tag->purpose == ConnectPurpose::MemberVideo)
        VideoSocketBuilt(ok, sock, peer, tag->uuid);
    else
        CommandSocketBuilt(ok, sock, peer, tag);
}

void ScreenGroupController::CommandSocketBuilt(bool ok, ksnet::SOCKET sock, const sockaddr& peer, ConnectTag*)
{
    std::shared_ptr<ScreenGroupCmdTcpClient> previous;
    ScreenGroupCmdTcpClientObserver* observer = nullptr;
    if (ok) {
        KSLOG(1) << "Now,As Second Screen Connect Success";
        std::lock_guard<std::mutex> lock(m_mutex);
        auto client = std::make_shared<ScreenGroupCmdTcpClient>(sock, peer, m_pinCode, m_dispatcher);
        // Observer and call-back are in place before the worker can read the
        // host's answer.
        client->RegisterObserver(m_pCmdClientObserver);
        client->RegisterCallback(m_callback);
        client->Start();
        previous = std::move(m_pCmdTcpClient);
        m_pCmdTcpClient = std::move(client);
    } else {
        std::string ip;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ip = m_pSocketBuilder ? m_pSocketBuilder->builder->IP() : std::string();
            previous = std::move(m_pCmdTcpClient);
            observer = m_pCmdClientObserver;
        }
        KSLOG(3) << "The Socket Build Faild! Server Ip=" << ip;
    }
    previous.reset();
    if (observer)
        observer->ConnectionFail();
}

bool ScreenGroupController::ClientDisConnect()
{
    std::shared_ptr<ScreenGroupCmdTcpClient> client;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pCmdTcpClient && !m_pSocketBuilder)
            return false;
        if (m_pSocketBuilder)
            m_pSocketBuilder->builder->ShutDownConnnection();
        client = std::move(m_pCmdTcpClient);
    }
    if (client) {
        client->DisConnect();
        client.reset();
    }
    return true;
}

void ScreenGroupController::OnNewInfoChanged(NetworkInfo) {}

// ---- helpers -------------------------------------------------------------

void ScreenGroupController::SendToClient(const std::string& uuid, const std::shared_ptr<DataBuffer>& buffer)
{
    if (!buffer || buffer->length <= 0 || !buffer->data)
        return;
    MessageToClient::GetInstance()->SendMessageToClient(uuid, buffer->data, buffer->length);
}

void ScreenGroupController::ReportStatus(ScreenGroupCallback::MessageType kind, const std::string& uuid, bool status)
{
    ScreenGroupMessageCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    if (callback)
        callback(kind, new ScreenStatusData{uuid, status});
}

void ScreenGroupController::ReportStreamEnded(const std::string& uuid)
{
    ScreenGroupMessageCallback callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        callback = m_callback;
    }
    if (callback)
        callback(ScreenGroupCallback::StreamEnded, new std::string(uuid));
}

bool ScreenGroupController::IsMemberLocked(const std::string& uuid) const
{
    for (const auto& member : m_screenGroupDeskTopSyncVector)
        if (member->GetUuid() == uuid)
            return true;
    return false;
}

void ScreenGroupController::UpdateAllowedAddressesLocked()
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

Avhub::VideoSourceDispatcher* ScreenGroupController::Dispatcher()
{
    return m_dispatcher ? m_dispatcher : Avhub::VideoSourceDispatcher::GetInstance();
}
