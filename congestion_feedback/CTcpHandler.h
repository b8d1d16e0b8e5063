// Frame acknowledgement listener of one video stream.
//
// A sender that streams video also connects to the port right after the
// receiver's video port and sends one 23-byte record per video frame. Each
// record is answered with one 39-byte acknowledgement, as soon as the frame
// with the same sequence number has arrived whole on the video connection
// (CTcpResponse), or 2 seconds after the record arrived, whichever is first;
// a record that comes after its frame is answered as soon as it is read.
// The acknowledgement carries the time since the connection was accepted, the
// number of frames acknowledged and the number of frame bytes received, from
// which the sender paces its stream.
//
// Threads: one io thread ("CtcpIoThread", the handler's worker thread) runs
// accept, reads, parsing, the record timers and write completions;
// CTcpResponse is called on the video listener's thread. `m_mutex` guards the record table, the time origin, the
// two counters and the connection generation; it is never held while calling
// out. A frame that arrives whole before its record is kept in a short
// history (`m_completed`, under `m_mutex`), so that the record, when it is
// read, is answered at once as received. Writes on the peer socket are started on the io thread only, one at a
// time, in the order the replies were made.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio.hpp>

#include "flowguard_export.h"
#include "platform/thread/WorkerThread.h"

#pragma pack(push, 1)
// The sender's record. Bytes 0-2 and 7-22 are the sender's own; they are kept
// and echoed, never interpreted.
struct RequesterHeader {
    uint8_t header;       // bits 7-6 version, bit 5 padding, bits 4-0 format
    uint8_t reserved1;
    uint8_t reserved2;
    uint8_t sequence[4];  // frame sequence number, big-endian
    uint8_t data[16];
};

// The acknowledgement. All numbers big-endian.
struct ReplierHeader {
    uint8_t header;        // 0x41
    uint8_t kind;          // 0x02
    uint8_t length;        // 0x27, the acknowledgement's own length
    uint8_t sequence[4];   // the record's sequence bytes
    uint8_t data[16];      // the record's bytes 7-22
    uint8_t elapsedMs[4];  // since the connection was accepted, low 32 bits
    uint8_t ackCount[4];   // frames acknowledged on this connection
    uint8_t totalBytes[8]; // frame bytes acknowledged on this connection
};
#pragma pack(pop)

static_assert(sizeof(RequesterHeader) == 23, "the sender's record is 23 bytes on the wire");
static_assert(sizeof(ReplierHeader) == 39, "the acknowledgement is 39 bytes on the wire");

class FLOWGUARD_EXPORT CTcpHandler : private ks::platform::WorkerThread {
public:
    // How long a record waits for its frame before it is answered anyway.
    static constexpr long kRecordTimeoutMicros = 2000000;
    // Records waiting for their frame (each holds an armed timer). A sender
    // has only a few frames in flight; a peer that floods records past this is
    // not answered for the excess (logged), so it cannot grow timers and
    // memory without end.
    static constexpr std::size_t kMaxPendingRecords = 1024;
    // Acknowledgements waiting to be written while the peer does not read.
    static constexpr std::size_t kMaxQueuedReplies = 1024;
    // Frames remembered after they arrived whole, for a record that is read
    // after its frame (the two travel on different connections, and a small
    // frame often wins). A sender has far fewer frames in flight; an entry
    // older than kRecordTimeoutMicros no longer matches a record.
    static constexpr std::size_t kCompletedHistory = 256;

    // Binds (address, port) at once, on that one port only, and starts the io
    // thread. `address` is the adapter's IPv4 (or IPv6) address text, `port`
    // the video port + 1. Only connections from `allowedPeer` (the sender's
    // command-connection address) are served; others are closed and logged.
    // Returns an empty pointer when the listener cannot be made; `*error` then
    // names the failed step ("open", "set_option", "bind", "listen", or
    // "address" for an address text that does not parse) and the system error.
    static std::shared_ptr<CTcpHandler> Create(const std::string& address, unsigned short port,
                                               const std::string& allowedPeer, std::string* error = nullptr);

    // Stops the io thread and joins it, then closes every socket. Timers still
    // armed end without calling back.
    ~CTcpHandler();

    CTcpHandler(const CTcpHandler&) = delete;
    CTcpHandler& operator=(const CTcpHandler&) = delete;

    // Acknowledges the frame `sequence` (taken as unsigned 32-bit): `bytes` is
    // the frame's length. Sends nothing when no record for it is waiting (the
    // frame was acknowledged already or its record timed out); a frame that
    // came before its record is remembered, and its record is answered as
    // received the moment it is read. Called on the video listener's thread; the record
    // timers call it on the io thread with (sequence, true, 0). Never waits
    // for the write.
    void CTcpResponse(int sequence, bool timedOut, int bytes);

    // The bound port.
    unsigned short GetCTcpPort() const { return m_port; }

private:
    struct CompletedFrame {
        uint32_t sequence = 0;
        int bytes = 0;
        int64_t at = 0;         // steady clock, nanoseconds
        bool answered = false;  // its record has been answered
        bool used = false;
    };

    struct PendingReply {
        std::unique_ptr<ReplierHeader> reply;
        uint64_t generation;
    };

    CTcpHandler();
    bool Open(const std::string& address, unsigned short port, const std::string& allowedPeer, std::string* error);

    // The io thread: runs the io service until the destructor stops it.
    void WorkingThread() override;
    void StartAccept();
    void HandleAccept(const boost::system::error_code& error);
    void StartRecv(uint64_t generation);
    void HandleRecv(const boost::system::error_code& error, unsigned int bytes, uint64_t generation);
    void StartNextSend();
    void HandleSend(const boost::system::error_code& error, unsigned int bytes, ReplierHeader* reply);
    void ParseCtcpData(unsigned char* data, unsigned int length);
    void CtcpRecordTimeout(uint32_t key, uint64_t generation);
    void QueueReply(PendingReply reply);
    // Builds the acknowledgement of `record` and hands it to the io thread.
    void Reply(const RequesterHeader& record, int64_t origin, uint32_t count, uint64_t total, uint64_t generation);
    // Under m_mutex. The entry of `sequence` still young enough to match a
    // record, or null.
    CompletedFrame* FindCompleted(uint32_t sequence, int64_t now);
    void RememberCompleted(uint32_t sequence, int bytes, bool answered, int64_t now);
    // Under m_mutex.
    void Reset();

    // Receive buffer; unconsumed bytes of the current connection start at its
    // first byte. Io thread only.
    unsigned char m_buffer[4096];
    // Records waiting for their frame, by sequence. Under m_mutex.
    std::map<uint32_t, RequesterHeader> m_records;
    boost::asio::io_context m_io;
    // Keeps the io thread running while nothing is waiting (after an accept error).
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
    // The connected sender (at most one) and the socket the next accept fills.
    // Io thread only (after construction).
    boost::asio::ip::tcp::socket m_peer;
    boost::asio::ip::tcp::socket m_pending;
    // Frames that arrived whole, oldest overwritten first. Under m_mutex;
    // kept across connections (a frame may come before the feedback
    // connection is accepted), aged out by time.
    CompletedFrame m_completed[kCompletedHistory];
    std::size_t m_completedNext = 0;
    // Zero of the elapsed-time field, steady clock in nanoseconds. Under m_mutex.
    int64_t m_origin = 0;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::ip::address m_allowedPeer;
    std::string m_peerText;  // io thread only
    // Bytes held in m_buffer between reads, always below one record. Io thread only.
    unsigned int m_fill = 0;
    std::mutex m_mutex;
    unsigned short m_port = 0;
    // Since the last reset. Under m_mutex.
    uint64_t m_totalBytes = 0;
    uint32_t m_ackCount = 0;
    // Raised on every accepted connection; timers, reads and replies of an
    // earlier connection compare it and do nothing on a later one. Under m_mutex.
    uint64_t m_generation = 0;
    // Io thread only.
    std::size_t m_armedTimers = 0;
    bool m_recordOverflowLogged = false;
    bool m_replyOverflowLogged = false;
    std::deque<PendingReply> m_sendQueue;
    bool m_sending = false;
};
