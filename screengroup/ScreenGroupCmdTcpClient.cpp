#include "screengroup/ScreenGroupCmdTcpClient.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/MessageHeader.h"
#include "command/messages/ScreenGroupMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/FdSet.h"
#include "command/transport/PeerLog.h"
#include "command/transport/Sequencer.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"
#include "platform/sys/Memory.h"
#include "screengroup/Groupcast.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "screengroup/UDPClientManager.h"
#include "stream_dispatch/VideoSourceDispatcher.h"

namespace {

const char kDeviceVersion[] = "66";
const std::vector<int> kFunctions = {1, 4, 6, 7, 19, 666};

using screengroup::GroupRedial;
using SessionNum = SDK_Session::CmdNum;
using DesktopNum = SDK_Desktop::CmdNum;
using GroupNum = SDK_ScreenGroup::CmdNum;

int NewSequence() { return static_cast<int>(Sequencer::GetInstance()->CreateSequence()); }

bool IsPort(int port) { return port > 0 && port <= 65535; }

bool IsIpv4Text(const std::string& text)
{
    uint32_t address = 0;
    return ksnet::ParseAddressText(text, &address);
}


// Longest uuid of a stream's source that is taken (a device uuid has 36).
constexpr std::size_t kMaxSourceUuidBytes = 128;

}  // namespace

ScreenGroupCmdTcpClient::ScreenGroupCmdTcpClient(ksnet::SOCKET sock, const sockaddr& host, const std::string& pinCode,
                                                 Avhub::VideoSourceDispatcher* dispatcher)
    : TcpConnectionItem(sock, host, kSendEntries, kSendBudget),
      m_pinCode(pinCode),
      m_codecKey(DifferentProtocol::NewKey("ScreenGroupCmdTcpClient", GetNetMessage())),
      m_peerLog(std::make_shared<PeerLog>("the host " + GetNetMessage(), PeerLog::kConnectionLines)),
      m_dispatcher(dispatcher)
{
    // Queued commands wake the worker, so they go out at once.
    SetWakeEvent(std::make_shared<ksnet::WakeEvent>());
    // Acknowledgements come back even while this side has nothing to send
    // (see CheckHostHeard).
    if (!ksnet::SetKeepAlive(m_socket.load(), kKeepAliveIdleMs, kKeepAliveIntervalMs))
        KSLOG(2) << "no keep-alive on the command connection to " << GetNetMessage() << ": "
                 << ksnet::ErrorText(ksnet::LastError());
}

ScreenGroupCmdTcpClient::~ScreenGroupCmdTcpClient()
{
    Thread::Stop();
    for (int i = 0; i < kSlotCount; ++i) {
        m_slots[i].connector.reset();
        ForgetComeback(static_cast<Slot>(i));
    }
    EndViews();
    DropGroupServer();
    UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
    m_callback = nullptr;
    DifferentProtocol::DropKey(m_codecKey);
}

void ScreenGroupCmdTcpClient::RegisterObserver(ScreenGroupCmdTcpClientObserver* observer) { m_observer = observer; }

void ScreenGroupCmdTcpClient::RegisterCallback(ScreenGroupMessageCallback callback)
{
    m_callback = std::move(callback);
}

bool ScreenGroupCmdTcpClient::DisConnect()
{
    {
        // A video connection built from here on is closed unreported: the
        // main program would ask this client, gone by then, for its view.
        std::lock_guard<std::mutex> lock(m_viewMutex);
        m_leaving = true;
    }
    // A connection that is gone has nobody to say goodbye to.
    if (IsOpen())
        SendDisconnectRequest();
    // The worker writes the request before it closes the connection.
    Thread::Stop();
    UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
    // With the worker stopped, nothing starts a connector again; a report
    // in progress is waited for, and what it made ends below.
    for (int i = 0; i < kSlotCount; ++i) {
        m_slots[i].connector.reset();
        ForgetComeback(static_cast<Slot>(i));
    }
    EndViews();
    return true;
}

bool ScreenGroupCmdTcpClient::Start()
{
    if (!Thread::Start())
        KSLOG(3) << "Thread Start Fail";
    SendConnectRequest();
    return true;
}

ScreenGroupCmdTcpClient::ShareStage ScreenGroupCmdTcpClient::GetShareStage()
{
    std::lock_guard<std::mutex> lock(m_shareMutex);
    return m_share.stage;
}

std::string ScreenGroupCmdTcpClient::GetHostUuid()
{
    std::lock_guard<std::mutex> lock(m_hostMutex);
    return m_hostUuid;
}

bool ScreenGroupCmdTcpClient::IsHostBroadcast(const std::string& source, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_hostMutex);
    return source.empty() || source == m_hostUuid || name == m_hostName;
}

Avhub::VideoSourceDispatcher* ScreenGroupCmdTcpClient::Dispatcher()
{
    return m_dispatcher ? m_dispatcher : Avhub::VideoSourceDispatcher::GetInstance();
}

std::string ScreenGroupCmdTcpClient::OwnAddress() { return AppState::GetInstance()->GetNetworkInfo().ip; }

void ScreenGroupCmdTcpClient::Queue(const std::shared_ptr<DataBuffer>& bytes)
{
    if (!bytes || !bytes->data || bytes->length <= 0) {
        KSLOG(3) << "a command to the host could not be built";
        return;
    }
    if (!PushSendBuffer(std::make_shared<TcpDataBuffer>(bytes->data, bytes->length)))
        KSLOG(2) << "the host " << GetNetMessage() << " does not read its commands; the connection closes";
}

void ScreenGroupCmdTcpClient::Report(ScreenGroupCallback::MessageType kind, void* payload)
{
    // The payload is the receiver's from here on.
    try {
        m_callback(kind, payload);
    } catch (const std::exception& e) {
        KSLOG(3) << "screen group call-back " << static_cast<int>(kind) << " failed: " << e.what();
    }
}

void ScreenGroupCmdTcpClient::ReportStreamEnded(const std::string& uuid)
{
    if (m_callback)
        Report(ScreenGroupCallback::StreamEnded, new std::string(uuid));
}

void ScreenGroupCmdTcpClient::SendConnectRequest()
{
    Queue(ProtocolManager::SessionConnectRequest(NewSequence(), AppState::GetInstance()->GetClientName(), kDeviceType,
                                                 m_pinCode, 0, kDeviceVersion, kFunctions, ConfigSys::GetUUID(),
                                                 OwnAddress()));
}

void ScreenGroupCmdTcpClient::SendDisconnectRequest()
{
    Queue(ProtocolManager::SessionDisconnectRequest(NewSequence()));
}

void ScreenGroupCmdTcpClient::WorkingThread()
{
    KSLOG(1) << "ScreenGroup Thread started";
    FdSet set;
    const std::shared_ptr<ksnet::WakeEvent>& wake = GetWakeEvent();
    auto nextPing = std::chrono::steady_clock::now() + kPingInterval;
    while (m_running.load()) {
        try {
            set.Reset();
            const bool open = BuildFdSet(set);
            if (open && wake && wake->Valid())
                set.SetRead(wake->Handle());
            if (open)
                AddComebacks(set);
            const int ready = open ? set.SelectMilliSeconds(DURATION) : -1;
            if (ready < 0) {
                Thread::Sleep(DURATION);
            } else if (ready > 0) {
                if (wake && wake->Valid() && set.ReadyToRead(wake->Handle()))
                    wake->Drain();
                ProcessFdSet(set);
            }
            if (open && ready >= 0)
                RunComebacks(set);
            CheckVideoEnded();
            CheckShareEnded();
            CheckHostHeard();
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextPing) {
                nextPing = now + kPingInterval;
                // A Ping only says the member is there: none once closed, and
                // none while other commands still wait to be written.
                if (IsOpen() && QueuedBytes() == 0)
                    Queue(ProtocolManager::Ping());
                Dispatcher()->GenerateMainKey();
            }
        } catch (const std::exception& e) {
            KSLOG(3) << "screen group command cycle failed: " << e.what();
        }
    }
    FlushBeforeLeaving();
    TcpConnectionItem::CloseSocket();
    DifferentProtocol::DropKey(m_codecKey);
    UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
    KSLOG(1) << "ScreenGroup Thread End And CloseSocket";
}

void ScreenGroupCmdTcpClient::CheckHostHeard()
{
    const auto now = Clock::now();
    if (!IsOpen() || now < m_nextHeardCheck)
        return;
    m_nextHeardCheck = now + kHostHeardCheckGap;
    unsigned long long segments = 0;
    if (!ksnet::SegmentsReceived(m_socket.load(), &segments))
        return;
    if (segments != m_hostSegments || m_hostHeardAt == Clock::time_point{}) {
        m_hostSegments = segments;
        m_hostHeardAt = now;
        return;
    }
    if (now - m_hostHeardAt < kHostSilenceLimit)
        return;
    KSLOG(2) << "the host " << GetNetMessage() << " sent nothing, not even an acknowledgement, for "
             << std::chrono::duration_cast<std::chrono::milliseconds>(kHostSilenceLimit).count() << " ms";
    CloseSocket();
}

void ScreenGroupCmdTcpClient::FlushBeforeLeaving()
{
    const auto until = std::chrono::steady_clock::now() + kLeaveFlushBound;
    FdSet set;
    while (IsOpen() && QueuedBytes() > 0 && std::chrono::steady_clock::now() < until) {
        set.Reset();
        set.SetWrite(m_socket);
        if (set.SelectMilliSeconds(DURATION) > 0 && set.ReadyToWrite(m_socket) && !ProcessWrite())
            break;
    }
}

void ScreenGroupCmdTcpClient::TryParse(char* data, int len)
{
    // The lines the host's commands cause here are paced as a peer's.
    const PeerLog::Scope scope(m_peerLog);
    auto buffer = std::make_shared<DataBuffer>(data, len);
    bool broken = false;
    const std::list<Message> messages = DifferentProtocol::Deserialize(m_codecKey, buffer, true, &broken);
    for (const Message& message : messages) {
        if (!message)
            continue;
        DealCmd(message);
        if (!IsOpen())
            return;
    }
    if (broken) {
        KSLOG_PEER(3) << "the host " << GetNetMessage() << " sent a broken command stream; closing";
        CloseSocket();
    }
}

void ScreenGroupCmdTcpClient::DealCmd(const Message& message)
{
    switch (message->cmdType) {
    case static_cast<char>(CmdType::Session): DealSessionCmd(message); return;
    case static_cast<char>(CmdType::Desktop):
    case static_cast<char>(CmdType::ScreenGroup): break;
    default: return;
    }
    if (!m_answered) {
        if (m_heldCommands.size() < kMaxHeldCommands) {
            m_heldCommands.push_back(message);
        } else {
            KSLOG_PEER(2) << "the host " << GetNetMessage() << " sent more than " << kMaxHeldCommands
                          << " commands before its connect answer; (" << static_cast<int>(message->cmdType) << ", "
                          << static_cast<int>(message->cmdNum) << ") dropped";
        }
        return;
    }
    if (message->cmdType == static_cast<char>(CmdType::Desktop))
        DealDeskTopCmd(message);
    else
        DealScreenGroupCmd(message);
}

void ScreenGroupCmdTcpClient::DealSessionCmd(const Message& message)
{
    switch (message->cmdNum) {
    case SessionNum::ConnectResponse: {
        const auto* response = dynamic_cast<const SDK_Session::ConnectResponseMessage*>(message.get());
        if (!response)
            return;
        {
            std::lock_guard<std::mutex> lock(m_hostMutex);
            m_hostUuid = response->deviceUuid;
            m_hostName = response->receiverName;
        }
        std::vector<Message> held;
        held.swap(m_heldCommands);
        if (response->resultType == 1) {
            if (m_observer)
                m_observer->ConnectionSuccess(PlainPeerText(response->receiverName, kMaxHostNameChars));
            // What the host sent before it said who it is, in its order.
            m_answered = true;
            for (const Message& early : held) {
                DealCmd(early);
                if (!IsOpen())
                    return;
            }
        } else {
            KSLOG_PEER(3) << "Connect failed the reason is " << LoggedPeerText(response->failReason);
            if (m_observer)
                m_observer->ConnectionFail();
        }
        return;
    }
    case SessionNum::DisconnectResponse:
        KSLOG_PEER(1) << "the host " << GetNetMessage() << " told this member to leave";
        {
            // No longer a member: the host serves this receiver no stream
            // from here on, and one that another member at this address
            // keeps allowed must not reach it. A video connection still
            // being built is closed unreported, as on leaving.
            std::lock_guard<std::mutex> lock(m_viewMutex);
            m_leaving = true;
        }
        for (int i = 0; i < kSlotCount; ++i) {
            m_slots[i].connector.reset();
            ForgetComeback(static_cast<Slot>(i));
        }
        EndViews();
        if (m_observer)
            m_observer->ConnectionExit();
        return;
    default: return;
    }
}

void ScreenGroupCmdTcpClient::StartGroupServer()
{
    if (m_groupServer)
        return;
    auto server = std::make_unique<ScreenGroupTcpServerManager>(m_dispatcher);
    server->RegisterDisconnectCallback([this](std::string key) { ScreenGroupTcpDisconnect(std::move(key)); });
    server->RegisterConnectCallback([this](std::string key) { ScreenGroupTcpConnect(std::move(key)); });
    // This receiver's desktop goes to the host that invited it and to nobody
    // else, at the address of this very command connection.
    server->SetAllowedAddresses({GetIP()});
    // A host's viewer whose link went away is given up within seconds, so
    // that the share can end on this side too (see CheckShareEnded).
    server->SetViewerSilenceLimit(kShareViewerSilenceLimit);
    server->Start(GroupVideoPorts(), kGroupVideoPortCount);
    m_groupServerPort.store(server->GetServerPort());
    m_groupServer = std::move(server);
}

void ScreenGroupCmdTcpClient::DealDeskTopCmd(const Message& message)
{
    switch (message->cmdNum) {
    case DesktopNum::PrepareRequest: {
        if (!dynamic_cast<const SDK_Desktop::RDRequestMessage*>(message.get()))
            return;
        StartGroupServer();
        ShareOffered();
        Avhub::VideoSourceDispatcher* dispatcher = Dispatcher();
        Queue(ProtocolManager::DesktopPrepareResponse(static_cast<int>(message->sequence), 1, "",
                                                      dispatcher->GetEncoderWidth(), dispatcher->GetEncoderHeight(),
                                                      m_groupServer->GetServerPort(), OwnAddress()));
        return;
    }
    case DesktopNum::StartRequest:
        if (!dynamic_cast<const SDK_Desktop::CastStartMessage*>(message.get()))
            return;
        {
            std::lock_guard<std::mutex> lock(m_shareMutex);
            if (m_share.stage == ShareStage::None || !m_groupServer) {
                KSLOG_PEER(2) << "cast start from the host without an invitation; refused";
                return;
            }
            // The host may ask before this receiver's server has accepted
            // its video connection; the stream then starts with that
            // connection.
            m_share.castRequested = true;
        }
        Dispatcher()->GenerateMainKey();
        Dispatcher()->StartDispatch();
        return;
    case DesktopNum::KeyFrameRequest: Dispatcher()->GenerateMainKey(); return;
    case DesktopNum::QuitResponse:
        // The host stopped its broadcast; a share of this receiver's screen
        // to the host is no part of it and runs on.
        ForgetComeback(kBroadcastSlot);
        EndView(kBroadcastSlot);
        return;
    case DesktopNum::NotifyStart: {
        const auto* notify = dynamic_cast<const SDK_Desktop::ScreenGroupNotifyStartMessage*>(message.get());
        if (!notify || notify->videoIp == OwnAddress())
            return;
        const std::string& source = notify->deviceIdentifier;
        if (source == ConfigSys::GetUUID())
            return;  // this receiver's own share, announced
        if (source.size() > kMaxSourceUuidBytes) {
            KSLOG_PEER(2) << "a stream start names a source of " << source.size() << " bytes; ignored";
            return;
        }
        if (IsHostBroadcast(source, notify->deviceName))
            ConnectToStream(kBroadcastSlot, GetHostUuid(), notify->videoIp, notify->videoPort);
        else
            ConnectToStream(kShareSlot, source, notify->videoIp, notify->videoPort);
        return;
    }
    default: return;
    }
}

void ScreenGroupCmdTcpClient::ConnectToStream(Slot slot, const std::string& uuid, const std::string& videoIp,
                                              int videoPort)
{
    if (!IsPort(videoPort) || !IsIpv4Text(videoIp)) {
        KSLOG_PEER(2) << "broadcast announced at an unusable address " << LoggedPeerText(videoIp) << ":" << videoPort;
        return;
    }
    KSLOG_PEER(2) << "The Video Port is============" << videoPort;
    KSLOG_PEER(2) << "The Video ip======" << videoIp;
    sockaddr_in address{};
    ksnet::MakeAddress(videoIp, static_cast<unsigned short>(videoPort), &address);  // checked above
    sockaddr peer{};
    std::memcpy(&peer, &address, sizeof(address));
    ViewSlot& target = m_slots[slot];
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        if (m_leaving) {
            KSLOG_PEER(2) << "a stream start from the host after this member was told to leave; ignored";
            return;
        }
    }
    // A new start of the slot's stream: a lost one is dialled no more.
    ForgetComeback(slot);
    // The slot's old connector is joined first, so its report cannot come
    // after the new one's.
    target.connector.reset();
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        target.connecting = uuid;
    }
    auto connector = std::make_unique<SocketBuilder>();
    connector->SetPeerAddr(peer, true);
    connector->RegisterObserver(this);
    connector->PutDataToCallBack(&target);
    target.connector = std::move(connector);
    target.connector->Start(SocketBuilder::kWaitSeconds);
}

void ScreenGroupCmdTcpClient::DealScreenGroupCmd(const Message& message)
{
    switch (message->cmdNum) {
    case GroupNum::CloseShareRequest: {
        // The host's stop of its broadcast names the host (after its 4/103)
        // and ends only the view of the broadcast: a share of this
        // receiver's screen runs on beside it. The end of a share names
        // nobody (or the sharer): it ends the share shown here, and this
        // receiver's own share once the host's viewer has left.
        const auto* close = dynamic_cast<const SDK_ScreenGroup::SGCloseShareRequestMessage*>(message.get());
        bool broadcast = false;
        if (close && !close->sessionId.empty() && close->sessionId != ConfigSys::GetUUID()) {
            std::lock_guard<std::mutex> lock(m_viewMutex);
            broadcast = close->sessionId != m_slots[kShareSlot].uuid;
        }
        if (broadcast) {
            KSLOG_PEER(1) << "the host " << GetNetMessage() << " stopped its broadcast";
            ForgetComeback(kBroadcastSlot);
            EndView(kBroadcastSlot);
            return;
        }
        ForgetComeback(kShareSlot);
        EndView(kShareSlot);
        ShareEndAsked();
        return;
    }
    case GroupNum::StartRemoteRequest: {
        const auto* request = dynamic_cast<const SDK_ScreenGroup::SGStartRemoteRequestMessage*>(message.get());
        if (!request)
            return;
        if (!IsPort(request->port)) {
            KSLOG_PEER(2) << "remote control asked on port " << request->port << "; ignored";
            return;
        }
        // The host drives this receiver's mouse only within a share of its
        // screen to that host, not before it nor once it ends.
        const ShareStage stage = GetShareStage();
        if (stage != ShareStage::Offered && stage != ShareStage::Serving) {
            KSLOG_PEER(2) << "remote control asked by the host " << GetNetMessage()
                          << " while no share of this screen is offered or served; refused";
            return;
        }
        // The host's beat port of this share: an item left from an earlier
        // one (the manager keeps the first item of a uuid) would send the
        // beats to a port nobody waits on.
        UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
        UDPClientManager::GetInstance()->AddClient(GetHostUuid(), GetIP(), request->port);
        // No other command is read meanwhile (about one second).
        SendBeats();
        return;
    }
    default: return;
    }
}

void ScreenGroupCmdTcpClient::SendBeats()
{
    const std::string uuid = GetHostUuid();
    const std::vector<char> beat(UDPClientItem::kBeatBytes, 0);
    for (int i = 0; i < kBeatCount; ++i) {
        if (UDPClientManager::GetInstance()->SendData(uuid, beat.data(), static_cast<int>(beat.size())) < 1) {
            KSLOG(3) << "Send Data Error,Error Code=" << errno;
            return;
        }
        Thread::Sleep(kBeatGapMs);
        if (!m_running.load())
            return;
    }
    UDPClientManager::GetInstance()->StartProcessCycle(uuid);
}

void ScreenGroupCmdTcpClient::SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData)
{
    auto* slot = static_cast<ViewSlot*>(userData);
    if (slot != &m_slots[kBroadcastSlot] && slot != &m_slots[kShareSlot]) {
        if (ok)
            ksnet::CloseSocket(sock);
        return;
    }
    const Slot index = slot == &m_slots[kBroadcastSlot] ? kBroadcastSlot : kShareSlot;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        if (m_leaving) {
            if (ok)
                ksnet::CloseSocket(sock);
            return;
        }
        if (!ok)
            slot->connecting.clear();
    }
    if (!ok) {
        EndView(index);
        // The remote control belongs to this receiver's share, which a view
        // that could not be had leaves alone.
        if (m_groupServerPort.load() == 0)
            UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
        KSLOG(3) << "recv MainScreen broadcast failed connection cant be built";
        return;
    }
    std::string uuid;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        uuid = slot->connecting;
    }
    AdoptStream(index, uuid, sock, peer, Origin::Connector);
}

void ScreenGroupCmdTcpClient::AdoptStream(Slot index, const std::string& uuid, ksnet::SOCKET sock,
                                          const sockaddr& peer, Origin origin)
{
    ViewSlot& slot = m_slots[index];
    sockaddr_in local{};
    const unsigned short localPort = ksnet::GetLocalAddress(sock, &local) ? ksnet::PortOf(local) : 0;
    sockaddr_in server{};
    std::memcpy(&server, &peer, sizeof(server));
    // Read at once: what comes before the viewer is made waits in its handle.
    auto stream = std::make_unique<GroupStream>(sock, peer, uuid, this);
    // Every stream here comes from the host (its broadcast, a share it
    // relays), whose servers repeat a still picture at least once a second:
    // the watch rides out a short outage and gives a link gone for good up
    // within seconds, which this command connection would notice later.
    stream->Client().SetLinkWatch(kGroupViewerWatch);
    stream->Start();
    TakenStream previous;
    bool yielded = false;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        // A comeback yields to a stream start being built for the slot; the
        // connector's report ends its building in the same step as it takes
        // the slot, so no comeback is begun in between (CheckVideoEnded).
        yielded = origin == Origin::Comeback && !slot.connecting.empty();
        if (!yielded) {
            if (origin == Origin::Connector)
                slot.connecting.clear();
            previous = TakeStreamLocked(slot);
            slot.uuid = uuid;
            slot.stream = std::move(stream);
            slot.localPort = localPort;
            slot.server = server;
            slot.local = local;
        }
    }
    if (yielded) {
        KSLOG(1) << "the stream of " << uuid << " came back while another start is built; dropped";
        return;  // `stream` closes its connection
    }
    previous.stream.reset();
    // A share of another member replaced: its viewer ends.
    if (!previous.uuid.empty() && previous.uuid != uuid)
        ReportStreamEnded(previous.uuid);
    if (m_callback)
        Report(ScreenGroupCallback::StreamStarted, new ScreenStatusData{uuid, true});
}

bool ScreenGroupCmdTcpClient::ComesBack(GroupStreamEnd why)
{
    switch (why) {
    case GroupStreamEnd::Lost:
        // The link went away for longer than the stream rides out; the host
        // still runs it as far as anyone here knows.
        return true;
    case GroupStreamEnd::Closed:     // the server ended it
    case GroupStreamEnd::Failed:     // reset or broken: the server is gone or refuses
    case GroupStreamEnd::BadStream:  // dialling again would bring the same
    case GroupStreamEnd::NoPicture:  // the server answers but shows nothing: a
                                     // comeback would end the same way, again
        return false;
    }
    return false;
}

void ScreenGroupCmdTcpClient::AddComebacks(FdSet& set)
{
    for (ViewSlot& slot : m_slots) {
        Comeback& comeback = slot.comeback;
        if (!comeback.wanted)
            continue;
        if (comeback.connected.Valid())
            set.SetRead(comeback.connected.Get());
        else
            comeback.redial.AddTo(set);
    }
}

void ScreenGroupCmdTcpClient::RunComebacks(const FdSet& set)
{
    for (int i = 0; i < kSlotCount; ++i) {
        Comeback& comeback = m_slots[i].comeback;
        if (!comeback.wanted)
            continue;
        const auto now = Clock::now();
        if (comeback.connected.Valid()) {
            CheckComebackAnswer(static_cast<Slot>(i), set, now);
            continue;
        }
        GroupRedial::Result result = comeback.redial.Check(set, now, kComebackGap);
        if (result == GroupRedial::Result::Idle && comeback.redial.MayBegin(now, kComebackGap))
            result = comeback.redial.Begin(now);
        if (result == GroupRedial::Result::Refused) {
            KSLOG(1) << "the stream of " << comeback.uuid << " is not served any more; its view stays ended";
            ForgetComeback(static_cast<Slot>(i));
        } else if (result == GroupRedial::Result::Connected) {
            comeback.connected.Reset(comeback.redial.Take());
            comeback.connectedAt = now;
        }
    }
}

void ScreenGroupCmdTcpClient::CheckComebackAnswer(Slot index, const FdSet& set, Clock::time_point now)
{
    Comeback& comeback = m_slots[index].comeback;
    if (!set.ReadyToRead(comeback.connected.Get())) {
        if (now - comeback.connectedAt >= kComebackAnswerWait)
            comeback.connected.Reset();
        return;
    }
    char first = 0;
    const ksnet::IoResult r = ksnet::Peek(comeback.connected.Get(), &first, 1);
    if (r.status == ksnet::IoStatus::WouldBlock)
        return;
    if (r.status != ksnet::IoStatus::Done) {
        // Closed or reset before a byte: its server serves this member no
        // more (the host ended the stream; its word is on its way).
        KSLOG(1) << "the stream of " << comeback.uuid << " was refused when dialled again; its view stays ended";
        ForgetComeback(index);
        return;
    }
    KSLOG(1) << "the stream of " << comeback.uuid << " is back";
    const ksnet::SOCKET sock = comeback.connected.Take();
    const std::string uuid = comeback.uuid;
    ForgetComeback(index);
    sockaddr peer{};
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        if (m_leaving) {
            ksnet::CloseSocket(sock);
            return;
        }
        std::memcpy(&peer, &m_slots[index].server, sizeof(m_slots[index].server));
    }
    AdoptStream(index, uuid, sock, peer, Origin::Comeback);
}

void ScreenGroupCmdTcpClient::ForgetComeback(Slot slot)
{
    Comeback& comeback = m_slots[slot].comeback;
    comeback.wanted = false;
    comeback.uuid.clear();
    comeback.redial.Drop();
    comeback.connected.Reset();
}

void ScreenGroupCmdTcpClient::CreateView(std::string uuid, bool, QWidget* parent)
{
    std::shared_ptr<GroupViewHandle> handle;
    unsigned short localPort = 0;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        for (ViewSlot& slot : m_slots)
            if (slot.stream && slot.uuid == uuid) {
                handle = slot.stream->View();
                localPort = slot.localPort;
            }
    }
    if (!handle) {
        KSLOG(3) << "Create View When The video socket haven't built!";
        return;
    }
    // Stream starts that came before the main program handled the first ask
    // for a view more than once: the stream has one.
    if (handle->GuiWindow()) {
        KSLOG(2) << "the stream of " << uuid << " already has its view";
        return;
    }
    new Groupcast(parent, uuid, handle);  // belongs to `parent`; reached through the handle
    Queue(ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
    std::string ownAddress = OwnAddress();
    std::string deviceId = ConfigSys::GetUUID();
    Queue(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(NewSequence(), ownAddress, localPort, deviceId));
}

Groupcast* ScreenGroupCmdTcpClient::GetView(std::string uuid)
{
    std::shared_ptr<GroupViewHandle> handle;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        for (ViewSlot& slot : m_slots)
            if (slot.stream && slot.uuid == uuid)
                handle = slot.stream->View();
    }
    return handle ? handle->GuiWindow() : nullptr;
}

void ScreenGroupCmdTcpClient::FullButtonClicked(bool full, std::string uuid)
{
    if (m_callback)
        Report(ScreenGroupCallback::FullScreenRequested, new ScreenStatusData{uuid, full});
}

void ScreenGroupCmdTcpClient::KeyBoardButtonClicked(std::string)
{
    Queue(ProtocolManager::AVStreamSoftKeyboardRequest(NewSequence()));
}

void ScreenGroupCmdTcpClient::CloseButtonClicked(std::string) {}

void ScreenGroupCmdTcpClient::KeyFrameWanted(std::string)
{
    Queue(ProtocolManager::DesktopKeyFrameRequest(NewSequence()));
}

void ScreenGroupCmdTcpClient::ScreenGroupTcpConnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpConnect," << key;
    bool cast = false;
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        ++m_share.viewers;
        if (m_share.stage == ShareStage::Offered)
            m_share.stage = ShareStage::Serving;
        m_share.since = Clock::now();
        cast = m_share.castRequested;
    }
    if (cast)
        Dispatcher()->StartDispatch();
}

void ScreenGroupCmdTcpClient::ScreenGroupTcpDisconnect(std::string key)
{
    KSLOG(1) << "ScreenGroupTcpDisconnect," << key;
    // Only a viewer of this receiver's share left (or was replaced by its
    // own new connection). The view of the host's broadcast and the remote
    // control belong to the command connection; the share itself ends on
    // the worker, as its stage says (CheckShareEnded).
    Dispatcher()->UnRejsterDataCallback(key);
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        if (m_share.viewers > 0 && --m_share.viewers == 0)
            m_share.since = Clock::now();
    }
    if (const auto& wake = GetWakeEvent())
        wake->Signal();
}

ScreenGroupCmdTcpClient::TakenStream ScreenGroupCmdTcpClient::TakeStreamLocked(ViewSlot& slot)
{
    TakenStream taken;
    if (slot.stream) {
        taken.uuid = std::move(slot.uuid);
        taken.stream = std::move(slot.stream);
    }
    slot.uuid.clear();
    slot.localPort = 0;
    return taken;
}

void ScreenGroupCmdTcpClient::EndTaken(TakenStream taken)
{
    if (!taken.stream)
        return;
    // The connection and the viewer's way back here go before the main
    // program hears of the end (and deletes the viewer).
    taken.stream.reset();
    ReportStreamEnded(taken.uuid);
}

void ScreenGroupCmdTcpClient::EndView(Slot slot)
{
    TakenStream taken;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        taken = TakeStreamLocked(m_slots[slot]);
    }
    EndTaken(std::move(taken));
}

void ScreenGroupCmdTcpClient::EndViews()
{
    TakenStream taken[kSlotCount];
    bool endedBefore = false;
    {
        std::lock_guard<std::mutex> lock(m_viewMutex);
        for (int i = 0; i < kSlotCount; ++i)
            taken[i] = TakeStreamLocked(m_slots[i]);
        endedBefore = m_connectionEnded;
        m_connectionEnded = true;
    }
    const bool broadcastRan = taken[kBroadcastSlot].stream != nullptr;
    for (TakenStream& stream : taken)
        EndTaken(std::move(stream));
    // The host's stream ends with the connection, also when none ran, and
    // once: a later end of this client (its destructor, run by whichever
    // thread lets it go last) may come after a new client of the same host
    // made its view, which the main program knows by the host's uuid alone.
    if (!broadcastRan && !endedBefore)
        ReportStreamEnded(GetHostUuid());
}

void ScreenGroupCmdTcpClient::CheckVideoEnded()
{
    for (ViewSlot& slot : m_slots) {
        TakenStream ended;
        sockaddr_in server{};
        sockaddr_in local{};
        bool replaced = false;
        {
            std::lock_guard<std::mutex> lock(m_viewMutex);
            if (!slot.stream || !slot.stream->Client().HasEnded())
                continue;
            server = slot.server;
            local = slot.local;
            // A newer start of the slot is being built and takes its place.
            replaced = !slot.connecting.empty();
            ended = TakeStreamLocked(slot);
        }
        const GroupStreamEnd why = ended.stream->Client().EndedAs();
        KSLOG(2) << "the stream of " << ended.uuid << " from " << ended.stream->Client().GetNetMessage()
                 << " ended: " << GroupStreamEndText(why);
        if (ComesBack(why) && !replaced && IsOpen()) {
            slot.comeback.wanted = true;
            slot.comeback.uuid = ended.uuid;
            slot.comeback.redial.SetEnds(server, &local);
        }
        EndTaken(std::move(ended));
    }
}

void ScreenGroupCmdTcpClient::DropGroupServer()
{
    // Deleting joins the server's thread, which may be inside a call-back;
    // none comes after that.
    const bool shared = m_groupServer != nullptr;
    m_groupServer.reset();
    m_groupServerPort.store(0);
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        m_share = OwnShare{};
    }
    // The share's capture and encoder stopped with the server's last viewer;
    // what they freed goes back to the system rather than staying with the
    // heap, where a host that breaks the connection and invites again, over
    // and over, left a little more each time.
    if (shared)
        ks::platform::ReturnFreeMemory();
}

void ScreenGroupCmdTcpClient::ShareOffered()
{
    std::lock_guard<std::mutex> lock(m_shareMutex);
    const auto now = Clock::now();
    // A new invitation before the host's viewer of a share it ended left:
    // the group server and that viewer stay for the new share.
    if (m_share.stage != ShareStage::Serving) {
        m_share.stage = m_share.viewers > 0 ? ShareStage::Serving : ShareStage::Offered;
        m_share.since = now;
    }
}

void ScreenGroupCmdTcpClient::ShareEndAsked()
{
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        if (m_share.stage == ShareStage::None)
            return;
        if (m_share.viewers > 0) {
            KSLOG(1) << "the host " << GetNetMessage() << " ended the share; it ends as the host's viewer leaves";
            m_share.stage = ShareStage::Ending;
            m_share.since = Clock::now();
            return;
        }
    }
    EndShare("the host ended it");
}

void ScreenGroupCmdTcpClient::CheckShareEnded()
{
    const char* why = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_shareMutex);
        const auto waited = Clock::now() - m_share.since;
        switch (m_share.stage) {
        case ShareStage::None: return;
        case ShareStage::Offered:
            if (waited >= kOfferWait)
                why = "the host's viewer never came";
            break;
        case ShareStage::Serving:
            if (m_share.viewers == 0 && waited >= kViewerReturnWait)
                why = "the host's viewer left and did not come back";
            break;
        case ShareStage::Ending:
            if (m_share.viewers == 0)
                why = "the host ended it and its viewer left";
            else if (waited >= kEndingWait)
                why = "the host ended it";
            break;
        }
    }
    if (why)
        EndShare(why);
}

void ScreenGroupCmdTcpClient::EndShare(const char* why)
{
    if (!m_groupServer)
        return;
    KSLOG(1) << "the share to " << GetNetMessage() << " ended: " << why;
    // The remote control goes first: once the port reads 0, nothing of the
    // share is left.
    UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
    DropGroupServer();
}

void ScreenGroupCmdTcpClient::CloseSocket()
{
    const bool wasOpen = IsOpen();
    TcpConnectionItem::CloseSocket();
    DifferentProtocol::DropKey(m_codecKey);
    if (!wasOpen)
        return;
    KSLOG(2) << "lost the host " << GetNetMessage();
    // The host's remote control ends first, before anything that reports
    // the loss.
    UDPClientManager::GetInstance()->RemoveClient(GetHostUuid());
    // A video connection still being built would come too late, and a lost
    // view has nobody to come back to.
    for (int i = 0; i < kSlotCount; ++i) {
        m_slots[i].connector.reset();
        ForgetComeback(static_cast<Slot>(i));
    }
    DropGroupServer();
    EndViews();
    const sockaddr address = GetClientAddr();
    sockaddr_in host{};
    std::memcpy(&host, &address, sizeof(host));
    if (m_observer)
        m_observer->ConnectionReconnect(GetIP(), ksnet::PortOf(host));
}
