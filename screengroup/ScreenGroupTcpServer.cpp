#include "screengroup/ScreenGroupTcpServer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

#include "platform/log/LogPace.h"
#include "platform/log/Logger.h"
#include "platform/stamps/StageStamps.h"

namespace {

constexpr int kUnlimitedEntries = 2147483647;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalIdr = 5;

const unsigned short kGroupVideoPorts[kGroupVideoPortCount] = {
    49425, 49426, 49427, 49428, 49429, 49430, 49431, 49432, 49433, 49434, 49435, 49436, 49437,
    49438, 49439, 49440, 49441, 49442, 49443, 49444, 49445, 49446, 49447, 49448, 49449};

const unsigned char* Bytes(const char* data) { return reinterpret_cast<const unsigned char*>(data); }

bool FourByteStartCodeAt(const unsigned char* d, unsigned len, unsigned i)
{
    return i + 4 <= len && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1;
}

bool ThreeByteStartCodeAt(const unsigned char* d, unsigned len, unsigned i)
{
    return i + 3 <= len && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

// A frame a new or recovering viewer can start decoding at: it carries an
// SPS or an IDR slice.
bool IsKeyFrame(const char* data, unsigned len)
{
    const unsigned char* d = Bytes(data);
    for (unsigned i = 0; i + 3 < len; ++i) {
        if (ThreeByteStartCodeAt(d, len, i)) {
            const int type = d[i + 3] & 0x1F;
            if (type == kNalSps || type == kNalIdr)
                return true;
            i += 2;
        }
    }
    return false;
}

void PutBigEndian(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

}  // namespace

const unsigned short* GroupVideoPorts() { return kGroupVideoPorts; }

std::chrono::milliseconds LinkQuietFor(const ksnet::TcpLinkState& link)
{
    const std::chrono::milliseconds since{link.sinceAckMs};
    if (link.unackedSegments > 0)
        return since;  // retransmitted until acknowledged
    if (link.notSentBytes > 0)  // nothing in flight: the window is shut, and probed
        return link.unansweredProbes >= kUnansweredWindowProbes ? since : std::chrono::milliseconds{0};
    // Idle: keep-alive probes, a second apart.
    return link.unansweredProbes > 0 ? since : std::chrono::milliseconds{0};
}

std::vector<GroupPacketRun> CutGroupPackets(const char* data, unsigned len)
{
    std::vector<GroupPacketRun> runs;
    if (!data || len == 0)
        return runs;
    const unsigned char* d = Bytes(data);
    unsigned start = 0;
    unsigned i = 0;
    while (i < len) {
        if (FourByteStartCodeAt(d, len, i) && i + 4 < len &&
            ((d[i + 4] & 0x1F) == kNalSps || (d[i + 4] & 0x1F) == kNalPps)) {
            if (start < i) {
                runs.push_back({start, i});
                start = i;
            }
            unsigned j = i + 2;
            while (j < len && !FourByteStartCodeAt(d, len, j) && !ThreeByteStartCodeAt(d, len, j))
                ++j;
            if (j < len) {
                runs.push_back({i, j, true});
                start = j;
                i = j;
                continue;
            }
            // No start code follows: the parameter set stays in the last run.
        }
        ++i;
    }
    if (start < len)
        runs.push_back({start, len});
    return runs;
}

// One frame cut into group video packets and laid out with their headers,
// made once for all viewers of a server: the dispatcher hands the same frame
// to each viewer in turn, and only whether it is queued differs per viewer.
// A frame is known again by its timestamp and bytes, never by its address
// (a source may reuse its buffer for the next frame).
class GroupFramePackets {
public:
    struct Frame {
        unsigned timestamp = 0;
        unsigned length = 0;
        std::vector<GroupPacketRun> runs;
        std::size_t total = 0;  // the frame's bytes with every packet's header
        bool key = false;
        // Every packet with its header; null when that is more than one
        // buffer may hold.
        std::shared_ptr<TcpDataBuffer> buffer;
    };

    std::shared_ptr<const Frame> For(const char* data, unsigned len, unsigned timestamp)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!Holds(data, len, timestamp)) {
            m_frame = Make(data, len, timestamp);
            LogParameterSets(data, *m_frame);
        }
        return m_frame;
    }

    ~GroupFramePackets()
    {
        if (const unsigned long long leftOut = m_parameterSetLines.TakeLeftOut())
            KSLOG(2) << leftOut << " more parameter-set lines of the stream left out before it ended";
    }

private:
    // The frame's parameter sets, on one line: a stream of them alone (a
    // peer's, relayed) would otherwise write a line for each, many thousand
    // a second. The line names the first few.
    void LogParameterSets(const char* data, const Frame& frame)
    {
        constexpr int kNamed = 4;
        int sets = 0;
        for (const GroupPacketRun& run : frame.runs)
            sets += run.parameterSet ? 1 : 0;
        unsigned long long leftOut = 0;
        if (sets == 0 || !m_parameterSetLines.Admit(&leftOut))
            return;
        kslog::LogMessage line(__FILE__, __LINE__, kslog::MethodName(__PRETTY_FUNCTION__), kslog::kWarning);
        int named = 0;
        for (const GroupPacketRun& run : frame.runs) {
            if (!run.parameterSet)
                continue;
            if (named == kNamed)
                break;
            line.stream() << (named++ ? " " : "") << "type=="
                          << ((Bytes(data)[run.begin + 4] & 0x1F) == kNalSps ? "SPS" : "PPS")
                          << "size==" << run.end - run.begin;
        }
        if (sets > named)
            line.stream() << " and " << sets - named << " more parameter sets";
        line.stream() << kslog::LeftOut(leftOut);
    }

    bool Holds(const char* data, unsigned len, unsigned timestamp) const
    {
        if (!m_frame || !m_frame->buffer || m_frame->length != len || m_frame->timestamp != timestamp)
            return false;
        const char* at = m_frame->buffer->GetData();
        for (const GroupPacketRun& run : m_frame->runs) {
            const unsigned length = run.end - run.begin;
            if (std::memcmp(at + kGroupPacketHeaderBytes, data + run.begin, length) != 0)
                return false;
            at += kGroupPacketHeaderBytes + length;
        }
        return true;
    }

    static std::shared_ptr<const Frame> Make(const char* data, unsigned len, unsigned timestamp)
    {
        auto frame = std::make_shared<Frame>();
        frame->timestamp = timestamp;
        frame->length = len;
        frame->runs = CutGroupPackets(data, len);
        frame->total = static_cast<std::size_t>(len) + frame->runs.size() * kGroupPacketHeaderBytes;
        frame->key = IsKeyFrame(data, len);
        if (frame->total > static_cast<std::size_t>(kUnlimitedEntries))
            return frame;
        frame->buffer = std::make_shared<TcpDataBuffer>(static_cast<int>(frame->total));
        unsigned char* out = reinterpret_cast<unsigned char*>(frame->buffer->GetData());
        std::size_t at = 0;
        for (const GroupPacketRun& run : frame->runs) {
            const unsigned length = run.end - run.begin;
            PutBigEndian(out + at, length);
            PutBigEndian(out + at + 4, timestamp);
            std::memcpy(out + at + kGroupPacketHeaderBytes, data + run.begin, length);
            at += kGroupPacketHeaderBytes + length;
        }
        frame->buffer->SetLength(static_cast<int>(frame->total));
        return frame;
    }

    std::mutex m_mutex;
    std::shared_ptr<const Frame> m_frame;  // the latest frame, under m_mutex
    kslog::LogPace m_parameterSetLines;    // of every viewer of the stream
};

void GroupAllowList::Set(std::set<std::string> addresses)
{
    GroupViewerCounts viewers;
    for (const std::string& address : addresses)
        viewers.emplace(address, 1u);
    Set(std::move(viewers));
}

void GroupAllowList::Set(GroupViewerCounts viewers)
{
    for (auto it = viewers.begin(); it != viewers.end();)
        it = it->second == 0 ? viewers.erase(it) : std::next(it);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_viewers = std::move(viewers);
}

unsigned GroupAllowList::ViewersAt(const std::string& address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_viewers.find(address);
    return it == m_viewers.end() ? 0u : it->second;
}

ScreenGroupTcpServerItem::ScreenGroupTcpServerItem(ksnet::SOCKET& sock, const sockaddr& peer, std::string key,
                                                   Avhub::VideoSourceDispatcher* dispatcher,
                                                   std::shared_ptr<ksnet::WakeEvent> wake, std::size_t queueBytes,
                                                   std::shared_ptr<GroupFramePackets> packets,
                                                   std::shared_ptr<const GroupAllowList> allowed,
                                                   bool startsAtKeyFrame)
    : TcpConnectionItem(sock, peer, kUnlimitedEntries, queueBytes),
      m_key(std::move(key)),
      m_dispatcher(dispatcher),
      m_queueBytes(queueBytes),
      m_packets(packets ? std::move(packets) : std::make_shared<GroupFramePackets>()),
      m_allowed(std::move(allowed)),
      m_address(GetIP()),
      m_dropping(startsAtKeyFrame),
      m_lastAsked(std::chrono::steady_clock::now())
{
    SetWakeEvent(std::move(wake));
    if (m_dispatcher) {
        m_dispatcher->RejesterDataCallback(m_key, [this](char* data, unsigned int len, unsigned int timestamp) {
            SeparateSPSAndPPS(data, len, timestamp);
        });
    }
}

ScreenGroupTcpServerItem::~ScreenGroupTcpServerItem()
{
    // Returns only after a frame in progress was delivered: no call-back runs
    // on this item once it returns.
    if (m_dispatcher)
        m_dispatcher->UnRejsterDataCallback(m_key);
    const unsigned long long behind = m_behindLines.TakeLeftOut();
    const unsigned long long resumed = m_resumeLines.TakeLeftOut();
    if (behind != 0 || resumed != 0)
        KSLOG(2) << "viewer " << m_key << " gone; " << behind << " more lines of falling behind and " << resumed
                 << " of resuming were left out";
}

void ScreenGroupTcpServerItem::SeparateSPSAndPPS(char* data, unsigned len, unsigned timestamp)
{
    // A viewer taken off the allow-list gets nothing more, also before the
    // worker has closed it.
    if (!data || len == 0 || !IsAllowed())
        return;
    const std::shared_ptr<const GroupFramePackets::Frame> frame = m_packets->For(data, len, timestamp);
    const std::size_t total = frame->total;
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::milliseconds waited = WaitedFor(now);
    const bool fits = total <= m_queueBytes && QueuedBytes() + total <= m_queueBytes && waited < kViewerBehindLimit;
    const bool key = frame->key;

    if (m_dropping && !(key && fits)) {
        ++m_framesDropped;
        // Room again means the viewer reads again, or its link caught up: a
        // request brings it back now rather than never (the encoder makes key
        // frames only when asked), again while none that fits came.
        if (fits && now - m_lastAsked >= kDroppingKeyFrameGap)
            AskKeyFrame(now);
        return;
    }
    if (!m_dropping && !fits) {
        m_dropping = true;
        ++m_framesDropped;
        unsigned long long leftOut = 0;
        if (m_behindLines.Admit(&leftOut))
            KSLOG(2) << "viewer " << m_key << " is " << QueuedBytes() << " bytes and " << waited.count()
                     << " ms behind; frames dropped up to the next key frame" << kslog::LeftOut(leftOut);
        // Not asked for now: a key frame that came before the viewer caught
        // up would be dropped too, and costs every viewer its bytes.
        return;
    }
    unsigned long long leftOut = 0;
    if (m_dropping && m_resumeLines.Admit(&leftOut))
        KSLOG(1) << "viewer " << m_key << " resumes at a key frame" << kslog::LeftOut(leftOut);
    m_dropping = false;

    // The whole frame in one queued buffer, so that it is queued (or not) as
    // one: no packet can ever go out in part.
    if (!frame->buffer)
        return;
    if (Push(frame->buffer)) {
        m_unacknowledged.push_back({m_bytesQueued.load(), now});
        ++m_framesQueued;
        ks::platform::stamps::Stamp(ks::platform::stamps::Stage::kQueued, timestamp);
    }
    else
        ++m_framesDropped;
}

void ScreenGroupTcpServerItem::AskKeyFrame(std::chrono::steady_clock::time_point now)
{
    m_lastAsked = now;
    if (!m_dispatcher)
        return;
    ++m_keyRequests;
    m_dispatcher->GenerateMainKey();
}

bool ScreenGroupTcpServerItem::Push(const std::shared_ptr<TcpDataBuffer>& buffer)
{
    if (!PushSendBuffer(buffer))
        return false;
    m_bytesQueued += static_cast<unsigned long long>(buffer->GetLength());
    return true;
}

void ScreenGroupTcpServerItem::SendBytes(char* data, int len)
{
    if (data && len > 0)
        Push(std::make_shared<TcpDataBuffer>(data, len));
}

std::chrono::milliseconds ScreenGroupTcpServerItem::WaitedFor(std::chrono::steady_clock::time_point now)
{
    const unsigned long long acked = m_bytesAcked.load();
    while (!m_unacknowledged.empty() && m_unacknowledged.front().end <= acked)
        m_unacknowledged.pop_front();
    if (m_unacknowledged.empty())
        return std::chrono::milliseconds{0};
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - m_unacknowledged.front().queued);
}

bool ScreenGroupTcpServerItem::WatchLink()
{
    const ksnet::SOCKET s = m_socket.load();
    m_linkRead = s != ksnet::kInvalidSocket && ksnet::LinkState(s, &m_link);
    // A kernel that does not tell: everything queued counts as taken, and
    // only the byte bound holds.
    m_bytesAcked.store(m_linkRead ? m_link.bytesAcked : m_bytesQueued.load());
    return m_linkRead;
}

bool ScreenGroupTcpServerItem::IsAllowed() const { return !m_allowed || m_allowed->Allows(m_address); }

GroupViewerStats ScreenGroupTcpServerItem::Stats() const
{
    GroupViewerStats s;
    s.key = m_key;
    s.queuedBytes = QueuedBytes();
    s.framesQueued = m_framesQueued.load();
    s.framesDropped = m_framesDropped.load();
    s.keyFrameRequests = m_keyRequests.load();
    return s;
}

ScreenGroupTcpServerManager::ScreenGroupTcpServerManager(Avhub::VideoSourceDispatcher* dispatcher)
    : m_allowed(std::make_shared<GroupAllowList>()),
      m_packets(std::make_shared<GroupFramePackets>()),
      m_dispatcher(dispatcher)
{
}

ScreenGroupTcpServerManager::~ScreenGroupTcpServerManager()
{
    // The worker is woken and joined before anything it touches goes.
    WakeUp();
    Thread::Stop();
    TcpServer::CloseSocket();
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    m_items.clear();
    m_disconnectCallback = nullptr;
    m_connectCallback = nullptr;
    if (const unsigned long long leftOut = m_refusalLines.TakeLeftOut())
        KSLOG(2) << leftOut << " more lines of refused group video viewers left out before the server closed";
}

Avhub::VideoSourceDispatcher* ScreenGroupTcpServerManager::Dispatcher()
{
    if (!m_dispatcher)
        m_dispatcher = Avhub::VideoSourceDispatcher::GetInstance();
    return m_dispatcher;
}

void ScreenGroupTcpServerManager::RegisterDisconnectCallback(std::function<void(std::string)> callback)
{
    m_disconnectCallback = std::move(callback);
}

void ScreenGroupTcpServerManager::RegisterConnectCallback(std::function<void(std::string)> callback)
{
    m_connectCallback = std::move(callback);
}

void ScreenGroupTcpServerManager::SetAllowedAddresses(std::set<std::string> addresses)
{
    GroupViewerCounts viewers;
    for (const std::string& address : addresses)
        viewers.emplace(address, 1u);
    SetAllowedViewers(std::move(viewers));
}

void ScreenGroupTcpServerManager::SetAllowedViewers(GroupViewerCounts viewers)
{
    m_allowed->Set(std::move(viewers));
    // The worker closes the viewers left out now rather than at its next
    // time-out.
    WakeUp();
}

std::list<std::unique_ptr<ScreenGroupTcpServerItem>>::iterator
ScreenGroupTcpServerManager::CloseLocked(std::list<std::unique_ptr<ScreenGroupTcpServerItem>>::iterator it)
{
    const std::string key = (*it)->GetKey();
    if (m_disconnectCallback)
        m_disconnectCallback(key);
    it = m_items.erase(it);
    KSLOG(1) << "ScreenGroupTcpServerItemList=" << m_items.size();
    return it;
}

void ScreenGroupTcpServerManager::DropDisallowedLocked()
{
    for (auto it = m_items.begin(); it != m_items.end();) {
        if ((*it)->IsAllowed()) {
            ++it;
            continue;
        }
        KSLOG(2) << "group video viewer " << (*it)->GetKey() << " is no longer allowed; closing";
        it = CloseLocked(it);
    }
}

void ScreenGroupTcpServerManager::WatchLinksLocked()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastWatch < kViewerLinkWatchGap)
        return;
    m_lastWatch = now;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!(*it)->WatchLink() || (*it)->QuietFor() < m_unacknowledgedLimit) {
            ++it;
            continue;
        }
        KSLOG(2) << "group video viewer " << (*it)->GetKey() << ": nothing came back on its link for "
                 << (*it)->QuietFor().count() << " ms while data waited; closing";
        it = CloseLocked(it);
    }
}

void ScreenGroupTcpServerManager::Start(const unsigned short* ports, int count)
{
    m_port = StartServer(ports, count);
    if (m_port == 0) {
        KSLOG(3) << "no free group video port";
        return;
    }
    if (!Thread::Start()) {
        KSLOG(3) << "group video server thread not started";
        TcpServer::CloseSocket();
        m_port = 0;
    }
}

void ScreenGroupTcpServerManager::SendTcpData(char* data, int len)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    for (const auto& item : m_items) {
        KSLOG(1) << item->GetKey() << " , " << len;
        item->SendBytes(data, len);
    }
}

std::vector<GroupViewerStats> ScreenGroupTcpServerManager::GetViewerStats()
{
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    std::vector<GroupViewerStats> stats;
    for (const auto& item : m_items)
        stats.push_back(item->Stats());
    return stats;
}

void ScreenGroupTcpServerManager::WorkingThread()
{
    FdSet set;
    while (m_running.load()) {
        set.Reset();
        if (!BuildFdSet(set)) {
            Thread::Sleep(DURATION);
            continue;
        }
        if (set.SelectMilliSeconds(DURATION) > 0)
            ProcessFdSet(set);
    }
    TcpServer::CloseSocket();
}

bool ScreenGroupTcpServerManager::BuildFdSet(FdSet& set)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    DropDisallowedLocked();
    WatchLinksLocked();
    if (!TcpServer::BuildFdSet(set)) {
        KSLOG(1) << "BuildFdSet failed";
        return false;
    }
    for (const auto& item : m_items) {
        if (!item->BuildFdSet(set))
            KSLOG(1) << "Client : " << item->GetNetMessage() << " , " << item->GetKey() << ", BuildFdSet failed.";
    }
    return true;
}

bool ScreenGroupTcpServerManager::ProcessFdSet(FdSet& set)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    if (!TcpServer::ProcessFdSet(set)) {
        KSLOG(1) << "ProcessFdSet failed";
        return false;
    }
    for (auto it = m_items.begin(); it != m_items.end();) {
        ScreenGroupTcpServerItem* item = it->get();
        if (item->ProcessFdSet(set)) {
            ++it;
            continue;
        }
        it = CloseLocked(it);
    }
    return true;
}

bool ScreenGroupTcpServerManager::ConfigSocket(ksnet::SOCKET& sock)
{
    // Keep-alive as every server's; the kernel's bound on unacknowledged
    // data off (the worker judges the link, see WatchLinksLocked).
    if (!TcpServer::ConfigSocket(sock))
        return false;
    if (ksnet::ClearUnacknowledgedLimit(sock))
        return true;
    KSLOG(3) << "socket option fail: " << ksnet::ErrorText(ksnet::LastError());
    ksnet::CloseSocket(sock);
    sock = ksnet::kInvalidSocket;
    return false;
}

void ScreenGroupTcpServerManager::CreateConnection(ksnet::SOCKET& sock, sockaddr& peer)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    sockaddr_in v4;
    std::memcpy(&v4, &peer, sizeof(v4));
    const std::string address = ksnet::AddressText(v4);
    if (!m_allowed->Allows(address)) {
        // Any host of the network may connect, as often as it likes.
        unsigned long long leftOut = 0;
        if (m_refusalLines.Admit(&leftOut))
            KSLOG(2) << "refusing group video viewer " << address << ":" << ksnet::PortOf(v4) << ": not allowed"
                     << kslog::LeftOut(leftOut);
        ksnet::CloseSocket(sock);
        sock = ksnet::kInvalidSocket;
        return;
    }
    const std::string key = address + ":" + std::to_string(sock);
    KSLOG(1) << "New Client Connection:" << key << "port:" << ksnet::PortOf(v4);
    // A viewer that dialled again over a link that went quiet: the new
    // connection is that viewer from now on. One whose link answers is
    // another viewer of the address (a NAT, a second program), or one that
    // closes its old connection itself.
    std::vector<ScreenGroupTcpServerItem*> quiet;
    bool sameAddress = false;
    for (const auto& item : m_items) {
        if (item->Address() != address)
            continue;
        sameAddress = true;
        if (item->WatchLink() && item->QuietFor() >= kViewerQuietBeforeReplaced)
            quiet.push_back(item.get());
        else
            KSLOG(1) << "group video viewer " << key << " is served beside " << item->GetKey()
                     << ", whose link answers";
    }
    m_items.push_back(std::make_unique<ScreenGroupTcpServerItem>(sock, peer, key, Dispatcher(), GetWakeEvent(),
                                                                 m_queueBytes, m_packets, m_allowed, sameAddress));
    if (m_connectCallback)
        m_connectCallback(key);
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (std::find(quiet.begin(), quiet.end(), it->get()) == quiet.end()) {
            ++it;
            continue;
        }
        KSLOG(1) << "group video viewer " << key << " replaces " << (*it)->GetKey()
                 << ", whose link brought nothing back for " << (*it)->QuietFor().count() << " ms";
        it = CloseLocked(it);
    }
    if (sameAddress)
        Dispatcher()->GenerateMainKey();
    KSLOG(1) << "ScreenGroupTcpServerItemList=" << m_items.size();
}
