// What stands between the network and the HTTP library of an upload server.
//
// Any host of the network can reach an upload server's port. The HTTP library
// reads a request's head line by line into buffers without any bound, keeps
// a connection on one of its two request threads while it waits, and reads a
// chunked body's size lines without bound too: one endless header line, or a
// few silent connections, would exhaust the receiver's memory or keep the
// sender's own uploads waiting. So the gate accepts the connections itself,
// reads every request head on its own thread (all waiting connections in one
// poll loop, each with a deadline and bounded in size), and only a request
// that names the transfer's token and identifier, with a body no larger than
// the transfer announced, reaches the library's request handling on one of
// the gate's workers. There it reads through a stream with time-outs, large
// reads and a bound on the body (also on a chunked body's framing). A body
// of a known length can also be taken from that stream directly, a socket
// buffer at a time (RequestBody): the library hands a content receiver
// 4 KiB pieces, each one more copy and call.
//
// Threads: Bind on the owner's thread before Run; Run is the listen thread's
// body and returns once the workers have finished; Stop from any thread
// (also from a request handler on a worker).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log/LogBudget.h"
#include "platform/log/LogPace.h"
#include "platform/net/Socket.h"

namespace httplib {
class Stream;
}

namespace filedrop {

// Bounds on a request head, which anyone may send before being checked.
constexpr size_t kMaxRequestHeadBytes = 16 * 1024;
constexpr size_t kMaxHeadLineBytes = 8 * 1024;
constexpr size_t kMaxHeadLines = 64;
// A head must be complete this long after the connection was accepted.
constexpr int kHeadTimeoutMs = 5000;
// Longest wait for the next bytes of a body, or for a response to leave.
constexpr int kBodyTimeoutMs = 5000;
// Connections whose head is still awaited; a newer one closes the oldest,
// so a flood of idle connections cannot keep a sender out.
constexpr size_t kMaxWaitingHeads = 32;
// Admitted requests waiting for a worker; more are refused.
constexpr size_t kMaxQueuedRequests = 16;
// One read of a body takes whatever the socket holds up to this, so a fast
// upload costs one system call per socket buffer rather than per 4 KiB.
// Each worker keeps one such buffer.
constexpr size_t kBodyReadBytes = 1024 * 1024;
// Longest size line of a chunked body (size, extensions, CR LF).
constexpr size_t kMaxChunkLineBytes = 1024;

// What the gate learnt of a request head.
struct RequestHead {
    std::string method;
    std::string path;        // decoded, without the query
    std::string token;       // query value "token", empty when missing
    std::string identifier;  // query value "identifier", empty when missing
    bool chunked = false;
    bool hasLength = false;
    uint64_t contentLength = 0;
};

enum class HeadStatus {
    kIncomplete,  // more bytes are needed
    kTooLarge,    // a bound above was passed
    kMalformed,   // not an HTTP request head
    kComplete,    // `bytes` is the head's length, blank line included
};

// Reads `data` as the start of a request. With only the request line
// complete, `head` already has method, path and query values and the status
// is kIncomplete with `*requestLine` true.
HeadStatus ParseRequestHead(const std::string& data, RequestHead* head, size_t* bytes, bool* requestLine);

// Follows a chunked body's framing and refuses size lines longer than
// kMaxChunkLineBytes, trailers beyond the head bounds and more data than
// `maxData` in all.
class ChunkedBodyCheck {
public:
    explicit ChunkedBodyCheck(uint64_t maxData) : m_maxData(maxData) {}
    // False once the body broke a bound; it stays false.
    bool Feed(const char* data, size_t length);

private:
    enum class State { kSizeLine, kData, kDataEnd, kTrailer, kDone, kFailed };
    State m_state = State::kSizeLine;
    uint64_t m_maxData;
    uint64_t m_total = 0;
    uint64_t m_size = 0;
    uint64_t m_left = 0;
    size_t m_lineBytes = 0;
    size_t m_trailerLines = 0;
    bool m_sizeEnded = false;  // past the hex digits of the size line
    bool m_sizeDigits = false;
};

// The body of the request a worker serves, read past the HTTP library.
// Only for a body with a Content-Length and no transfer coding; the same
// stream's reads by the library and these pieces are one sequence, so the
// library must have read the head and nothing of the body. Worker thread.
class RequestBody {
public:
    virtual ~RequestBody() = default;
    // Whether the body has a length and no transfer coding.
    virtual bool Plain() const = 0;
    // Lends the next piece of the body, valid until the next call: its size,
    // 0 once the whole body was read, -1 when the connection failed, ended
    // early, fell silent for kBodyTimeoutMs, or the gate was stopped with
    // `abortReads`.
    virtual long long Next(const char** data) = 0;
};

// The upload servers' per-request lines (refusals, a wrong token or path)
// are a peer's: they are paced with the other lines of the request's
// address and of all peers, by the process's budget of them
// (PeerLog::Budget, the command server's), or the one
// HttplibReceiver::UseLogBudget names, with the count left out.
kslog::LogBudget& PeerLineBudget();
void UsePeerLineBudget(kslog::LogBudget& budget);

// While it lives, KSLOG_UPLOAD_PEER lines on this thread are the peer's.
// Gate thread.
class PeerLineScope {
public:
    explicit PeerLineScope(const sockaddr_in& peer);
    ~PeerLineScope();
    PeerLineScope(const PeerLineScope&) = delete;
    PeerLineScope& operator=(const PeerLineScope&) = delete;

    static bool Admit(unsigned long long* leftOut, const char** leftOutWhat);
    static void Charge(std::size_t bytes);

private:
    kslog::LogBudget& m_budget;
    const std::shared_ptr<kslog::LogBudget::Source> m_source;
    PeerLineScope* m_previous;
};

// A log line of the thread's PeerLineScope; not formatted when left out.
#define KSLOG_UPLOAD_PEER(severity)                                                                              \
    for (kslog::PacedLine upload_line_(&::filedrop::PeerLineScope::Admit, &::filedrop::PeerLineScope::Charge,    \
                                       __FILE__, __LINE__, __PRETTY_FUNCTION__, (severity));                     \
         upload_line_.Pending(); upload_line_.Done())                                                            \
    upload_line_.stream()

class UploadGate {
public:
    // Decides on a request once its request line is known. Gate thread.
    using Admit = std::function<bool(const RequestHead& head)>;

    // Hands an admitted request, head and all, to the HTTP library; `body`
    // lives as long as the stream. Worker.
    using ServeRequest = std::function<void(httplib::Stream& stream, RequestBody& body)>;

    // `bodyBudget`: the most body bytes a request may bring (for a chunked
    // body, the most data bytes). `workers`: requests served at once.
    UploadGate(ServeRequest serve, Admit admit, uint64_t bodyBudget, size_t workers);
    ~UploadGate();
    UploadGate(const UploadGate&) = delete;
    UploadGate& operator=(const UploadGate&) = delete;

    // Listens on address:port; false when the port is taken or the address
    // is not an IPv4 address.
    bool Bind(const std::string& address, uint16_t port);
    // The accept loop; returns after Stop, once the workers have finished
    // the requests they serve.
    void Run();
    // Ends the accept loop and closes the listening socket's connections that
    // wait for a head or a worker. With `abortReads`, requests being served
    // fail at their next read instead of reading to their end.
    void Stop(bool abortReads);

private:
    struct Waiting;
    struct Admitted {
        ksnet::SOCKET socket = ksnet::kInvalidSocket;
        sockaddr_in peer{};
        std::string preloaded;  // bytes read with the head (the head first)
        size_t headBytes = 0;
        bool chunked = false;
        bool hasLength = false;
        uint64_t contentLength = 0;
    };

    void WorkerLoop();
    // `buffer`: the worker's own, kBodyReadBytes large.
    void Serve(Admitted request, char* buffer);
    // Gate thread: true when the waiting connection is finished with.
    bool OnReadable(Waiting& w);
    // Answers 404 and reads the connection a little longer before it closes;
    // `why` is logged (none: the admit call-back logged it).
    void Refuse(Waiting& w, const char* why);
    // Hands the connection to a worker; false when refused instead.
    bool Queue(Waiting& w, size_t headBytes, const RequestHead& head);

    const ServeRequest m_serve;
    const Admit m_admit;
    const uint64_t m_bodyBudget;
    const size_t m_workerCount;
    ksnet::SOCKET m_listener = ksnet::kInvalidSocket;
    ksnet::WakeEvent m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_abortReads{false};

    std::vector<Waiting> m_waiting;  // gate thread only

    std::mutex m_queueMutex;
    std::condition_variable m_queueWake;
    std::deque<Admitted> m_queue;  // under m_queueMutex
    std::vector<std::thread> m_workers;  // started and joined by Run
};

}  // namespace filedrop
