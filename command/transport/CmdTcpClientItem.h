// One sender's command connection.
//
// Received bytes wait in the connection's inbox and are taken record by
// record, at most kRecordsPerCycle per cycle of the network thread and only
// while fewer than kMaxInFlight of its messages are still with the
// dispatcher; while records wait, the socket is not read, so a flooding
// sender is held back by TCP and the other senders are served every cycle.
// A Ping is answered from its envelope alone (no payload decode, no frame
// log, and no dispatch unless a module listens to family 0).
//
// The connection's PeerLog paces the lines it and its messages cause, with
// its address's and all peers' (PeerLog::Budget): it is the network thread's
// connection while the server serves it, and travels with each message to
// the dispatcher's call-backs.
//
// Threads: the command server's network thread alone calls TryParse,
// ProcessBacklog, TakeInbound, HasBacklog and sets the device uuid, always
// under the server's client-list lock; other threads read the uuid (GetUuid)
// only under that same lock, while looking up the connection for a send. The
// in-flight count is shared with the dispatcher's workers (atomic), whose
// last release below the cap signals the server's wake event.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdhub_export.h"
#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/MessageHeader.h"
#include "command/transport/PeerLog.h"
#include "command/transport/TcpConnectionItem.h"

class CMDHUB_EXPORT CmdTcpClientItem : public TcpConnectionItem {
public:
    // Replies to a sender are small; a queue this full means the sender has
    // stopped reading (twice the largest envelope a stream may carry).
    static constexpr std::size_t kSendBudget = 8u * 1024u * 1024u;
    // Records taken from one connection per cycle: a lone zero byte is a
    // whole Ping, so one 64 KiB read may hold 65536 of them.
    static constexpr int kRecordsPerCycle = 64;
    // Messages of one connection pushed to the dispatcher whose call-backs
    // have not all returned; beyond it the connection waits, so one sender's
    // burst never queues more than this ahead of another sender's request.
    static constexpr int kMaxInFlight = 16;
    // A sender sends its connect request as soon as it is connected; a
    // connection still without a uuid after this only holds a slot.
    static constexpr std::chrono::seconds kIdentifyTimeout{5};

    // Asked before a connect request's uuid is taken: true refuses it (the
    // connection is then closed). Called on the network thread under the
    // client-list lock.
    using UuidRefusal = std::function<bool(const CmdTcpClientItem& item, const std::string& uuid)>;

    // What one cycle produced, in order: a message for the dispatcher, or,
    // with `leftUuid` set, the uuid this connection gave up for another one.
    struct Inbound {
        Message message;
        std::string leftUuid;
    };

    // `peerLog` paces the connection's lines (one of its own, for its
    // address, when null).
    CmdTcpClientItem(ksnet::SOCKET& socket, const sockaddr& address, std::shared_ptr<PeerLog> peerLog = nullptr);
    // Drops the codec's reassembly state of this connection.
    ~CmdTcpClientItem() override;

    // The device uuid of the latest session connect request with a non-empty
    // uuid; empty before one arrives.
    std::string GetUuid() const { return m_deviceUuid; }
    // Closes the connection when it is still without a uuid kIdentifyTimeout
    // after its accept; true when it did.
    bool CloseIfUnidentified(std::chrono::steady_clock::time_point now);

    // Set by the server before the connection is shared.
    void SetUuidRefusal(UuidRefusal refusal) { m_uuidRefusal = std::move(refusal); }

    // The pace of this connection's lines, shared with its messages.
    const std::shared_ptr<PeerLog>& GetPeerLog() const { return m_peerLog; }

    // Appends the chunk to the inbox and takes what this cycle's budget
    // allows: answers each Ping at once on this connection, learns the uuid
    // from a session connect request, and keeps every message for
    // TakeInbound. A stream with a length no envelope may have, or a uuid
    // that is refused, closes the connection.
    void TryParse(char* data, int length) override;

    // What was taken since the last call, in order of arrival, for the server
    // to hand on once it has released its lock.
    std::vector<Inbound> TakeInbound();
    // True when complete records wait and may be taken now: the server then
    // polls without waiting.
    bool HasBacklog() const;

protected:
    bool WantsRead() const override;
    bool ProcessBacklog() override;

private:
    struct InFlight;

    // Takes records from the inbox while the cycle's budget and the in-flight
    // cap allow.
    void TakeRecords();
    void TakeRecord(const char* record, std::size_t size, std::size_t bodyOffset);
    void Answer(const std::shared_ptr<SDK_Message::MessageHeader>& message);
    void AnswerPing();
    void Keep(const std::shared_ptr<SDK_Message::MessageHeader>& message);
    bool CompleteRecordWaits() const;
    bool RoomInFlight() const;

    std::string m_deviceUuid;
    const std::string m_codecKey;  // names this byte stream in the codec's reassembly table
    const std::chrono::steady_clock::time_point m_acceptedAt;
    UuidRefusal m_uuidRefusal;
    const std::shared_ptr<PeerLog> m_peerLog;
    std::string m_inbox;            // received, not yet taken from m_inboxStart on
    std::size_t m_inboxStart = 0;
    int m_budget = kRecordsPerCycle;  // records this cycle may still take
    std::shared_ptr<InFlight> m_inFlight;
    std::vector<Inbound> m_inbound;
};
