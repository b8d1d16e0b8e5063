/*
 * Turns the bytes received on one connection into messages for the dispatcher. TryParse appends to
 * the inbox, TakeRecords cuts complete length-prefixed records off its front, and TakeRecord
 * either answers a small Ping from its envelope or decodes the record and passes the messages on
 * to Answer and Keep. Keep queues each message with a ticket that counts against the in-flight cap
 * until it is dropped. ProcessBacklog must run once per cycle, since it alone refills the record
 * budget. In legacy mode the inbox, budget and cap are bypassed and the codec does the framing.
 */
#include "command/transport/CmdTcpClientItem.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <list>
#include <memory>

#include "command/messages/CmdType.h"
#include "command/messages/DataBuffer.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/BuilderSupport.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/EnvelopeCodec.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "command/transport/FrameLogger.h"
#include "command/transport/Sequencer.h"
#include "common/PlainPeerText.h"
#include "platform/log/Logger.h"

namespace {

// Envelopes up to this size are looked at before decoding, to answer a Ping
// from its header; a real Ping is a few dozen bytes.
constexpr std::size_t kPingProbeBytes = 1024;

// Incomplete means wait for more bytes; Broken can't be mended by further bytes, so TakeRecords
// closes the connection.
enum class Prefix { Complete, Incomplete, Broken };

// The varint length in front of a record, as the codec frames it: at most 5
// bytes, at most DifferentProtocol::kMaxEnvelopeBytes.
Prefix ReadPrefix(const char* p, std::size_t n, std::size_t* prefixBytes, std::size_t* length)
{
    // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300 with a prefix of 2
    // bytes. The fifth byte is shifted by 28, which can pass 32 bits, hence the 64-bit value.
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == n)
            return Prefix::Incomplete;
        const auto byte = static_cast<std::uint8_t>(p[i]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) {
            // Checked as soon as the prefix ends, so an oversized record is refused without first
            // collecting its body in the inbox.
            if (value > DifferentProtocol::kMaxEnvelopeBytes)
                return Prefix::Broken;
            *prefixBytes = i + 1;
            *length = static_cast<std::size_t>(value);
            // The subtraction cannot wrap: byte i was read, so n is at least i + 1.
            return n - *prefixBytes >= *length ? Prefix::Complete : Prefix::Incomplete;
        }
    }
    return Prefix::Broken;
}

// The Ping answer. Built at most once per millisecond: its only changing
// field is the builder's clock, so a flood of Pings shares one buffer.
std::shared_ptr<TcpDataBuffer> PingAnswer()
{
    // One cache per thread, so no lock is needed. A rebuild replaces the pointer and leaves the
    // old buffer untouched for any send queue still holding it.
    thread_local std::shared_ptr<TcpDataBuffer> cached;
    thread_local std::int64_t builtAt = -1;
    const std::int64_t now = builder::NowMilliseconds();
    if (!cached || now != builtAt) {
        const auto ping = ProtocolManager::Ping();
        if (!ping || ping->length <= 0)
            return {};
        cached = std::make_shared<TcpDataBuffer>(ping->data, ping->length);
        builtAt = now;
    }
    return cached;
}

}  // namespace

// Held by shared_ptr apart from the connection, because tickets may be released on worker threads
// after the connection is gone.
struct CmdTcpClientItem::InFlight {
    std::atomic<int> count{0};
    std::shared_ptr<ksnet::WakeEvent> wake;

    void Release()
    {
        // The network thread stopped taking this connection's records at the
        // cap; the first release below it must wake it.
        if (count.fetch_sub(1) == kMaxInFlight && wake)
            wake->Signal();
    }
};

CmdTcpClientItem::CmdTcpClientItem(ksnet::SOCKET& socket, const sockaddr& address, std::shared_ptr<PeerLog> peerLog)
    : TcpConnectionItem(socket, address, INT_MAX, kSendBudget),
      m_codecKey(DifferentProtocol::NewKey("CmdTcpClientItem", GetNetMessage())),
      m_acceptedAt(std::chrono::steady_clock::now()),
      m_peerLog(peerLog ? std::move(peerLog)
                        : std::make_shared<PeerLog>("the connection from " + GetNetMessage(),
                                                    PeerLog::kConnectionLines, GetIP())),
      m_inFlight(std::make_shared<InFlight>())
{
    const PeerLog::Scope scope(m_peerLog);
    KSLOG_PEER(1) << "GetDeviceNet:" << GetNetMessage();
}

CmdTcpClientItem::~CmdTcpClientItem()
{
    DifferentProtocol::DropKey(m_codecKey);
}

std::vector<CmdTcpClientItem::Inbound> CmdTcpClientItem::TakeInbound()
{
    // The swap leaves m_inbound empty, so no entry is handed out twice.
    std::vector<Inbound> taken;
    taken.swap(m_inbound);
    return taken;
}

bool CmdTcpClientItem::CloseIfUnidentified(std::chrono::steady_clock::time_point now)
{
    // An already closed connection returns false here, so the timeout is neither logged nor acted
    // on again.
    if (!IsOpen() || !m_deviceUuid.empty() || now - m_acceptedAt < kIdentifyTimeout)
        return false;
    KSLOG_PEER(2) << "Client " << GetNetMessage() << " sent no connect request within " << kIdentifyTimeout.count()
                  << " s; closing";
    CloseSocket();
    return true;
}

bool CmdTcpClientItem::CompleteRecordWaits() const
{
    if (m_inboxStart >= m_inbox.size())
        return false;
    std::size_t prefix = 0;
    std::size_t length = 0;
    // A broken prefix counts as waiting: taking it closes the connection.
    return ReadPrefix(m_inbox.data() + m_inboxStart, m_inbox.size() - m_inboxStart, &prefix, &length) !=
           Prefix::Incomplete;
}

bool CmdTcpClientItem::RoomInFlight() const
{
    // Only the network thread raises the count and workers only lower it, so a true answer stays
    // true until that thread keeps another message.
    return m_inFlight->count.load() < kMaxInFlight;
}

bool CmdTcpClientItem::HasBacklog() const
{
    // Asked twice a cycle for every connection: the inbox, almost always
    // empty, first; the in-flight count lives in an object of its own.
    return IsOpen() && CompleteRecordWaits() && RoomInFlight();
}

bool CmdTcpClientItem::WantsRead() const
{
    // A partial record must keep the socket readable, or its remaining bytes would never arrive.
    // The in-flight cap plays no part here: it stops reading only once a complete record is left
    // waiting.
    return !CompleteRecordWaits();
}

bool CmdTcpClientItem::ProcessBacklog()
{
    // Refilled even when nothing waits, because TryParse draws on the same count: if 40 records
    // come from the backlog, 24 are left for bytes read later in the cycle.
    m_budget = kRecordsPerCycle;
    if (!HasBacklog())
        return false;
    const PeerLog::Scope scope(m_peerLog);
    TakeRecords();
    return true;
}

void CmdTcpClientItem::TryParse(char* data, int length)
{
    if (!data || length <= 0)
        return;
    const PeerLog::Scope scope(m_peerLog);
    if (!DifferentProtocol::m_IsNewVersion) {
        // The legacy frame codec keeps its own framing.
        auto chunk = std::make_shared<DataBuffer>(data, length);
        // Messages decoded ahead of the bad length are still answered and kept; the connection
        // closes after them.
        bool broken = false;
        for (const auto& message : DifferentProtocol::Deserialize(m_codecKey, chunk, true, &broken)) {
            if (message)
                Answer(message);
            if (!IsOpen())
                return;
        }
        if (broken) {
            KSLOG_PEER(2) << "Client " << GetNetMessage() << " , " << LoggedPeerText(m_deviceUuid)
                          << " sent a legacy frame length that cannot be stepped over; closing";
            CloseSocket();
        }
        return;
    }
    // Used bytes are dropped here once per chunk rather than after every record, which would move
    // the remaining inbox up to 64 times a cycle.
    if (m_inboxStart > 0) {
        m_inbox.erase(0, m_inboxStart);
        m_inboxStart = 0;
    }
    m_inbox.append(data, static_cast<std::size_t>(length));
    TakeRecords();
}

void CmdTcpClientItem::TakeRecords()
{
    while (m_budget > 0 && RoomInFlight() && IsOpen() && m_inboxStart < m_inbox.size()) {
        const char* const start = m_inbox.data() + m_inboxStart;
        std::size_t prefix = 0;
        std::size_t length = 0;
        const Prefix p = ReadPrefix(start, m_inbox.size() - m_inboxStart, &prefix, &length);
        if (p == Prefix::Incomplete)
            break;
        if (p == Prefix::Broken) {
            KSLOG_PEER(2) << "Client " << GetNetMessage() << " , " << LoggedPeerText(m_deviceUuid)
                          << " sent a broken stream (length prefix over " << DifferentProtocol::kMaxEnvelopeBytes
                          << " bytes or longer than 5 bytes); closing";
            m_inbox.clear();
            m_inboxStart = 0;
            CloseSocket();
            return;
        }
        --m_budget;
        // Stepped past before the record is handled, so it is consumed even if handling it closes
        // the connection. `start` stays valid because nothing below TakeRecord changes m_inbox. A
        // lone zero byte has prefix 1 and length 0, and advances by 1.
        m_inboxStart += prefix + length;
        TakeRecord(start, prefix + length, prefix);
    }
    // A partial record at the end stays in place, and the next TryParse completes it.
    if (m_inboxStart >= m_inbox.size()) {
        m_inbox.clear();
        m_inboxStart = 0;
    }
}

void CmdTcpClientItem::TakeRecord(const char* record, std::size_t size, std::size_t bodyOffset)
{
    const std::size_t body = size - bodyOffset;
    bool pingAnswered = false;
    // A larger body, or one that does not parse or is no Ping, falls through to the full decode
    // below.
    if (body <= kPingProbeBytes) {
        KavroMessage envelope;
        if (envelope.ParseFromArray(record + bodyOffset, static_cast<int>(body)) && envelope.cmdtype() == 0 &&
            envelope.cmdnum() == 0) {
            Sequencer::GetInstance()->SetSequence(static_cast<unsigned int>(envelope.sequence()));
            AnswerPing();
            if (!MessageDispatcher::GetInstance()->HasMessageCallbacks(0))
                return;
            // The sender has its answer already, so the decoded Ping goes straight to Keep; Answer
            // would send a second one.
            pingAnswered = true;
        }
    }
    auto bytes = std::make_shared<DataBuffer>(record, static_cast<int32_t>(size));
    for (const auto& message : DifferentProtocol::Deserialize(m_codecKey, bytes, true)) {
        if (!message)
            continue;
        if (pingAnswered)
            Keep(message);
        else
            Answer(message);
        if (!IsOpen())
            return;
    }
}

void CmdTcpClientItem::AnswerPing()
{
    if (const auto answer = PingAnswer())
        QueueOnServerThread(answer);
}

void CmdTcpClientItem::Answer(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    FrameLogger::LogReceivedFrame(message);
    Sequencer::GetInstance()->SetSequence(message->sequence);

    // Reached by Pings from the legacy codec and by those too large for the envelope probe.
    if (message->cmdType == static_cast<char>(CmdType::Ping) && message->cmdNum == 0) {
        AnswerPing();
    } else if (message->cmdType == static_cast<char>(CmdType::Session) &&
               message->cmdNum == SDK_Session::CmdNum::ConnectRequest) {
        const auto request = std::dynamic_pointer_cast<SDK_Session::ConnectRequestMessage>(message);
        // Repeating the current uuid changes nothing, but the request is still kept for the
        // dispatcher.
        if (request && !request->deviceUuid.empty() && request->deviceUuid != m_deviceUuid) {
            // Asked before any state changes. A refused request returns ahead of Keep, so it never
            // reaches the dispatcher.
            if (m_uuidRefusal && m_uuidRefusal(*this, request->deviceUuid)) {
                KSLOG_PEER(2) << "Client " << GetNetMessage() << " asked for uuid "
                              << LoggedPeerText(request->deviceUuid)
                              << ", which a connection from another address holds; refused, closing";
                CloseSocket();
                return;
            }
            // Queued ahead of the request itself: going from A to B yields "left A", then the
            // request carrying B, and the server handles them in that order.
            if (!m_deviceUuid.empty()) {
                // One connection is one device: the uuid it leaves is gone.
                Inbound left;
                left.leftUuid = m_deviceUuid;
                left.message.peerLog = m_peerLog;
                m_inbound.push_back(std::move(left));
            }
            // Set before Keep runs, so the connect request already travels under its new uuid.
            m_deviceUuid = request->deviceUuid;
            KSLOG_PEER(1) << "Receice client uuid:" << LoggedPeerText(m_deviceUuid);
        } else if (request && request->deviceUuid.empty()) {
            // A request without a uuid must not make a known sender unreachable.
            KSLOG_PEER(2) << "Client " << GetNetMessage() << " sent a connect request without deviceUuid; keeping \""
                          << LoggedPeerText(m_deviceUuid) << "\"";
        }
    }
    Keep(message);
}

void CmdTcpClientItem::Keep(const std::shared_ptr<SDK_Message::MessageHeader>& message)
{
    // Fetched here rather than in the constructor, because the server sets the wake event only
    // after constructing the item.
    if (!m_inFlight->wake)
        m_inFlight->wake = GetWakeEvent();
    const std::shared_ptr<InFlight> inFlight = m_inFlight;
    inFlight->count.fetch_add(1);

    Inbound in;
    in.message.cmdType = message->cmdType;
    in.message.cmdNum = message->cmdNum;
    in.message.clientIp = GetIP();
    // Fixed at this moment: messages queued before a uuid change keep the old uuid.
    in.message.clientUuid = m_deviceUuid;
    in.message.message = message;
    // The pointer is null, but shared_ptr still runs its deleter when the last copy goes, so the
    // slot is returned even if the message is discarded undelivered. The lambda captures the
    // counter, not the connection, which may be destroyed first.
    in.message.ticket = std::shared_ptr<void>(nullptr, [inFlight](void*) { inFlight->Release(); });
    in.message.peerLog = m_peerLog;
    m_inbound.push_back(std::move(in));
}
