#include "screengroup/ScreenGroupVideoClient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "platform/log/LogPace.h"
#include "platform/log/Logger.h"
#include "platform/stamps/StageStamps.h"

namespace {
constexpr int kUnlimitedEntries = 2147483647;
constexpr int kHeaderBytes = 8;
constexpr int kPayloadState = 8;
constexpr int kBrokenState = 9;
}  // namespace

const char* GroupStreamEndText(GroupStreamEnd end)
{
    switch (end) {
    case GroupStreamEnd::Closed: return "closed by the server";
    case GroupStreamEnd::Failed: return "reset or broken";
    case GroupStreamEnd::Lost: return "lost (nothing came within the deadline)";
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
    if (const unsigned long long leftOut = m_emptyPacketLines.TakeLeftOut())
        KSLOG(3) << leftOut << " more packets without bytes from " << GetNetMessage() << " left out of the log";
    // The owner is deleting the client: nothing to report.
    TcpConnectionItem::CloseSocket();
    m_packet.reset();
}

void ScreenGroupVideoClient::Start()
{
    if (!Thread::Start())
        KSLOG(3) << "Thread Start Fail";
}

void ScreenGroupVideoClient::CloseSocket()
{
    const bool wasOpen = IsOpen();
    TcpConnectionItem::CloseSocket();
    if (!wasOpen || m_ended.exchange(true))
        return;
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
        const int ready = set.SelectMilliSeconds(DURATION);
        if (ready < 0) {
            // Only after a failed wait: a wait that timed out has waited
            // already, and sleeping on top would hold back a picture that
            // arrives just after it (at 30 frames a second and a 25 ms wait,
            // about every other picture, by some 17 ms).
            Thread::Sleep(DURATION);
        } else if (ready > 0) {
            ProcessFdSet(set);
        }
        if (m_deadline.count() > 0 && m_heard && IsOpen() &&
            std::chrono::steady_clock::now() - m_lastHeard >= m_deadline) {
            KSLOG(2) << "the group video stream from " << GetNetMessage() << " brought nothing for "
                     << m_deadline.count() << " ms";
            End(GroupStreamEnd::Lost);
        }
    }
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
        }
    }
    // The deadline counts from here: time spent delivering is not silence.
    m_lastHeard = std::chrono::steady_clock::now();
    m_heard = true;
}
