#include "command/transport/CmdTcpManager.h"

#include <cstring>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "common/AppState.h"
#include "command/dispatch/MessageDispatcher.h"
#include "command/transport/MessageToClient.h"
#include "platform/log/Logger.h"

std::atomic<CmdTcpManager*> CmdTcpManager::m_pCmdTcpManager{nullptr};
std::mutex CmdTcpManager::m_cmdTcpManagerMutex;

CmdTcpManager* CmdTcpManager::GetInstance()
{
    CmdTcpManager* instance = m_pCmdTcpManager.load(std::memory_order_acquire);
    if (instance)
        return instance;
    std::lock_guard<std::mutex> lock(m_cmdTcpManagerMutex);
    instance = m_pCmdTcpManager.load(std::memory_order_relaxed);
    if (!instance) {
        instance = new CmdTcpManager();
        m_pCmdTcpManager.store(instance, std::memory_order_release);
    }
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

void CmdTcpManager::WorkingThread()
{
    KSLOG(1) << "Thread started";
    FdSet& fdSet = m_fdSet;
    while (m_running) {
        fdSet.Reset();
        BuildFdSet(fdSet);
        const int ready = fdSet.SelectMilliSeconds(DURATION);
        if (ready > 0)
            ProcessFdSet(fdSet);
        else if (ready < 0)
            Sleep(DURATION);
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
    for (auto& item : m_clients) {
        if (!item->BuildFdSet(fdSet))
            KSLOG(1) << "Client : " << item->GetNetMessage() << " , " << item->GetUuid() << ", BuildFdSet failed.";
    }
    return true;
}

bool CmdTcpManager::ProcessFdSet(FdSet& fdSet)
{
    struct Removed {
        std::unique_ptr<CmdTcpClientItem> item;
        std::string uuid;
        bool report = true;
    };
    std::vector<Message> decoded;
    std::vector<Removed> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
        if (!TcpServer::ProcessFdSet(fdSet)) {
            KSLOG(1) << "ProcessFdSet failed";
            return false;
        }
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            const bool open = (*it)->ProcessFdSet(fdSet);
            for (auto& message : (*it)->TakeDecoded())
                decoded.push_back(std::move(message));
            if (open) {
                ++it;
                continue;
            }
            KSLOG(1) << "Client disconected : " << (*it)->GetNetMessage() << " , " << (*it)->GetUuid();
            Removed r;
            r.uuid = (*it)->GetUuid();
            r.item = std::move(*it);
            removed.push_back(std::move(r));
            it = m_clients.erase(it);
        }
        // A uuid that another open connection still carries has not left: its
        // modules must not tear the sender down. Report each uuid once.
        std::set<std::string> reported;
        for (auto& r : removed) {
            if (r.uuid.empty())
                continue;
            bool stillHeld = false;
            for (auto& item : m_clients)
                stillHeld = stillHeld || item->GetUuid() == r.uuid;
            if (stillHeld)
                KSLOG(2) << "uuid " << r.uuid << " is still held by another connection; no disconnect reported";
            r.report = !stillHeld && reported.insert(r.uuid).second;
        }
    }

    MessageDispatcher* dispatcher = MessageDispatcher::GetInstance();
    for (auto& m : decoded)
        dispatcher->PushMessage(std::move(m.clientIp), std::move(m.clientUuid), m.cmdType, m.cmdNum,
                                std::move(m.message));
    for (auto& r : removed) {
        if (r.report)
            dispatcher->PushDisconnectMessage(r.uuid);
        r.item.reset();
    }
    return true;
}

void CmdTcpManager::CreateConnection(ksnet::SOCKET& socket, sockaddr& address)
{
    KSLOG(1) << "New Client Connection";
    std::lock_guard<std::recursive_mutex> lock(m_clientMutex);
    if (static_cast<int>(m_clients.size()) >= kMaxClientCount) {
        sockaddr_in peer;
        static_assert(sizeof(peer) == sizeof(address), "an IPv4 peer address fills a sockaddr");
        std::memcpy(&peer, &address, sizeof(peer));
        KSLOG(2) << "refusing " << ksnet::AddressText(peer) << ":" << ksnet::PortOf(peer) << ": " << kMaxClientCount
                 << " connections are open";
        ksnet::CloseSocket(socket);
        socket = ksnet::kInvalidSocket;
        return;
    }
    auto item = std::make_unique<CmdTcpClientItem>(socket, address);
    item->SetWakeEvent(GetWakeEvent());
    m_clients.push_back(std::move(item));
}
