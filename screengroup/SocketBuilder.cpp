/*
 * Tries a list of peers one after another with non-blocking connects on a worker thread.
 * WorkingThread walks the list, Attempt opens and connects one socket and sorts its end into
 * connected, try the next or give up, and Report hands the outcome over. m_socket carries the
 * socket between these steps, so each failed attempt is closed before the next one opens its own.
 * The worker reads the peers, budget, chosen address and observer without a lock, so they must be
 * set before Start; only the local address text has a mutex. A stop clears m_running and then
 * signals m_wake, and both loops check that flag.
 */
#include "screengroup/SocketBuilder.h"

#include <cstring>

#include "platform/log/Logger.h"
#include "platform/netinfo/Netprobe.h"

namespace {

// Copied byte by byte, as reading a sockaddr through a sockaddr_in pointer would break the
// aliasing rules. The address family is not checked here.
sockaddr_in ToInet(const sockaddr& address)
{
    sockaddr_in v4;
    static_assert(sizeof(v4) == sizeof(address), "an IPv4 address fills a sockaddr");
    std::memcpy(&v4, &address, sizeof(v4));
    return v4;
}

// The addresses of the adapters that are up, in adapter order.
std::vector<std::string> GetAllAdapterAttachableIPv4Addresses()
{
    bool ok = false;
    ks::platform::Netprobe probe;
    const auto adapters = probe.GetNetworkInfos(&ok);
    std::vector<std::string> addresses;
    if (!ok) {
        KSLOG(3) << "Failed to get adapter addresses.";
        return addresses;
    }
    for (const auto& adapter : adapters) {
        if (adapter.connected && !adapter.ip.empty())
            addresses.push_back(adapter.ip);
    }
    return addresses;
}

// Port 0 leaves the choice of the local port to the system; only the address is fixed.
bool BindLocal(ksnet::SOCKET s, const std::string& ip)
{
    sockaddr_in local{};
    if (!ksnet::MakeAddress(ip, 0, &local)) {
        KSLOG(3) << "conver IPString to sockaddr_in failed IPString=" << ip;
        return false;
    }
    if (!ksnet::Bind(s, local)) {
        KSLOG(3) << "Bind Failed error code=" << ksnet::LastError();
        return false;
    }
    return true;
}

}  // namespace

SocketBuilder::SocketBuilder() = default;

// The flag is cleared before the signal, so a worker woken by it finds the stop already set. Stop
// comes while the members still exist, since the worker uses m_wake, m_socket and the peer list
// until it returns.
SocketBuilder::~SocketBuilder()
{
    KSLOG(2) << "SocketBuilder stop to build caz destruct";
    m_running.exchange(false);
    m_wake.Signal();
    Thread::Stop();
}

void SocketBuilder::SetPeerAddr(const sockaddr& addr, bool flag)
{
    // Adds to the list, whereas SetPeerAddrList replaces whatever was gathered before.
    m_flag = flag;
    m_peers.push_back(addr);
}

void SocketBuilder::SetPeerAddrList(const std::list<sockaddr>& list) { m_peers = list; }
void SocketBuilder::OrderClientAddr(std::string ip) { m_chosenIp = std::move(ip); }
void SocketBuilder::RegisterObserver(ISocketBuilder* observer) { m_observer = observer; }
void SocketBuilder::PutDataToCallBack(void* data) { m_userData = data; }

bool SocketBuilder::Start(int seconds)
{
    // Zero or a negative value keeps the budget as it stands, 6 seconds by default.
    if (seconds > 0)
        m_budget = seconds;
    return Thread::Start();
}

void SocketBuilder::ShutDownConnnection()
{
    m_running.exchange(false);
    m_wake.Signal();
}

std::string SocketBuilder::IP()
{
    std::lock_guard<std::mutex> lock(m_ipMutex);
    return m_localIp;
}

// Runs before the report, so an observer can already ask IP() inside SocketBuilt. If the address
// can't be read, the earlier text stays.
void SocketBuilder::SaveConnectionIp(ksnet::SOCKET sock)
{
    sockaddr_in local{};
    if (!ksnet::GetLocalAddress(sock, &local))
        return;
    std::lock_guard<std::mutex> lock(m_ipMutex);
    m_localIp = ksnet::AddressText(local);
}

int SocketBuilder::PickSameLanAddress(const std::vector<std::string>& locals, const std::string& peer)
{
    int best = -1;
    std::size_t bestShared = 0;
    for (std::size_t i = 0; i < locals.size(); ++i) {
        std::size_t shared = 0;
        while (shared < locals[i].size() && shared < peer.size() && locals[i][shared] == peer[shared])
            ++shared;
        if (shared > bestShared) {
            bestShared = shared;
            best = static_cast<int>(i);
        }
    }
    return best;
}

void SocketBuilder::BindToSameLAN(const sockaddr& peer)
{
    const auto locals = GetAllAdapterAttachableIPv4Addresses();
    if (locals.size() < 2) {
        KSLOG(3) << "Only one Adapter can be chosen";
        return;
    }
    if (peer.sa_family != AF_INET)
        return;
    const sockaddr_in v4 = ToInet(peer);
    const std::string peerText = ksnet::AddressText(v4);
    KSLOG(3) << "Peer Ipv4Address is" << peerText;
    KSLOG(3) << "Peer port is" << ksnet::PortOf(v4);
    for (const auto& local : locals)
        KSLOG(1) << "Currently available Ipv4Address == " << local;
    const int chosen = PickSameLanAddress(locals, peerText);
    if (chosen < 0) {
        KSLOG(3) << "There is no net adapter to select";
        return;
    }
    KSLOG(1) << "Chosen ip=====" << locals[static_cast<std::size_t>(chosen)];
    (void)BindLocal(m_socket, locals[static_cast<std::size_t>(chosen)]);
}

// Leaves its socket in m_socket whatever the outcome; the caller closes it unless the outcome is
// Connected.
SocketBuilder::Outcome SocketBuilder::Attempt(const sockaddr_in& peer)
{
    m_socket = ksnet::OpenTcpSocket();
    if (m_socket == ksnet::kInvalidSocket) {
        KSLOG(1) << "socket() error:" << ksnet::LastError();
        return Outcome::Fatal;
    }
    // Non-blocking must be set before the connect: the wait then happens in Poll, which a stop can
    // interrupt.
    if (!ksnet::SetNoDelay(m_socket) || !ksnet::SetNonBlocking(m_socket)) {
        KSLOG(1) << "setsockopt() error" << ksnet::LastError();
        return Outcome::Fatal;
    }
    // A failed bind is only logged, and the connect goes on with a local address picked by the
    // system.
    if (!m_chosenIp.empty()) {
        KSLOG(1) << "Chosen ip=====" << m_chosenIp;
        (void)BindLocal(m_socket, m_chosenIp);
    }
    const ksnet::IoResult r = ksnet::Connect(m_socket, peer);
    if (r.status == ksnet::IoStatus::Done) {
        KSLOG(1) << "connect succeed";
        SaveConnectionIp(m_socket);
        return Outcome::Connected;
    }
    if (r.status != ksnet::IoStatus::WouldBlock) {
        KSLOG(1) << "connect to " << ksnet::AddressText(peer) << ":" << ksnet::PortOf(peer)
                 << " failed: " << ksnet::ErrorText(r.error);
        return Outcome::NextAddress;
    }
    // Only a wait that settles nothing is charged, and always in full: a budget of 6 allows two
    // such waits, 7 allows three (7, 4, 1). A refusal that arrives early costs nothing and leaves
    // the rest to later addresses.
    while (m_budget > 0 && m_running.load()) {
        ksnet::PollEntry entries[2];
        entries[0].socket = m_socket;
        entries[0].wanted = ksnet::kPollWrite;
        entries[1].socket = m_wake.Handle();
        entries[1].wanted = ksnet::kPollRead;
        // Without a valid wake event only the socket is polled, and a stop is noticed when the
        // wait ends, up to 3 seconds later.
        const int n = ksnet::Poll(entries, m_wake.Valid() ? 2 : 1, kWaitSeconds * 1000000LL);
        // Checked before the poll result, so a stop wins over a connection that completed in the
        // same wait.
        if (!m_running.load())
            return Outcome::NextAddress;
        if (n < 0) {
            KSLOG(1) << "select time out" << ksnet::LastError();
        } else if (n == 0) {
            KSLOG(1) << "select time out server ip=" << ksnet::AddressText(peer) << "port=" << ksnet::PortOf(peer);
        } else if (entries[0].ready & ksnet::kPollWrite) {
            const int error = ksnet::ConnectError(m_socket);
            if (error == 0) {
                KSLOG(1) << "connect succeed";
                SaveConnectionIp(m_socket);
                return Outcome::Connected;
            }
            KSLOG(1) << "connect to " << ksnet::AddressText(peer) << ":" << ksnet::PortOf(peer)
                     << " failed: " << (error < 0 ? std::string("unknown error") : ksnet::ErrorText(error));
            return Outcome::NextAddress;
        }
        m_budget -= kWaitSeconds;
    }
    return Outcome::NextAddress;
}

void SocketBuilder::Report(bool ok, const sockaddr_in* peer)
{
    sockaddr address;
    std::memset(&address, 0, sizeof(address));
    if (ok && peer)
        std::memcpy(&address, peer, sizeof(address));
    const ksnet::SOCKET sock = m_socket;
    // Cleared before the call, as the socket belongs to the observer from then on. On failure
    // WorkingThread has already closed it.
    m_socket = ksnet::kInvalidSocket;
    if (m_observer) {
        // An exception from the observer ends here, so WorkingThread still gets to clear m_alive.
        try {
            m_observer->SocketBuilt(ok, ok ? sock : ksnet::kInvalidSocket, address, m_userData);
        } catch (const std::exception& e) {
            KSLOG(3) << "SocketBuilt threw: " << e.what();
        } catch (...) {
            KSLOG(3) << "SocketBuilt threw";
        }
    } else if (ok) {
        // Nobody takes it: not left open.
        ksnet::CloseSocket(sock);
    }
    KSLOG(1) << "Exit thread";
}

void SocketBuilder::WorkingThread()
{
    KSLOG(1) << "Thread started";
    m_alive.exchange(true);
    m_socket = ksnet::kInvalidSocket;
    bool connected = false;
    sockaddr_in reached{};
    auto cursor = m_peers.begin();
    if (cursor == m_peers.end())
        KSLOG(1) << "PeerAddrList empty";
    while (!connected && cursor != m_peers.end() && m_running.load()) {
        reached = ToInet(*cursor);
        const Outcome outcome = Attempt(reached);
        if (outcome == Outcome::Connected) {
            connected = true;
            break;
        }
        if (m_socket != ksnet::kInvalidSocket) {
            ksnet::CloseSocket(m_socket);
            m_socket = ksnet::kInvalidSocket;
        }
        // A socket that can't be opened or configured is a local failure that the next address
        // wouldn't cure, so the rest of the list is skipped. It is still reported as a failure,
        // like an empty list.
        if (outcome == Outcome::Fatal)
            break;
        if (++cursor == m_peers.end())
            KSLOG(1) << "PeerAddrList empty";
    }
    if (!m_running.load()) {
        // Stopped: whatever completed meanwhile is nobody's; no report.
        if (m_socket != ksnet::kInvalidSocket) {
            if (connected)
                KSLOG(2) << "connection to " << ksnet::AddressText(reached) << " completed after the stop; closed";
            ksnet::CloseSocket(m_socket);
            m_socket = ksnet::kInvalidSocket;
        }
    } else {
        Report(connected, connected ? &reached : nullptr);
    }
    // Cleared last, so IsAlive is still true while SocketBuilt runs.
    m_alive.exchange(false);
}
