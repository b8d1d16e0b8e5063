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
    case GroupStreamEnd::Lost: return "lost (the link or its pictures stayed away)";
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

void ScreenGroupVideoClient::Redial(Clock::time_point now, GroupRedial::Result result)
{
    switch (result) {
    case GroupRedial::Result::Connected: {
        // The new connection is the stream from here on; the server dropped
        // the old one for it (or drops it as it reads its close).
        const ksnet::SOCKET old = m_socket.exchange(m_redial.Take());
        ksnet::CloseSocket(old);
        m_state = 0;
        m_packet.reset();
        m_lastHeard = now;
        m_probed = false;
        m_redialing = false;
        ++m_redialsSincePicture;
        const unsigned count = m_redials.fetch_add(1) + 1;
        KSLOG(1) << "the group video stream from " << GetNetMessage() << " goes on over a new connection (" << count
                 << " so far)";
        return;
    }
    case GroupRedial::Result::Refused:
        // Nothing listens there any more: the server closed, as a FIN says.
        KSLOG(2) << "the group video server " << GetNetMessage() << " refused the stream's new connection";
        End(GroupStreamEnd::Closed);
        return;
    default: return;
    }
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
    const auto quiet = now - m_lastHeard;
    const auto dueAfter = [&](std::chrono::milliseconds bound, Clock::duration elapsed) {
        return bound.count() > 0 && elapsed >= bound;
    };
    const bool noPicture = dueAfter(m_watch.noPictureAfter, now - m_lastPicture);
    if (!noPicture && !dueAfter(m_watch.redialAfter, quiet) && !dueAfter(m_watch.lostAfter, quiet))
        return;
    // What waits in the socket first: after a pause of the whole process the
    // stream's bytes are there, and its silence was the reader's.
    ksnet::PollEntry waiting{m_socket.load(), ksnet::kPollRead, 0};
    if (ksnet::Poll(&waiting, 1, 0) > 0)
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
        // Bytes that still come are a server that is there and shows nothing;
        // nothing at all may be one stopped for a while.
        const bool flowing = m_watch.redialAfter.count() > 0 && now - m_lastBytes < m_watch.redialAfter;
        KSLOG(2) << "the group video stream from " << GetNetMessage() << " brought no picture for "
                 << m_watch.noPictureAfter.count() << " ms" << (flowing ? ", only other bytes" : "");
        End(flowing ? GroupStreamEnd::NoPicture : GroupStreamEnd::Lost);
        return;
    }
    if (m_watch.redialAfter.count() == 0)
        return;
    if (!m_redialing) {
        // The link answers: the silence is the server's source's, and a new
        // connection would bring nothing more.
        if (now - linkHeard < m_watch.redialAfter)
            return;
        if (m_watch.redialsWithoutPicture > 0 && m_redialsSincePicture >= m_watch.redialsWithoutPicture) {
            KSLOG(2) << "the group video stream from " << GetNetMessage() << " went silent again after "
                     << m_redialsSincePicture << " new connections without a picture";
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
    while (m_running.load()) {
        set.Reset();
        if (!BuildFdSet(set)) {
            Thread::Sleep(DURATION);
            continue;
        }
        m_redial.AddTo(set);
        const int ready = set.SelectMilliSeconds(DURATION);
        if (ready < 0) {
            // Only after a failed wait: a wait that timed out has waited
            // already, and sleeping on top would hold back a picture that
            // arrives just after it (at 30 frames a second and a 25 ms wait,
            // about every other picture, by some 17 ms).
            Thread::Sleep(DURATION);
            set.Reset();
        }
        // A new connection first: the server closes the old one for it, and
        // that close is no end of the stream. The set names the old socket,
        // which is read no more once it was replaced.
        const auto now = Clock::now();
        const GroupRedial::Result redial = m_redial.Check(set, now, m_watch.connectTimeout);
        Redial(now, redial);
        if (ready > 0 && redial != GroupRedial::Result::Connected && IsOpen())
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
    int i = 0;
    while (i < len && m_state != kBrokenState) {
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
            namespace stamps = ks::platform::stamps;
            stamps::Stamp(stamps::Stage::kRead, p.timestamp);
            if (m_observer)
                m_observer->OnVideoData(p.data.get(), static_cast<int>(p.length));
            stamps::Stamp(stamps::Stage::kFed, p.timestamp);
            if (ClassifyAccessUnit(p.data.get(), p.length).slice) {
                m_lastPicture = Clock::now();
                m_redialsSincePicture = 0;
            }
        }
    }
    // The watch counts from here: time spent delivering is not silence.
    const Clock::time_point now = Clock::now();
    if (!m_heard)
        m_lastPicture = now;
    m_lastHeard = now;
    m_lastBytes = now;
    m_heard = true;
    m_redialing = false;
}
