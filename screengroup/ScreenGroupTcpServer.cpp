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

ScreenGroupTcpServerItem::ScreenGroupTcpServerItem(ksnet::SOCKET& sock, const sockaddr& peer, std::string key,
                                                   Avhub::VideoSourceDispatcher* dispatcher,
                                                   std::shared_ptr<ksnet::WakeEvent> wake, std::size_t queueBytes,
                                                   std::shared_ptr<GroupFramePackets> packets,
                                                   std::shared_ptr<const GroupAllowList> allowed,
                                                   bool startsAtKeyFrame, std::shared_ptr<ViewerKeyFramePacer> pacer,
                                                   std::shared_ptr<PeerLog> log)
    : TcpConnectionItem(sock, peer, kUnlimitedEntries, queueBytes),
      m_key(std::move(key)),
      m_dispatcher(dispatcher),
      m_queueBytes(queueBytes),
      m_packets(packets ? std::move(packets) : std::make_shared<GroupFramePackets>()),
      m_allowed(std::move(allowed)),
      m_address(GetIP()),
      m_pacer(std::move(pacer)),
      m_log(std::move(log)),
      m_dropping(startsAtKeyFrame),
      m_lastAsked(std::chrono::steady_clock::now())
{
    SetWakeEvent(std::move(wake));
    if (m_dispatcher) {
        m_dispatcher->RejesterDataCallback(
            m_key,
            [this](char* data, unsigned int len, unsigned int timestamp) { SeparateSPSAndPPS(data, len, timestamp); },
            Avhub::VideoSourceDispatcher::KeyFrameStart::ByCaller);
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
    const ViewerLink link = LinkNow();
    bool keyOnItsWay = false;
    std::string why;
    const bool inTime = WithinTime(now, link, &keyOnItsWay, &why);
    const bool fits = total <= m_queueBytes && QueuedBytes() + total <= m_queueBytes && inTime;
    const bool key = frame->key;

    // No key frame of its own sooner than its link carries the one before.
    std::chrono::milliseconds carry{0};
    if (link.rate != 0)
        carry = std::chrono::milliseconds{static_cast<long long>(m_lastKeyBytes * 1000 / link.rate)};
    if (m_dropping && !(key && fits)) {
        if (key) {
            // Came before the viewer caught up: the next one is its own to ask.
            m_lastKeyBytes = total;
            m_keyMissed = true;
        }
        ++m_framesDropped;
        // Room again means the viewer reads again, or its link caught up: a
        // request brings it back now rather than never (the encoder makes key
        // frames only when asked) once the one asked for came too early, and
        // again while none came at all; not while one is still on its way to
        // it.
        const std::chrono::milliseconds gap = m_keyMissed ? carry : std::max(kViewerKeyFrameGap, carry);
        if (fits && !keyOnItsWay && now - m_lastAsked >= gap)
            AskKeyFrame(now);
        return;
    }
    if (!m_dropping && !fits) {
        m_dropping = true;
        // Asked for now, through the pacer, so that what the viewer shows is
        // late by about the pacer's wait and a key frame's crossing only;
        // with a key frame still on its way, once that one is through.
        if (!keyOnItsWay && now - m_lastAsked >= carry)
            AskKeyFrame(now);
        else
            m_keyMissed = true;
        ++m_framesDropped;
        unsigned long long leftOut = 0;
        if (m_behindLines.Admit(&leftOut))
            KSLOG(2) << "viewer " << m_key << " is behind: " << QueuedBytes() << " bytes queued"
                     << (why.empty() ? std::string() : ", " + why) << "; frames dropped up to the next key frame"
                     << kslog::LeftOut(leftOut);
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
        m_unacknowledged.push_back({m_bytesQueued.load(), link.bytesAcked, key, now});
        if (key)
            m_lastKeyBytes = total;
        ++m_framesQueued;
        ks::platform::stamps::Stamp(ks::platform::stamps::Stage::kQueued, timestamp);
    }
    else
        ++m_framesDropped;
}

void ScreenGroupTcpServerItem::AskKeyFrame(std::chrono::steady_clock::time_point now)
{
    m_lastAsked = now;
    m_keyMissed = false;
    ++m_keyRequests;
    if (m_pacer)
        m_pacer->Ask(now);
    else if (m_dispatcher)
        m_dispatcher->GenerateMainKey();
}

bool ScreenGroupTcpServerItem::Push(const std::shared_ptr<TcpDataBuffer>& buffer)
{
    if (!PushSendBuffer(buffer))
        return false;
    m_bytesQueued += static_cast<unsigned long long>(buffer->GetLength());
    return true;
}

ViewerLink ScreenGroupTcpServerItem::LinkNow() const
{
    ViewerLink link;
    link.timed = m_timed.load();
    link.bytesAcked = m_bytesAcked.load();
    link.notSentBytes = m_notSent.load();
    link.rate = m_rate.load();
    link.senderLimited = m_senderLimited.load();
    link.rttUs = m_rttUs.load();
    return link;
}

bool ScreenGroupTcpServerItem::WithinTime(std::chrono::steady_clock::time_point now, const ViewerLink& link,
                                          bool* keyOnItsWay, std::string* why)
{
    const unsigned long long acked = link.bytesAcked;
    while (!m_unacknowledged.empty() && m_unacknowledged.front().end <= acked)
        m_unacknowledged.pop_front();
    *keyOnItsWay = false;
    if (m_unacknowledged.empty())
        return true;
    const unsigned long long queued = m_bytesQueued.load();
    const std::size_t inQueue = QueuedBytes();
    // Bytes handed to the kernel, and of them those it sent (its unsent
    // count is the worker's last reading).
    const unsigned long long handed = queued > inQueue ? queued - inQueue : 0;
    const unsigned long long sent = handed > link.notSentBytes ? handed - link.notSentBytes : 0;

    // What waits is what comes after the frame on its way: the oldest not
    // acknowledged, or the newest key frame not acknowledged, whose way is
    // no reason to drop what follows it.
    unsigned long long from = m_unacknowledged.front().end;
    for (const Unacknowledged& f : m_unacknowledged) {
        if (f.key) {
            from = f.end;
            *keyOnItsWay = true;
        }
    }
    ViewerBacklog backlog;
    backlog.waiting = queued > from ? queued - from : 0;
    const unsigned long long flightFrom = std::max(from, acked);
    backlog.inFlight = sent > flightFrom ? sent - flightFrom : 0;
    if (FallsBehind(backlog, link)) {
        *why = std::to_string(backlog.waiting) + " bytes wait behind the frame on its way, " +
               std::to_string(backlog.inFlight) + " of them in flight, at " + std::to_string(link.rate) +
               " bytes/s";
        return false;
    }
    // The oldest frame the kernel has not taken whole yet.
    for (const Unacknowledged& f : m_unacknowledged) {
        if (f.end <= handed)
            continue;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - f.queued);
        const unsigned long long ahead = f.end > f.ackedThen ? f.end - f.ackedThen : 0;
        if (IsPastFrame(waited, ahead, link)) {
            *why = "its oldest frame in the queue waited " + std::to_string(waited.count()) + " ms for " +
                   std::to_string(ahead) + " bytes, at " +
                   std::to_string(link.rate) + " bytes/s" + (link.senderLimited ? " (app-limited)" : "") +
                   " and a round trip of " + std::to_string(link.rttUs / 1000) + " ms";
            return false;
        }
        break;
    }
    return true;
}

void ScreenGroupTcpServerItem::UpdateRate(std::chrono::steady_clock::time_point now)
{
    const std::chrono::duration<double> dt = now - m_rateAt;
    const unsigned long long delivered = m_link.bytesAcked - m_rateAcked;
    const bool first = m_rateAcked == 0 && m_rateAt == std::chrono::steady_clock::time_point{};
    m_rateAt = now;
    m_rateAcked = m_link.bytesAcked;
    if (first)
        return;
    LinkReading reading;
    reading.dt = dt;
    reading.delivered = delivered;
    reading.inFlight = m_link.unackedSegments > 0;
    reading.queuedBehind = m_link.notSentBytes > 0 || QueuedBytes() > 0;
    reading.appLimited = m_link.deliveryAppLimited;
    reading.roundTrip = std::chrono::microseconds{m_link.minRttUs != 0 ? m_link.minRttUs : m_link.rttUs};
    m_rateAverage.Add(reading);
}

bool ScreenGroupTcpServerItem::WatchLink()
{
    const ksnet::SOCKET s = m_socket.load();
    m_linkRead = s != ksnet::kInvalidSocket && ksnet::LinkState(s, &m_link);
    if (m_linkRead)
        UpdateRate(std::chrono::steady_clock::now());
    // A kernel that does not tell: everything queued counts as taken, and
    // only the byte bound holds.
    m_timed.store(m_linkRead && m_link.pathTold);
    m_bytesAcked.store(m_linkRead ? m_link.bytesAcked : m_bytesQueued.load());
    m_notSent.store(m_linkRead ? m_link.notSentBytes : 0);
    m_rate.store(m_linkRead ? static_cast<unsigned long long>(m_rateAverage.Rate()) : 0);
    m_senderLimited.store(m_linkRead && m_link.deliveryAppLimited);
    m_rttUs.store(m_linkRead ? m_link.rttUs : 0);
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
    if (const unsigned long long leftOut = m_refusalLines.TakeLeftOut() + m_refusalsUntold)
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

ScreenGroupTcpServerManager::Items::iterator ScreenGroupTcpServerManager::CloseLocked(Items::iterator it,
                                                                                   const std::string& why)
{
    const std::string key = (*it)->GetKey();
    {
        const PeerLog::Scope scope((*it)->Log());
        KSLOG_PEER(2) << "group video viewer " << key << " " << why << "; closing";
        if (m_disconnectCallback)
            m_disconnectCallback(key);
        it = m_items.erase(it);
        KSLOG_PEER(1) << "ScreenGroupTcpServerItemList=" << m_items.size();
    }
    return it;
}

void ScreenGroupTcpServerManager::DropDisallowedLocked()
{
    for (auto it = m_items.begin(); it != m_items.end();)
        it = (*it)->IsAllowed() ? std::next(it) : CloseLocked(it, "is no longer allowed");
}

void ScreenGroupTcpServerManager::TrimAddressesLocked(std::chrono::steady_clock::time_point now)
{
    std::map<std::string, std::vector<Items::iterator>> byAddress;
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        byAddress[(*it)->Address()].push_back(it);
    for (auto over = m_overSince.begin(); over != m_overSince.end();)
        over = byAddress.count(over->first) ? std::next(over) : m_overSince.erase(over);
    for (auto& entry : byAddress) {
        std::vector<Items::iterator>& held = entry.second;
        const std::size_t allowed = m_allowed->ViewersAt(entry.first);
        if (held.size() <= allowed) {
            m_overSince.erase(entry.first);
            continue;
        }
        const auto since = m_overSince.emplace(entry.first, now).first->second;
        if (now - since < kViewerExcessGrace)
            continue;
        m_overSince.erase(entry.first);
        std::vector<AddressViewer> viewers;
        for (const Items::iterator it : held)
            viewers.push_back((*it)->AsAddressViewer());
        for (const std::size_t i : ViewersBeyondCount(viewers, allowed))
            CloseLocked(held[i], "is beyond the " + std::to_string(allowed) + " receivers known at its address");
    }
}

bool ScreenGroupTcpServerManager::WatchLinkLocked(ScreenGroupTcpServerItem& item)
{
    if (item.WatchLink()) {
        if (!item.PathTold() && !m_pathUnknownTold) {
            m_pathUnknownTold = true;
            KSLOG(2) << "the kernel does not tell the round trip's floor and delivery rate of group video viewer "
                     << item.GetKey() << " (TCP_INFO without tcpi_min_rtt and tcpi_delivery_rate): viewers are "
                        "bounded by their queue's bytes only; a link that went away is still told";
        }
        return true;
    }
    if (!item.IsOpen())
        return true;
    if (!m_linkUnknownTold) {
        m_linkUnknownTold = true;
        KSLOG(2) << "the kernel does not tell the link state of group video viewer " << item.GetKey()
                 << " (TCP_INFO without the send queue's fields): viewers are bounded by their queue's bytes only, "
                    "and a link that went away is left to the kernel";
    }
    return false;
}

void ScreenGroupTcpServerManager::WatchLinksLocked()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastWatch < kViewerLinkWatchGap)
        return;
    m_lastWatch = now;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!WatchLinkLocked(**it) || (*it)->QuietFor() < m_silenceLimit) {
            ++it;
            continue;
        }
        it = CloseLocked(it, "brought nothing back on its link for " + std::to_string((*it)->QuietFor().count()) +
                                 " ms while data waited");
    }
    TrimAddressesLocked(now);
}

void ScreenGroupTcpServerManager::Start(const unsigned short* ports, int count)
{
    // Before the worker starts: the worker and the owner's threads read it.
    if (!m_pacer)
        m_pacer = std::make_shared<ViewerKeyFramePacer>(Dispatcher());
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
    if (m_pacer)
        m_pacer->Serve(std::chrono::steady_clock::now());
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
        const PeerLog::Scope scope(item->Log());
        if (item->ProcessFdSet(set)) {
            ++it;
            continue;
        }
        PassPlaceLocked(*item);
        it = CloseLocked(it, "closed or broke");
    }
    return true;
}

void ScreenGroupTcpServerManager::PassPlaceLocked(const ScreenGroupTcpServerItem& closed)
{
    std::vector<ScreenGroupTcpServerItem*> others;
    std::vector<AddressViewer> held;
    for (const auto& item : m_items) {
        if (item.get() == &closed || item->Address() != closed.Address())
            continue;
        others.push_back(item.get());
        held.push_back(item->AsAddressViewer());
    }
    const std::size_t heir = RedialOfClosed(held, closed.AsAddressViewer(), std::chrono::steady_clock::now());
    if (heir == held.size())
        return;
    ScreenGroupTcpServerItem& redial = *others[heir];
    redial.TakePlace(closed.Place(), true);
    const PeerLog::Scope scope(redial.Log());
    KSLOG_PEER(1) << "group video viewer " << redial.GetKey() << " takes the place of " << closed.GetKey()
                  << ", which its viewer closed: it dialled again";
}

bool ScreenGroupTcpServerManager::ConfigSocket(ksnet::SOCKET& sock)
{
    // Keep-alive as every server's; the kernel's bound on unacknowledged
    // data off (the worker judges the link, see WatchLinksLocked).
    if (!TcpServer::ConfigSocket(sock))
        return false;
    if (ksnet::ClearUnacknowledgedLimit(sock) && ksnet::SetNotSentLowWater(sock, kViewerNotSentLowWater))
        return true;
    KSLOG(3) << "socket option fail: " << ksnet::ErrorText(ksnet::LastError());
    ksnet::CloseSocket(sock);
    sock = ksnet::kInvalidSocket;
    return false;
}

void ScreenGroupTcpServerManager::Refuse(ksnet::SOCKET& sock, const sockaddr_in& peer, const std::string& why)
{
    // Any host of the network may connect, as often as it likes: a line a
    // second for the server, within its address's budget. A refusal its
    // address's budget leaves out is that address's to tell; the ones the
    // server's pace held back before it stay the server's.
    const std::string address = ksnet::AddressText(peer);
    unsigned long long leftOut = 0;
    if (m_refusalLines.Admit(&leftOut)) {
        leftOut += m_refusalsUntold;
        m_refusalsUntold = 0;
        const std::shared_ptr<kslog::LogBudget::Source> source = PeerLog::Budget().SourceOf(address);
        unsigned long long ofAddress = 0;
        if (PeerLog::Budget().Admit(*source, &ofAddress)) {
            const std::string line = "refusing group video viewer " + address + ":" +
                                     std::to_string(ksnet::PortOf(peer)) + ": " + why;
            KSLOG(2) << line << kslog::LeftOut(leftOut)
                     << kslog::LeftOut(ofAddress, source->leftOutWhat());
            PeerLog::Budget().Charge(*source, kslog::LogBudget::LineCost(__FILE__, line.size() + 40, kslog::kWarning));
        } else {
            m_refusalsUntold = leftOut;
            PeerLog::Budget().LeaveOut(*source, 1);
        }
    }
    ksnet::CloseSocket(sock);
    sock = ksnet::kInvalidSocket;
}

void ScreenGroupTcpServerManager::CreateConnection(ksnet::SOCKET& sock, sockaddr& peer)
{
    std::lock_guard<std::recursive_mutex> lock(m_itemMutex);
    sockaddr_in v4;
    std::memcpy(&v4, &peer, sizeof(v4));
    const std::string address = ksnet::AddressText(v4);
    const unsigned known = m_allowed->ViewersAt(address);
    if (known == 0) {
        Refuse(sock, v4, "not allowed");
        return;
    }
    // A viewer that dialled again over a link that is gone: the new
    // connection is that viewer from now on. One whose link answers is
    // another viewer of the address (a NAT, a second program), or one that
    // closes its old connection itself.
    std::vector<ScreenGroupTcpServerItem*> gone;
    std::vector<std::string> beside;
    for (const auto& item : m_items) {
        if (item->Address() != address)
            continue;
        if (WatchLinkLocked(*item) && item->Gone())
            gone.push_back(item.get());
        else
            beside.push_back(item->GetKey());
    }
    const bool sameAddress = !gone.empty() || !beside.empty();
    const std::size_t places = static_cast<std::size_t>(known) + kViewerOverlapPerAddress;
    if (beside.size() >= places) {
        Refuse(sock, v4, std::to_string(beside.size()) + " viewers of its address are served, whose links answer");
        return;
    }
    if (m_items.size() - gone.size() >= kMaxGroupViewers) {
        Refuse(sock, v4, std::to_string(m_items.size()) + " viewers are served");
        return;
    }
    const std::string key = address + ":" + std::to_string(sock);
    // The connection's lines are paced with the other lines of its address:
    // a loop of connects writes no more than its address's budget.
    auto log = std::make_shared<PeerLog>("the group video viewer " + key, PeerLog::kConnectionLines, address);
    const PeerLog::Scope scope(log);
    KSLOG_PEER(1) << "New Client Connection:" << key << "port:" << ksnet::PortOf(v4);
    if (!beside.empty()) {
        // One line for the connection, however many viewers its address has.
        constexpr std::size_t kNamed = 4;
        std::string named;
        for (std::size_t i = 0; i < beside.size() && i < kNamed; ++i)
            named += (i ? ", " : "") + beside[i];
        if (beside.size() > kNamed)
            named += " and " + std::to_string(beside.size() - kNamed) + " more";
        KSLOG_PEER(1) << "group video viewer " << key << " is served beside " << named << ", whose links answer";
    }
    if (!m_pacer)
        m_pacer = std::make_shared<ViewerKeyFramePacer>(Dispatcher());
    const bool alone = m_items.size() == gone.size();
    m_items.push_back(std::make_unique<ScreenGroupTcpServerItem>(sock, peer, key, Dispatcher(), GetWakeEvent(),
                                                                 m_queueBytes, m_packets, m_allowed, sameAddress,
                                                                 m_pacer, log));
    // A re-dial is the viewer it replaces, also for the trim: the oldest
    // place of those it takes.
    unsigned long long place = ++m_places;
    for (const ScreenGroupTcpServerItem* replaced : gone)
        place = std::min(place, replaced->Place());
    m_items.back()->TakePlace(place, !gone.empty());
    if (m_connectCallback)
        m_connectCallback(key);
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (std::find(gone.begin(), gone.end(), it->get()) == gone.end()) {
            ++it;
            continue;
        }
        KSLOG_PEER(1) << "group video viewer " << key << " replaces " << (*it)->GetKey()
                      << ", whose link brought nothing back for " << (*it)->QuietFor().count() << " ms";
        it = CloseLocked(it, "was replaced by " + key);
    }
    // Its first key frame: the viewer that would be alone costs nobody else.
    const auto now = std::chrono::steady_clock::now();
    if (alone)
        m_pacer->AskAtOnce(now);
    else
        m_pacer->Ask(now);
    KSLOG_PEER(1) << "ScreenGroupTcpServerItemList=" << m_items.size();
}
