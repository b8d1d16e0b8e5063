#include "screengroup/ScreenGroupVideoClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "platform/log/LogPace.h"
#include "platform/log/Logger.h"
#include "platform/stamps/StageStamps.h"
#include "projection/KeyFrameBacklog.h"

using screengroup::GroupRedial;

namespace {
constexpr int kUnlimitedEntries = 2147483647;
constexpr int kHeaderBytes = 8;
constexpr int kPayloadState = 8;
constexpr int kBrokenState = 9;
// The kernel probes a stream's connection after this long without a segment
// from the server, and as often again while none comes.
constexpr int kProbeIdleMs = 1000;
}  // namespace

const char* GroupStreamEndText(GroupStreamEnd end)
{
    switch (end) {
    case GroupStreamEnd::Closed: return "closed by the server";
    case GroupStreamEnd::Failed: return "reset or broken";
    case GroupStreamEnd::Lost: return "lost (nothing came back on its link)";
    case GroupStreamEnd::NoPicture: return "no picture";
    case GroupStreamEnd::BadStream: return "cut off as broken";
    }
    return "ended";
}

ScreenGroupVideoClient::ScreenGroupVideoClient(ksnet::SOCKET sock, const sockaddr& peer)
    : TcpConnectionItem(sock, peer, kUnlimitedEntries)
{
}

ScreenGroupVideoClient::~ScreenGroupVideoClient()
{
    Thread::Stop();
    m_redial.Drop();
    ksnet::CloseSocket(m_fresh);
    if (const unsigned long long leftOut = m_emptyPacketLines.TakeLeftOut())
        KSLOG(3) << leftOut << " more packets without bytes from " << GetNetMessage() << " left out of the log";
    // The owner is deleting the client: nothing to report.
    TcpConnectionItem::CloseSocket();
    m_packet.reset();
}

void ScreenGroupVideoClient::Start()
{
    // Re-dials leave from this end's address: the server knows the viewer
    // by it (its allow-list, and the viewer a new connection replaces).
    sockaddr_in local{};
    const bool bound = ksnet::GetLocalAddress(m_socket.load(), &local);
    m_redial.SetEnds(m_clientAddr, bound ? &local : nullptr);
    if (!Thread::Start())
        KSLOG(3) << "Thread Start Fail";
}

void ScreenGroupVideoClient::CloseSocket()
{
    m_redial.Drop();
    ksnet::CloseSocket(m_fresh);
    m_fresh = ksnet::kInvalidSocket;
    m_catchingUp = false;
    const bool wasOpen = IsOpen();
    TcpConnectionItem::CloseSocket();
    if (!wasOpen || m_ended.load())
        return;
    m_endedAs.store(m_endReason);
    m_ended.store(true);
    KSLOG(1) << "group video stream from " << GetNetMessage() << " ended: " << GroupStreamEndText(m_endReason);
    if (!m_endCallback)
        return;
    try {
        m_endCallback(m_endReason);
    } catch (const std::exception& e) {
        KSLOG(3) << "the end call-back of the group video stream from " << GetNetMessage() << " failed: " << e.what();
    }
}

void ScreenGroupVideoClient::End(GroupStreamEnd why)
{
    m_endReason = why;
    CloseSocket();
}

bool ScreenGroupVideoClient::Redial(Clock::time_point now, GroupRedial::Result result)
{
    switch (result) {
    case GroupRedial::Result::Connected: {
        m_lastHeard = now;
        if (m_catchingUp) {
            // The old connection stays until this one brings a byte: the
            // server may yet close this one (it is full at this address).
            ksnet::CloseSocket(m_fresh);
            m_fresh = m_redial.Take();
            return false;
        }
        // The new connection is the stream from here on; the server dropped
        // the old one for it (or drops it as it reads its close).
        const ksnet::SOCKET old = m_socket.exchange(m_redial.Take());
        ksnet::CloseSocket(old);
        m_state = 0;
        m_packet.reset();
        m_probed = false;
        m_redialing = false;
        m_redialUncounted = true;
        m_redialConnectedAt = now;
        const unsigned count = m_redials.fetch_add(1) + 1;
        KSLOG(1) << "the group video stream from " << GetNetMessage() << " goes on over a new connection (" << count
                 << " so far)";
        return true;
    }
    case GroupRedial::Result::Refused:
        // Nothing listens there any more: the server closed, as a FIN says.
        KSLOG(2) << "the group video server " << GetNetMessage() << " refused the stream's new connection";
        End(GroupStreamEnd::Closed);
        return true;
    default: return false;
    }
}

bool ScreenGroupVideoClient::ReaderWasPaused(Clock::time_point now)
{
    const Clock::duration gap = now - m_lastTurn;
    m_lastTurn = now;
    if (m_watch.readerPausedAfter.count() <= 0 || gap < m_watch.readerPausedAfter || !m_heard || !IsOpen())
        return false;
    // The pause was the reader's: neither silence nor time without a
    // picture.
    m_lastHeard = std::max(m_lastHeard, now);
    m_lastBytes += gap;
    m_lastPicture += gap;
    m_redialConnectedAt += gap;
    if (m_watch.connectTimeout.count() <= 0)
        return false;
    // What waited on the new connection waited as long.
    ksnet::CloseSocket(m_fresh);
    m_fresh = ksnet::kInvalidSocket;
    m_redial.Drop();
    m_redialing = false;
    if (!m_catchingUp)
        m_catchUpSince = now;
    m_catchingUp = true;
    KSLOG(2) << "the reader of the group video stream from " << GetNetMessage() << " was held up for "
             << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
             << " ms; what waited for it is dropped and the server dialled again";
    return true;
}

bool ScreenGroupVideoClient::TakeFresh(Clock::time_point now)
{
    char byte = 0;
    const ksnet::IoResult r = ksnet::Peek(m_fresh, &byte, 1);
    if (r.status == ksnet::IoStatus::WouldBlock)
        return false;
    if (r.status == ksnet::IoStatus::Done && r.bytes > 0) {
        AdoptFresh(now);
        return true;
    }
    // Closed or broken before its first byte: an attempt that came to
    // nothing; the next one leaves when its time comes.
    KSLOG(2) << "the new connection to the group video server " << GetNetMessage()
             << " ended before its first byte";
    ksnet::CloseSocket(m_fresh);
    m_fresh = ksnet::kInvalidSocket;
    return false;
}

void ScreenGroupVideoClient::AdoptFresh(Clock::time_point now)
{
    // The old connection's backlog goes with it, unread.
    const ksnet::SOCKET old = m_socket.exchange(m_fresh);
    m_fresh = ksnet::kInvalidSocket;
    ksnet::CloseSocket(old);
    m_state = 0;
    m_packet.reset();
    m_lastHeard = now;
    m_probed = false;
    m_catchingUp = false;
    const unsigned count = m_redials.fetch_add(1) + 1;
    KSLOG(1) << "the group video stream from " << GetNetMessage() << " goes on over a new connection "
             << std::chrono::duration_cast<std::chrono::milliseconds>(now - m_catchUpSince).count()
             << " ms after its reader ran again (" << count << " so far)";
}

void ScreenGroupVideoClient::CountRedial(Clock::time_point now)
{
    if (!m_redialUncounted)
        return;
    const bool stayedUp = m_watch.redialStaysUp.count() <= 0 || m_lastBytes > m_redialConnectedAt ||
                          LinkHeard(now) - m_redialConnectedAt >= m_watch.redialStaysUp;
    if (!stayedUp)
        return;
    m_redialUncounted = false;
    ++m_redialsSincePicture;
}

ScreenGroupVideoClient::Clock::time_point ScreenGroupVideoClient::LinkHeard(Clock::time_point now) const
{
    ksnet::TcpLinkState link;
    if (!ksnet::LinkState(m_socket.load(), &link))
        return m_lastHeard;
    return std::max(m_lastHeard, now - std::chrono::milliseconds(link.sinceAckMs));
}

void ScreenGroupVideoClient::Watch(Clock::time_point now)
{
    if (!m_heard || !IsOpen())
        return;
    if (!m_probed) {
        m_probed = true;
        if (!ksnet::SetKeepAlive(m_socket.load(), kProbeIdleMs, kProbeIdleMs))
            KSLOG(2) << "the group video stream from " << GetNetMessage() << " is not probed: its link is judged by "
                     << "its bytes alone";
    }
    CountRedial(now);
    if (m_catchingUp && m_fresh == ksnet::kInvalidSocket && m_redial.MayBegin(now, m_watch.redialAfter)) {
        if (Redial(now, m_redial.Begin(now)))
            return;
    }
    const auto quiet = now - m_lastHeard;
    const auto dueAfter = [&](std::chrono::milliseconds bound, Clock::duration elapsed) {
        return bound.count() > 0 && elapsed >= bound;
    };
    const bool noPicture = dueAfter(m_watch.noPictureAfter, now - m_lastPicture);
    if (!noPicture && !dueAfter(m_watch.redialAfter, quiet) && !dueAfter(m_watch.lostAfter, quiet))
        return;
    // What waits in the socket first: its silence was the reader's (unless
    // the reader catches up: then what waits is dropped).
    ksnet::PollEntry waiting{m_socket.load(), ksnet::kPollRead, 0};
    if (!m_catchingUp && ksnet::Poll(&waiting, 1, 0) > 0)
        return;
    const Clock::time_point linkHeard = LinkHeard(now);
    if (dueAfter(m_watch.lostAfter, now - linkHeard)) {
        KSLOG(2) << "the group video stream from " << GetNetMessage()
                 << " brought nothing, its link did not answer and it could not be dialled for "
                 << m_watch.lostAfter.count() << " ms";
        End(GroupStreamEnd::Lost);
        return;
    }
    if (noPicture) {
        const bool flowing = m_watch.redialAfter.count() > 0 && now - m_lastBytes < m_watch.redialAfter;
        KSLOG(2) << "the group video stream from " << GetNetMessage() << " brought no picture for "
                 << m_watch.noPictureAfter.count() << " ms while its link answered"
                 << (flowing ? ", only other bytes" : "");
        End(GroupStreamEnd::NoPicture);
        return;
    }
    if (m_watch.redialAfter.count() == 0 || m_catchingUp)
        return;
    if (!m_redialing) {
        // The link answers: the silence is the server's source's, and a new
        // connection would bring nothing more.
        if (now - linkHeard < m_watch.redialAfter)
            return;
        if (m_watch.redialsWithoutPicture > 0 && m_redialsSincePicture >= m_watch.redialsWithoutPicture) {
            KSLOG(2) << "the group video stream from " << GetNetMessage() << " went silent again after "
                     << m_redialsSincePicture << " new connections whose link held and that brought no picture";
            End(GroupStreamEnd::NoPicture);
            return;
        }
        KSLOG(2) << "the group video stream from " << GetNetMessage()
                 << " brought nothing and its link did not answer for " << m_watch.redialAfter.count()
                 << " ms; dialling it again";
        m_redialing = true;
    }
    if (m_redial.MayBegin(now, m_watch.connectTimeout))
        Redial(now, m_redial.Begin(now));
}

bool ScreenGroupVideoClient::ProcessRead()
{
    if (!IsOpen())
        return false;
    if (!m_receiveBuffer)
        m_receiveBuffer.reset(new char[kReceiveSize]);
    const ksnet::IoResult r = ksnet::Receive(m_socket, m_receiveBuffer.get(), kReceiveSize);
    if (r.status == ksnet::IoStatus::WouldBlock)
        return true;
    if (r.status == ksnet::IoStatus::Closed) {
        m_endReason = GroupStreamEnd::Closed;
        return false;
    }
    if (r.status != ksnet::IoStatus::Done) {
        KSLOG(2) << "reading the group video stream from " << GetNetMessage()
                 << " failed: " << ksnet::ErrorText(r.error);
        m_endReason = GroupStreamEnd::Failed;
        return false;
    }
    try {
        TryParse(m_receiveBuffer.get(), static_cast<int>(r.bytes));
    } catch (const std::exception& e) {
        KSLOG(3) << "parsing the group video stream from " << GetNetMessage() << " threw: " << e.what();
        m_endReason = GroupStreamEnd::BadStream;
        return false;
    }
    return IsOpen();
}

void ScreenGroupVideoClient::WorkingThread()
{
    KSLOG(1) << "ScreenGroup Thread started";
    FdSet set;
    m_lastTurn = Clock::now();
    while (m_running.load()) {
        set.Reset();
        if (!BuildFdSet(set)) {
            Thread::Sleep(DURATION);
            continue;
        }
        m_redial.AddTo(set);
        if (m_fresh != ksnet::kInvalidSocket)
            set.SetRead(m_fresh);
        const int ready = set.SelectMilliSeconds(DURATION);
        if (ready < 0) {
            // Only after a failed wait: a wait that timed out has waited
            // already, and sleeping on top would hold back a picture that
            // arrives just after it (at 30 frames a second and a 25 ms wait,
            // about every other picture, by some 17 ms).
            Thread::Sleep(DURATION);
            set.Reset();
        }
        const auto now = Clock::now();
        // A pause first: what the wait found then is the past (the set's
        // attempt and new connection, if any, are dropped).
        const bool paused = ReaderWasPaused(now);
        // A new connection next: the server closes the old one for it, and
        // that close is no end of the stream. The set names the old socket,
        // which is read no more once it was replaced.
        bool replaced = !paused && Redial(now, m_redial.Check(set, now, m_watch.connectTimeout));
        if (!paused && !replaced && m_fresh != ksnet::kInvalidSocket && set.ReadyToRead(m_fresh))
            replaced = TakeFresh(now);
        if (ready > 0 && !paused && !replaced && IsOpen())
            ProcessFdSet(set);
        Watch(Clock::now());
    }
    m_redial.Drop();
    KSLOG(1) << "ScreenGroup Thread End And CloseSocket";
}

void ScreenGroupVideoClient::HeaderComplete()
{
    // Read as signed, as the sender's field is: the top bit set is a length
    // below 1.
    if (static_cast<int32_t>(m_length) < 1) {
        // Eight bytes from the peer each: at most a line a second.
        unsigned long long leftOut = 0;
        if (m_emptyPacketLines.Admit(&leftOut))
            KSLOG(3) << "[recv length]" << static_cast<int32_t>(m_length) << "[recv timestamp]" << m_timestamp
                     << kslog::LeftOut(leftOut);
        m_packet.reset();
        m_state = 0;
        if (m_observer)
            m_observer->OnVideoData(nullptr, 0);
        return;
    }
    if (m_length > kMaxGroupPacketBytes) {
        KSLOG(3) << "[recv length]" << m_length << " above " << kMaxGroupPacketBytes << " from " << GetNetMessage()
                 << "; closing the stream";
        m_state = kBrokenState;
        End(GroupStreamEnd::BadStream);
        return;
    }
    auto packet = std::make_shared<Packet>();
    packet->length = m_length;
    packet->timestamp = m_timestamp;
    packet->data.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(m_length) + kGroupPacketPadding]());
    if (!packet->data) {
        KSLOG(3) << "no memory for a packet of " << m_length << " bytes; closing the stream";
        m_state = kBrokenState;
        End(GroupStreamEnd::BadStream);
        return;
    }
    m_packet = std::move(packet);
    m_state = kPayloadState;
}

void ScreenGroupVideoClient::TryParse(char* data, int len)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!m_heard) {
        // The watch runs from here (a pause in this very block counts too).
        m_heard = true;
        m_lastPicture = m_lastHeard = m_lastBytes = Clock::now();
    }
    int i = 0;
    while (i < len && m_state != kBrokenState && !m_catchingUp) {
        if (m_state < kHeaderBytes) {
            uint32_t& field = m_state < 4 ? m_length : m_timestamp;
            if (m_state == 0 || m_state == 4)
                field = 0;
            field = (field << 8) | bytes[i++];
            if (++m_state == kHeaderBytes)
                HeaderComplete();
            continue;
        }
        Packet& p = *m_packet;
        const std::size_t want = static_cast<std::size_t>(p.length) - p.received;
        const std::size_t take = std::min(want, static_cast<std::size_t>(len - i));
        std::memcpy(p.data.get() + p.received, bytes + i, take);
        p.received += take;
        i += static_cast<int>(take);
        if (p.received == p.length) {
            m_state = 0;
            // A delivery that held the reader up leaves the rest of the block
            // to the past.
            if (ReaderWasPaused(Clock::now()))
                break;
            namespace stamps = ks::platform::stamps;
            stamps::Stamp(stamps::Stage::kRead, p.timestamp);
            if (m_observer)
                m_observer->OnVideoData(p.data.get(), static_cast<int>(p.length));
            stamps::Stamp(stamps::Stage::kFed, p.timestamp);
            if (ClassifyAccessUnit(p.data.get(), p.length).slice) {
                m_lastPicture = Clock::now();
                m_redialsSincePicture = 0;
                m_redialUncounted = false;
            }
        }
    }
    // The watch counts from here: time spent delivering is not silence.
    const Clock::time_point now = Clock::now();
    m_lastHeard = now;
    m_lastBytes = now;
    m_redialing = false;
}
