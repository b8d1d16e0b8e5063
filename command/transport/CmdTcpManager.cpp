#include "command/transport/CmdTcpManager.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "common/AppState.h"
#include "command/dispatch/MessageDispatcher.h"
#include "command/transport/MessageToClient.h"
#include "command/transport/PeerLog.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"

std::atomic<CmdTcpManager*> CmdTcpManager::m_pCmdTcpManager{nullptr};
std::mutex CmdTcpManager::m_cmdTcpManagerMutex;

CmdTcpManager* CmdTcpManager::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static CmdTcpManager* const instance = [] {
        std::lock_guard<std::mutex> lock(m_cmdTcpManagerMutex);
        auto* made = new CmdTcpManager();
        m_pCmdTcpManager.store(made);
        return made;
    }();
    return instance;
}

CmdTcpManager::CmdTcpManager()
{
    using namespace std::placeholders;
    MessageToClient::GetInstance()->RegisterCallback(std::bind(&CmdTcpManager::SendTcpData, this, _1, _2, _3));
}

CmdTcpManager::~CmdTcpManager()
{
    Stop();
}

void CmdTcpManager::OpenTcpServer()
{
    KSLOG(1) << "StartTcpServer";
    const unsigned short port = StartServer(kCmdServerPorts, 4);
    AppState::GetInstance()->SetCmdServerPort(port);
    KSLOG(1) << "TcpServer port is:" << port;
}

void CmdTcpManager::StartTcpServer()
{
    (void)Start();
    KSLOG(1) << "Start tcp server";
}

void CmdTcpManager::SendTcpData(std::string uuid, char* data, int length)
{
    if (!data || length <= 0) {
        // An empty buffer in a send queue closes the connection; a builder
        // that produced nothing must not cost the sender its connection.
        KSLOG(2) << "nothing to send to " << uuid;
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
    for (auto& item : m_clients) {
        if (item->GetUuid() == uuid) {
            item->PushSendBuffer(std::make_shared<TcpDataBuffer>(data, length));
            return;
        }
    }
}

bool CmdTcpManager::HasConnection(const std::string& uuid)
{
    std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
    for (auto& item : m_clients) {
        if (item->GetUuid() == uuid)
            return true;
    }
    return false;
}

std::string CmdTcpManager::LocalAddressOf(const std::string& uuid)
{
    std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
    for (auto& item : m_clients) {
        if (item->GetUuid() == uuid)
            return item->GetLocalIP();
    }
    return std::string();
}

void CmdTcpManager::WorkingThread()
{
    KSLOG(1) << "Thread started";
    FdSet& fdSet = m_fdSet;
    // Connections that never identify themselves are looked at this often
    // also when nothing is ready.
    constexpr auto kSweepPeriod = std::chrono::milliseconds(250);
    auto lastSweep = std::chrono::steady_clock::now();
    while (m_running) {
        fdSet.Reset();
        BuildFdSet(fdSet);
        const bool busy = m_busy;
        const int ready = fdSet.SelectMilliSeconds(busy ? 0 : DURATION);
        const auto now = std::chrono::steady_clock::now();
        if (ready > 0 || busy || now - lastSweep >= kSweepPeriod) {
            lastSweep = now;
            ProcessFdSet(fdSet);
        } else if (ready < 0) {
            Sleep(DURATION);
        }
    }
    CloseSocket();
    KSLOG(1) << "Thread End And CloseSocket";
}

bool CmdTcpManager::BuildFdSet(FdSet& fdSet)
{
    std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
    if (!TcpServer::BuildFdSet(fdSet)) {
        KSLOG(1) << "BuildFdSet failed";
        return false;
    }
    m_busy = false;
    for (auto& item : m_clients) {
        if (!item->BuildFdSet(fdSet))
            KSLOG(1) << "Client : " << item->GetNetMessage() << " , " << item->GetUuid() << ", BuildFdSet failed.";
        m_busy = m_busy || item->HasBacklog();
    }
    return true;
}

bool CmdTcpManager::ProcessFdSet(FdSet& fdSet)
{
    // One cycle's work for after the lock: messages for the dispatcher and
    // uuids that a connection gave up, in the order they happened.
    struct Step {
        Message message;
        std::string leftUuid;
        bool report = false;
    };
    struct Removed {
        std::unique_ptr<CmdTcpClientItem> item;
        std::string uuid;
        bool report = true;
    };
    std::vector<Step> steps;
    std::vector<Removed> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
        if (!TcpServer::ProcessFdSet(fdSet)) {
            KSLOG(1) << "ProcessFdSet failed";
            return false;
        }
        if (fdSet.ReadyToRead(m_socket)) {
            for (int i = 1; i < kAcceptsPerCycle && AcceptOne(); ++i) {
            }
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            // What a connection's cycle writes is its own, closing line too.
            const PeerLog::Scope scope((*it)->GetPeerLog());
            (*it)->CloseIfUnidentified(now);
            const bool open = (*it)->ProcessFdSet(fdSet);
            for (auto& in : (*it)->TakeInbound()) {
                Step step;
                step.message = std::move(in.message);
                step.leftUuid = std::move(in.leftUuid);
                steps.push_back(std::move(step));
            }
            if (open) {
                ++it;
                continue;
            }
            KSLOG_PEER(1) << "Client disconected : " << (*it)->GetNetMessage() << " , "
                          << LoggedPeerText((*it)->GetUuid());
            Removed r;
            r.uuid = (*it)->GetUuid();
            r.item = std::move(*it);
            removed.push_back(std::move(r));
            it = m_clients.erase(it);
        }
        // A uuid that another open connection still carries has not left: its
        // modules must not tear the sender down. Report each uuid once.
        std::set<std::string> reported;
        auto shouldReport = [&](const std::string& uuid) {
            if (uuid.empty())
                return false;
            bool stillHeld = false;
            for (auto& item : m_clients)
                stillHeld = stillHeld || (item->IsOpen() && item->GetUuid() == uuid);
            if (stillHeld)
                KSLOG_PEER(2) << "uuid " << LoggedPeerText(uuid)
                              << " is still held by another connection; no disconnect reported";
            return !stillHeld && reported.insert(uuid).second;
        };
        for (auto& step : steps) {
            const PeerLog::Scope scope(step.message.peerLog);
            step.report = shouldReport(step.leftUuid);
        }
        // A connection that never identified itself is reported with the
        // empty uuid, as it has always been.
        for (auto& r : removed) {
            const PeerLog::Scope scope(r.item->GetPeerLog());
            r.report = r.uuid.empty() || shouldReport(r.uuid);
        }
    }

    // What the disconnect call-backs write is the leaving connection's.
    MessageDispatcher* dispatcher = MessageDispatcher::GetInstance();
    for (auto& step : steps) {
        if (!step.leftUuid.empty()) {
            const PeerLog::Scope scope(step.message.peerLog);
            if (step.report)
                dispatcher->PushDisconnectMessage(step.leftUuid);
            continue;
        }
        dispatcher->PushMessage(std::move(step.message));
    }
    for (auto& r : removed) {
        if (r.report) {
            const PeerLog::Scope scope(r.item->GetPeerLog());
            dispatcher->PushDisconnectMessage(r.uuid);
        }
        r.item.reset();
    }
    return true;
}

bool CmdTcpManager::HeldFromAnotherAddress(const CmdTcpClientItem& item, const std::string& uuid) const
{
    const std::string address = item.GetIP();
    for (const auto& other : m_clients) {
        if (other.get() != &item && other->IsOpen() && other->GetUuid() == uuid && other->GetIP() != address)
            return true;
    }
    return false;
}

void CmdTcpManager::CreateConnection(ksnet::SOCKET& socket, sockaddr& address)
{
    sockaddr_in peer;
    static_assert(sizeof(peer) == sizeof(address), "an IPv4 peer address fills a sockaddr");
    std::memcpy(&peer, &address, sizeof(peer));
    const std::string peerAddress = ksnet::AddressText(peer);
    // The accept and refusal lines are the new connection's, paced with the
    // other lines of its address: a host that connects again and again
    // writes no more than one that floods one connection.
    auto peerLog = std::make_shared<PeerLog>("the connection from " + peerAddress + ":" +
                                                 std::to_string(ksnet::PortOf(peer)),
                                             PeerLog::kConnectionLines, peerAddress);
    const PeerLog::Scope scope(peerLog);
    KSLOG_PEER(1) << "New Client Connection";
    std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
    if (static_cast<int>(m_clients.size()) >= kMaxClientCount) {
        KSLOG_PEER(2) << "refusing " << peerAddress << ":" << ksnet::PortOf(peer) << ": " << kMaxClientCount
                      << " connections are open";
        ksnet::CloseSocket(socket);
        socket = ksnet::kInvalidSocket;
        return;
    }
    int fromPeer = 0;
    for (const auto& item : m_clients)
        fromPeer += item->GetIP() == peerAddress ? 1 : 0;
    if (fromPeer >= kMaxClientsPerAddress) {
        KSLOG_PEER(2) << "refusing " << peerAddress << ":" << ksnet::PortOf(peer) << ": " << fromPeer
                      << " connections are open from this address";
        ksnet::CloseSocket(socket);
        socket = ksnet::kInvalidSocket;
        return;
    }
    auto item = std::make_unique<CmdTcpClientItem>(socket, address, std::move(peerLog));
    item->SetWakeEvent(GetWakeEvent());
    item->SetUuidRefusal(
        [this](const CmdTcpClientItem& self, const std::string& uuid) { return HeldFromAnotherAddress(self, uuid); });
    m_clients.push_back(std::move(item));
}
