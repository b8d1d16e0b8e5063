#include "projection/AVTcpManager.h"

#include <cstring>

#include "common/AppState.h"
#include "congestion_feedback/CTcpHandler.h"
#include "platform/log/Logger.h"
#include "platform/udp/DatagramSocket.h"

AVTcpManager::AVTcpManager(const std::string& uuid, bool isVideo, uint8_t version, const std::string& senderIp)
    : m_uuid(uuid), m_isVideo(isVideo), m_version(version), m_senderIp(senderIp)
{
}

AVTcpManager::~AVTcpManager()
{
    Stop();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_client.reset();
    m_feedback.reset();
    CloseSocket();
}

bool AVTcpManager::StartTcpServer(const unsigned short* ports, int count)
{
    // Several senders start at the same instant: a port another server binds
    // between our bind and our listen makes the listen fail, and the port
    // beside ours may be taken by another sender's video server. So every
    // candidate is tried on a fresh socket, and a video port counts only
    // together with its feedback listener on port + 1. When no pair is free,
    // the first video port that bound is used without acknowledgements (the
    // stream itself works without them), as it is when the listener fails
    // for another reason than its port (no adapter address).
    const std::string address = m_isVideo ? AppState::GetInstance()->GetNetworkInfo().ip : std::string();
    unsigned short fallback = 0;
    std::shared_ptr<CTcpHandler> feedback;
    m_port = 0;
    for (int i = 0; ports && i < count && m_port == 0; ++i) {
        CloseSocket();
        const unsigned short port = TcpServer::StartServer(ports[i]);
        if (port == 0)
            continue;
        if (!m_isVideo) {
            m_port = port;
            break;
        }
        std::string error;
        feedback = CTcpHandler::Create(address, static_cast<unsigned short>(port + 1), m_senderIp, &error);
        if (feedback) {
            m_port = port;
            break;
        }
        KSLOG(2) << "Screen no feedback listener on " << address << ":" << port + 1 << ": " << error;
        if (fallback == 0)
            fallback = port;
        if (error.rfind("bind", 0) != 0 && error.rfind("listen", 0) != 0)
            break;  // no adapter address (or the like): another port would not help
    }
    if (m_port == 0 && fallback != 0) {
        CloseSocket();
        m_port = TcpServer::StartServer(fallback);
    }
    KSLOG(1) << "Screen StartTcpServer,port=" << m_port;
    if (m_port == 0) {
        CloseSocket();
        return false;
    }
    if (m_isVideo) {
        m_ctcpPort = feedback ? feedback->GetCTcpPort() : 0;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_feedback = feedback;
    }
    return Start();
}

void AVTcpManager::SetDataCallback(AVDataCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_dataCallback = std::move(callback);
    if (m_client)
        m_client->SetDataCallback(m_dataCallback);
}

void AVTcpManager::SetDisconnectCallback(AVDisconnectCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_disconnectCallback = std::move(callback);
}

unsigned short AVTcpManager::GetPort() const
{
    return m_port;
}

unsigned short AVTcpManager::GetCTcpPort() const
{
    return m_ctcpPort;
}

void AVTcpManager::WorkingThread()
{
    KSLOG(1) << "Screen Thread started";
    FdSet fdSet;
    while (m_running.load()) {
        fdSet.Reset();
        if (!BuildFdSet(fdSet)) {
            Sleep(DURATION);
            continue;
        }
        const int ready = fdSet.SelectMilliSeconds(DURATION);
        if (ready < 0) {
            // Only after a failed wait: a wait that timed out has waited
            // already, and sleeping on top would delay a frame that arrives
            // just after it.
            Sleep(DURATION);
        } else if (ready > 0) {
            ProcessFdSet(fdSet);
        }
    }
    CloseSocket();
    KSLOG(1) << "Thread End And CloseSocket";
}

bool AVTcpManager::BuildFdSet(FdSet& fdSet)
{
    if (!TcpServer::BuildFdSet(fdSet)) {
        KSLOG(3) << "BuildFdSet failed";
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_client && !m_client->BuildFdSet(fdSet))
        KSLOG(2) << "Client disconect " << m_uuid;
    return true;
}

bool AVTcpManager::ProcessFdSet(FdSet& fdSet)
{
    if (!TcpServer::ProcessFdSet(fdSet)) {
        KSLOG(3) << "Screen ProcessFdSet failed";
        return false;
    }
    AVDisconnectCallback notify;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_client && !m_client->ProcessFdSet(fdSet)) {
            KSLOG(2) << "Screen [" << m_client->GetIP() << "],Client disconected.";
            notify = m_disconnectCallback;
            m_client.reset();
        }
    }
    if (notify)
        notify();
    return true;
}

void AVTcpManager::CreateConnection(ksnet::SOCKET& socket, sockaddr& address)
{
    sockaddr_in peer;
    std::memcpy(&peer, &address, sizeof(peer));
    const ksudp::Endpoint sender = ksudp::MakeEndpoint(m_senderIp, 1);
    if (!sender.valid || peer.sin_family != AF_INET || peer.sin_addr.s_addr != sender.address) {
        // Only the sender whose projection this is may feed it; anyone else
        // would replace its stream.
        KSLOG(2) << "Screen refused stream connection from " << ksnet::AddressText(peer) << ", expected " << m_senderIp
                 << ", Uuid : " << m_uuid;
        ksnet::CloseSocket(socket);
        socket = ksnet::kInvalidSocket;
        return;
    }
    KSLOG(1) << "Screen new Client Connection Uuid : " << m_uuid;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto client = std::make_shared<AVTcpClientItem>(socket, address, m_uuid, m_isVideo, m_version);
    client->SetWakeEvent(GetWakeEvent());
    if (m_feedback)
        client->SetFeedbackListener(m_feedback);
    if (m_dataCallback)
        client->SetDataCallback(m_dataCallback);
    m_client = std::move(client);  // the previous connection is closed and freed here
    KSLOG(1) << "GetDeviceNet:" << m_client->GetIP();
}
