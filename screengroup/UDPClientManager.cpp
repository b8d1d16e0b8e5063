/*
 * Keeps one UDP item per uuid and uses it to send datagrams, to learn a peer from beats and to
 * turn received mouse commands into pointer input. Each manager call looks its item up under the
 * map lock and works on it once that lock is released. On the host, WaitPeerBeat runs ReceiveBeats
 * and passes the source to SetPeerAddr, so that SendData then goes there. On the member, the
 * receive loop takes datagrams through WaitReadable to DealRemoteControlData, which picks the
 * steps that Inject plays. Both waits watch the same stop flag and wake event, which Close sets
 * before it touches the sockets.
 */
#include "screengroup/UDPClientManager.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/RemoteControlMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "common/AppState.h"
#include "platform/log/Logger.h"
#include "platform/pointer/PointerInjector.h"

namespace {

constexpr int kRemoteControl = static_cast<int>(CmdType::RemoteControl);
using Num = SDK_Control::CmdNum;
constexpr double kCoordinateSpan = 65535.0;

enum class Step { Move, LeftDown, LeftUp, RightDown, RightUp, Pause, Wheel };

// What each mouse command does on the desktop. Button steps act where the
// pointer is; only a move (and a left click, which moves first) places it.
const std::map<int, std::vector<Step>> kInjection = {
    {Num::LeftButtonPress, {Step::LeftDown}},
    {Num::LeftButtonRelease, {Step::LeftUp}},
    {Num::RightButtonPress, {Step::RightDown}},
    {Num::RightButtonRelease, {Step::RightUp}},
    {Num::MouseMove, {Step::Move}},
    {Num::LeftClick, {Step::Move, Step::LeftDown, Step::LeftUp}},
    {Num::RightClick, {Step::RightDown, Step::RightUp}},
    {Num::LeftDoubleClick, {Step::LeftDown, Step::LeftUp, Step::Pause, Step::LeftDown, Step::LeftUp}},
    {Num::Wheel, {Step::Wheel}},
};
constexpr int kDoubleClickPauseMs = 10;

// A coordinate of 0..65535 across `extent` pixels, truncated toward zero;
// false for one that is not a number. Out-of-range values are clamped first.
bool ToPixel(double units, int extent, int* pixel)
{
    // Tested before the clamp, because a NaN passes both comparisons there and its cast to int
    // would be undefined.
    if (!std::isfinite(units))
        return false;
    const double clamped = units < 0 ? 0 : (units > kCoordinateSpan ? kCoordinateSpan : units);
    *pixel = static_cast<int>(clamped / kCoordinateSpan * extent);
    return true;
}

void Inject(ks::platform::PointerInjector& pointer, const std::vector<Step>& steps, int x, int y)
{
    using ks::platform::PointerButton;
    for (Step step : steps) {
        switch (step) {
        case Step::Move: pointer.MoveTo(x, y); break;
        case Step::LeftDown: pointer.Button(PointerButton::Left, true); break;
        case Step::LeftUp: pointer.Button(PointerButton::Left, false); break;
        case Step::RightDown: pointer.Button(PointerButton::Right, true); break;
        case Step::RightUp: pointer.Button(PointerButton::Right, false); break;
        case Step::Pause:
            // Synced before the sleep, so that the pause falls between the two clicks and not
            // after both were queued.
            pointer.Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(kDoubleClickPauseMs));
            break;
        case Step::Wheel: pointer.Wheel(y); break;
        }
    }
    pointer.Sync();
}

// Waits for `socket` or the wake event; true when the socket is readable.
bool WaitReadable(int socket, const ksnet::WakeEvent& wake, long long timeoutMicros)
{
    ksnet::PollEntry entries[2];
    entries[0].socket = socket;
    entries[0].wanted = ksnet::kPollRead;
    entries[1].socket = wake.Handle();
    entries[1].wanted = ksnet::kPollRead;
    // Without a valid wake handle only the socket is polled; a stop is then noticed when the
    // timeout ends or a datagram arrives.
    const int n = ksnet::Poll(entries, wake.Valid() ? 2 : 1, timeoutMicros);
    // The wake event wins over waiting data, so an item being closed does not take up one more
    // datagram.
    return n > 0 && (entries[0].ready & ksnet::kPollRead) && !(entries[1].ready & ksnet::kPollRead);
}

// Thread-local pointer injector of the receive loop: Xlib connections are
// used by one thread.
thread_local std::unique_ptr<ks::platform::PointerInjector> t_pointer;

}  // namespace

UDPClientItem::UDPClientItem(std::string ip, int port)
{
    if (!m_sendSocket.Valid())
        KSLOG(1) << "UDPClient socket WSAStartup error";
    // An empty or unusable ip leaves m_peer as default-constructed, until WaitPeerBeat or a later
    // SetPeerAddr fills it.
    SetPeerAddr(ip, port);
    // The range is 49400 to 49449; a stored 49450 means that no port could be bound, and
    // GetBeatPort hands that number on.
    m_beatPort.store(CreateRecvBeatUdpServer(kFirstBeatPort, kBeatPortCount));
}

UDPClientItem::~UDPClientItem()
{
    Close();
}

int UDPClientItem::CreateRecvBeatUdpServer(int firstPort, int count)
{
    std::lock_guard<std::mutex> lock(m_socketMutex);
    if (!m_beatSocket.Valid()) {
        KSLOG(1) << "UDPClient socket WSAStartup error";
        return firstPort + count;
    }
    for (int i = 0; i < count; ++i) {
        // The range is checked before the cast, since 65536 as a uint16_t would wrap to 0, which
        // asks the system for an arbitrary port.
        if (firstPort + i > 0 && firstPort + i <= 65535 && m_beatSocket.BindAny(static_cast<uint16_t>(firstPort + i))) {
            KSLOG(2) << "BeatUdpServer bind success";
            return firstPort + i;
        }
    }
    return firstPort + count;
}

void UDPClientItem::SetPeerAddr(std::string ip, int port)
{
    if (ip.empty())
        return;
    const ksudp::Endpoint peer = ksudp::MakeEndpoint(ip, port);
    if (!peer.valid) {
        KSLOG(2) << "peer " << ip << ":" << port << " is not an IPv4 address and port; kept the old one";
        return;
    }
    std::lock_guard<std::mutex> lock(m_peerMutex);
    m_peer = peer;
}

ksudp::Endpoint UDPClientItem::Peer()
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    return m_peer;
}

int UDPClientItem::SendData(const char* data, int len)
{
    if (!data || len < 0)
        return -1;
    // The peer is copied under its own lock, which is released before the socket lock is taken, so
    // the two are never held together here.
    const ksudp::Endpoint peer = Peer();
    std::lock_guard<std::mutex> lock(m_socketMutex);
    return m_sendSocket.SendTo(peer, data, static_cast<size_t>(len));
}

sockaddr UDPClientItem::GetBeatSource()
{
    std::lock_guard<std::mutex> lock(m_peerMutex);
    sockaddr out;
    // Copied bytewise, since the two address types may not be read through each other's pointers;
    // WaitPeerBeat copies it back the same way.
    std::memcpy(&out, &m_beatSource, sizeof(out));
    return out;
}

// Runs on the caller's thread for at most 5 x 3 s. A silent first try ends it after 3 s; a later
// silent try only goes uncounted, so beats in tries 1 and 3 alone still give true.
bool UDPClientItem::ReceiveBeats(const std::string& from)
{
    uint32_t expected = 0;
    if (!ksnet::ParseAddressText(from, &expected)) {
        KSLOG(2) << "beats refused: the member's address \"" << from << "\" is not IPv4";
        return false;
    }
    int beatSocket = -1;
    {
        std::lock_guard<std::mutex> socketLock(m_socketMutex);
        std::lock_guard<std::mutex> waitLock(m_waitMutex);
        // The stop flag is checked and the wait counted under one hold of m_waitMutex. Close sets
        // the flag before it takes that mutex, so it either sees this wait counted or this check
        // sees the flag.
        if (m_closed || m_stopFlag.load() != 0)
            return false;
        beatSocket = m_beatSocket.Handle();
        ++m_beatWaits;
    }
    KSLOG(1) << "waiting for beats from " << from << " on port " << m_beatPort.load();
    std::vector<char> buffer(kReceiveBytes);
    int beats = 0;
    for (int attempt = 0; attempt < kBeatTries && m_stopFlag.load() == 0; ++attempt) {
        // One deadline for the whole try: failed reads and strangers' datagrams use up the 3 s and
        // do not restart them.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBeatWaitMs);
        bool got = false;
        while (!got && m_stopFlag.load() == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !WaitReadable(beatSocket, m_wake, left.count()))
                break;
            ksudp::Endpoint source;
            // Read through the descriptor taken above: Close cannot close it
            // before this wait has ended.
            const int n = m_beatSocket.ReceiveFrom(buffer.data(), buffer.size(), &source);
            if (n < 0)
                continue;
            if (source.address != expected) {
                KSLOG(2) << "beat from a stranger dropped";
                continue;
            }
            got = true;
            // Written under the peer lock because GetBeatSource may read it from another thread;
            // each accepted beat overwrites the one before.
            std::lock_guard<std::mutex> lock(m_peerMutex);
            m_beatSource = sockaddr_in{};
            m_beatSource.sin_family = AF_INET;
            m_beatSource.sin_addr.s_addr = source.address;
            m_beatSource.sin_port = source.port;
        }
        if (got)
            ++beats;
        else if (attempt == 0)
            break;
    }
    KSLOG(1) << "beats from " << from << ": " << beats;
    {
        std::lock_guard<std::mutex> waitLock(m_waitMutex);
        --m_beatWaits;
    }
    // Close may go on to close the sockets from here, so nothing below may use them. The caller's
    // shared_ptr keeps the item itself alive.
    m_waitsDone.notify_all();
    return beats > 0;
}

void UDPClientItem::StartProcessCycle()
{
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // The pointer stays set after the loop has ended, so a second call does nothing. Testing the
    // flag under m_threadMutex keeps a thread from starting after Close has done its join.
    if (m_receiveThread || m_stopFlag.load() != 0)
        return;
    try {
        m_receiveThread = std::make_unique<std::thread>([this] {
            // An exception that left the thread's function would end the whole process, so it is
            // caught and logged here.
            try {
                SGProcessCycle();
            } catch (const std::exception& e) {
                KSLOG(3) << "receive loop ended: " << e.what();
            } catch (...) {
                KSLOG(3) << "receive loop ended";
            }
        });
    } catch (const std::exception& e) {
        KSLOG(3) << "receive loop not started: " << e.what();
    }
}

void UDPClientItem::SGProcessCycle()
{
    int socket = -1;
    {
        std::lock_guard<std::mutex> lock(m_socketMutex);
        if (m_closed)
            return;
        // The handle is taken once under the lock and then used without it, which holds because
        // Close joins this thread before it closes the socket.
        socket = m_sendSocket.Handle();
    }
    KSLOG(2) << "Start ProcessCycle";
    std::vector<char> buffer(kReceiveBytes);
    while (m_stopFlag.load() == 0) {
        // False after 3 s of silence or on the wake event; either way the loop condition looks at
        // the stop flag again.
        if (!WaitReadable(socket, m_wake, kBeatWaitMs * 1000LL)) {
            continue;
        }
        ksudp::Endpoint source;
        const int n = m_sendSocket.ReceiveFrom(buffer.data(), buffer.size(), &source);
        if (n < 0) {
            KSLOG(3) << "Failed to receive data,Error Code=" << ksnet::LastError();
            continue;
        }
        // Read anew for each datagram, as SetPeerAddr may change it meanwhile. Only the address is
        // compared, not the port, and without a valid peer the datagram is dropped.
        const ksudp::Endpoint peer = Peer();
        if (peer.valid && source.address == peer.address)
            DealRemoteControlData(buffer.data(), n);
    }
    // Released on the thread that created it, before that thread ends.
    t_pointer.reset();
    KSLOG(2) << "End ProcessCycle";
}

void UDPClientItem::DealRemoteControlData(const char* data, int len)
{
    if (!data || len <= 0)
        return;
    auto buffer = std::make_shared<DataBuffer>(data, len);
    const auto messages = DifferentProtocol::Deserialize(AppState::GetInstance()->GetUuid(), buffer, false);
    for (const auto& message : messages) {
        // An unexpected message ends the whole datagram: those before it were already injected,
        // those after it are skipped.
        if (!message || message->cmdType != kRemoteControl)
            return;
        auto coordinate = std::dynamic_pointer_cast<SDK_Control::CoordinateMessage>(message);
        if (!coordinate)
            return;
        // Created at the first mouse command. An injector that failed to open is kept, so opening
        // is neither retried nor logged again for each command.
        if (!t_pointer) {
            t_pointer = std::make_unique<ks::platform::PointerInjector>();
            if (!t_pointer->Open())
                KSLOG(3) << "No pointer input possible: " << t_pointer->why();
        }
        int width = 0, height = 0;
        if (!t_pointer->ScreenSize(&width, &height))
            return;
        int x = 0, y = 0;
        // Applies to button and wheel commands too, though button steps do not use the position.
        if (!ToPixel(coordinate->x, width, &x) || !ToPixel(coordinate->y, height, &y)) {
            KSLOG(2) << "mouse command " << static_cast<int>(message->cmdNum) << " without finite coordinates ignored";
            return;
        }
        if (!coordinate->enable)
            return;
        auto steps = kInjection.find(message->cmdNum);
        // A command number without an entry is passed over and the next message is still handled,
        // unlike the checks above.
        if (steps != kInjection.end())
            Inject(*t_pointer, steps->second, x, y);
    }
}

// The order matters: flag, wake, join, end of the beat waits, then the sockets. A second call, as
// from the destructor after RemoveClient, finds no thread and no waits.
void UDPClientItem::Close()
{
    // Set before the signal, so that a thread the event wakes already finds the flag and leaves
    // its loop.
    m_stopFlag.store(2);
    m_wake.Signal();
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        if (m_receiveThread) {
            if (m_receiveThread->joinable())
                m_receiveThread->join();
            m_receiveThread.reset();
        }
    }
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        m_waitsDone.wait(lock, [this] { return m_beatWaits == 0; });
    }
    {
        std::lock_guard<std::mutex> lock(m_peerMutex);
        m_peer = ksudp::Endpoint{};
    }
    m_beatPort.store(0);
    std::lock_guard<std::mutex> lock(m_socketMutex);
    // Set under the socket lock, where ReceiveBeats and SGProcessCycle test it before they take a
    // handle.
    m_closed = true;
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

std::shared_ptr<UDPClientItem> UDPClientManager::Find(const std::string& uuid)
{
    // The lock covers only the lookup; the returned shared_ptr keeps the item alive even if
    // RemoveClient erases it right after.
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_clients.find(uuid);
    return it == m_clients.end() ? nullptr : it->second;
}

void UDPClientManager::AddClient(std::string uuid, std::string ip, int port)
{
    // Built before the lock is taken, because the constructor may try up to 50 ports and other
    // callers would wait for that.
    auto item = std::make_shared<UDPClientItem>(ip, port);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clients.emplace(uuid, std::move(item));
}

void UDPClientManager::RemoveClient(std::string uuid)
{
    std::shared_ptr<UDPClientItem> item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_clients.find(uuid);
        if (it == m_clients.end())
            return;
        item = std::move(it->second);
        m_clients.erase(it);
    }
    // Closed outside the map lock, since Close may wait for the receive thread and for beat waits.
    // Callers that found the item earlier still hold it, but closed.
    item->Close();
}

int UDPClientManager::GetBeatPort(std::string uuid)
{
    auto item = Find(uuid);
    return item ? item->GetBeatPort() : 0;
}

int UDPClientManager::SendData(std::string uuid, const char* data, int len)
{
    auto item = Find(uuid);
    // 0 stands for an unknown uuid, while the item answers -1 for null data or a negative length.
    return item ? item->SendData(data, len) : 0;
}

void UDPClientManager::SetPeerAddr(std::string uuid, std::string ip, int port)
{
    auto item = Find(uuid);
    if (item)
        item->SetPeerAddr(std::move(ip), port);
}

bool UDPClientManager::WaitPeerBeat(std::string uuid, std::string memberAddress)
{
    auto item = Find(uuid);
    if (!item || !item->ReceiveBeats(memberAddress))
        return false;
    const sockaddr source = item->GetBeatSource();
    sockaddr_in v4;
    std::memcpy(&v4, &source, sizeof(v4));
    // The address equals memberAddress, as ReceiveBeats accepts no other; what is learnt here is
    // the port the beats came from.
    item->SetPeerAddr(ksnet::AddressText(v4), ksnet::PortOf(v4));
    return true;
}

void UDPClientManager::StartProcessCycle(std::string uuid)
{
    auto item = Find(uuid);
    if (item)
        item->StartProcessCycle();
}
