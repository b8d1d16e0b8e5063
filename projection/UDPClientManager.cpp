/*
 * Keeps one UDP client per sender uuid and sends datagrams through it. AddClient builds a client,
 * whose constructor resolves the peer and binds the beat port; GetBeatPort and SendData then look
 * it up by uuid. An unknown uuid gives 0 instead of an error.
 */
#include "projection/UDPClientManager.h"

#include <new>

#include "platform/log/Logger.h"

UDPClientItem::UDPClientItem(const std::string& ip, int port) : m_peer(ksudp::MakeEndpoint(ip, port))
{
    // Failures here are only logged: the client still exists and is still stored in the map.
    if (!m_sendSocket.Valid())
        KSLOG(3) << "UDPClient socket create error";
    if (!m_peer.valid)
        KSLOG(3) << "UDPClient bad peer address: " << ip << ":" << port;
    m_beatPort = CreateRecvBeatUdpServer(kBeatPortFirst, kBeatPortCount);
}

UDPClientItem::~UDPClientItem() { Close(); }

uint16_t UDPClientItem::CreateRecvBeatUdpServer(uint16_t first, int count)
{
    // The second condition stops the cast below from wrapping to low port numbers: first = 65530
    // with count = 50 tries only 65530 to 65535.
    for (int i = 0; i < count && int(first) + i <= 65535; ++i) {
        const uint16_t port = static_cast<uint16_t>(first + i);
        if (m_beatSocket.BindAny(port)) {
            KSLOG(1) << "BeatUdpServer bind success";
            return port;
        }
    }
    KSLOG(3) << "BeatUdpServer bind failed on " << first << " to " << int(first) + count - 1;
    m_beatSocket.Close();
    return 0;
}

int UDPClientItem::Send(const char* bytes, int length)
{
    if (!bytes || length <= 0)
        return 0;
    return m_sendSocket.SendTo(m_peer, bytes, size_t(length));
}

// Forgets the peer and the beat port as well, so GetBeatPort reports 0 afterwards.
void UDPClientItem::Close()
{
    m_peer = ksudp::Endpoint();
    m_beatPort = 0;
    m_sendSocket.Close();
    m_beatSocket.Close();
}

UDPClientManager* UDPClientManager::GetInstance()
{
    // Made on first use (C++ runs this initialisation once, every other
    // first caller waits for it) and never destroyed: threads of its own may
    // still use it while the process ends.
    static UDPClientManager* const instance = new UDPClientManager();
    return instance;
}

void UDPClientManager::AddClient(const std::string& uuid, const std::string& ip, int port)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated uuid keeps its sockets and beat port, and the new ip and port are ignored;
    // RemoveClient must come first to change them.
    if (m_clients.count(uuid))
        return;
    auto client = std::unique_ptr<UDPClientItem>(new (std::nothrow) UDPClientItem(ip, port));
    if (client)
        m_clients.emplace(uuid, std::move(client));
}

void UDPClientManager::RemoveClient(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing destroys the client, whose destructor closes both sockets while the lock is still
    // held.
    m_clients.erase(uuid);
}

int UDPClientManager::GetBeatPort(const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_clients.find(uuid);
    return it == m_clients.end() ? 0 : it->second->GetBeatPort();
}

int UDPClientManager::SendData(const std::string& uuid, const char* bytes, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_clients.find(uuid);
    return it == m_clients.end() ? 0 : it->second->Send(bytes, length);
}
