/*
 * Accepts the connections of one upload server and passes a request to the HTTP library only after
 * its head was read within bounds and admitted. Run polls the listener and the waiting sockets;
 * OnReadable gathers and parses a head, then Refuse answers 404 or Queue hands the connection to a
 * worker. WorkerLoop calls Serve, whose GateStream replays the bytes already read and holds the
 * body to the transfer's budget. m_stop ends both loops, m_abortReads also cuts short body reads
 * under way, and m_queueMutex guards the queue between the threads.
 */
#include "fileshare/UploadGate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>

#include <httplib.h>

#include "command/transport/PeerLog.h"
#include "platform/log/Logger.h"

namespace filedrop {
namespace {

using Clock = std::chrono::steady_clock;

// Polls are cut into slices so that an aborted request notices at once.
constexpr int kPollSliceMs = 100;
constexpr int kListenBacklog = 16;
// A refused connection is read a little longer, so that the sender gets to
// read its 404 before the connection closes under bytes it still sends.
constexpr int kDrainMs = 1000;
// The drain is bounded in bytes as well as in time, so a sender that keeps pouring data can't hold
// the listen thread in its read loop.
constexpr size_t kMaxDrainBytes = 64 * 1024;
// Leaves the accept loop now and then, so that a burst of connections doesn't keep waiting heads
// and deadlines from their turn.
constexpr size_t kMaxAcceptsPerPass = 64;
const char kRefusal[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// For header names, which HTTP compares without regard to case. The casts matter: tolower is
// undefined for negative values, which bytes from 0x80 up can be as plain char.
bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t'))
        --e;
    return s.substr(b, e - b);
}

// Takes the first entry when a key is repeated. A missing key and an empty value both give the
// empty string.
std::string FirstParam(const httplib::Params& params, const char* key)
{
    const auto range = params.equal_range(key);
    return range.first == range.second ? std::string() : range.first->second;
}

// Method, target and version, as the HTTP library reads them.
bool ParseRequestLine(const std::string& line, RequestHead* head)
{
    // For "PUT /api/uploadfiles?token=T HTTP/1.1", a is 3 and b is 28: the target is the 24
    // characters between them, and its '?' is at q = 16. A third space makes the line malformed.
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos || line.find(' ', b + 1) != std::string::npos || a == 0)
        return false;
    const std::string version = line.substr(b + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return false;
    head->method = line.substr(0, a);
    const std::string target = line.substr(a + 1, b - a - 1);
    const size_t q = target.find('?');
    // Without a '?', q is npos and the whole target is the path. The false leaves a '+' in the
    // path as it is.
    head->path = httplib::detail::decode_url(target.substr(0, q), false);
    if (q != std::string::npos) {
        // The query ends at a second '?': "/p?a=1?b=2" has q = 2 and end = 6, so the 3 characters
        // "a=1" are parsed.
        const size_t end = target.find('?', q + 1);
        httplib::Params params;
        httplib::detail::parse_query_text(target.substr(q + 1, end == std::string::npos ? end : end - q - 1), params);
        head->token = FirstParam(params, "token");
        head->identifier = FirstParam(params, "identifier");
    }
    return true;
}

bool ParseHeader(const std::string& line, RequestHead* head)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string name = line.substr(0, colon);
    const std::string value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
        // Nineteen digits are at most 9999999999999999999, which fits 64 bits, so stoull below
        // can't throw. The digit check also keeps out signs, which stoull would accept.
        if (value.empty() || value.size() > 19 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        head->hasLength = true;
        head->contentLength = std::stoull(value);
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
        std::string lower = value;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        head->chunked = lower.find("chunked") != std::string::npos;
    }
    return true;
}

// An admitted connection as the HTTP library sees it: the head the gate read
// first, then the socket, read in large pieces with time-outs, never more
// body than the transfer allows. Reads go into the worker's buffer.
class GateStream final : public httplib::Stream, public RequestBody {
public:
    // headBytes says where the head ends within `preloaded`; what follows it is body already
    // received and counts against the budget once it is read.
    GateStream(ksnet::SOCKET socket, const sockaddr_in& peer, const std::string& preloaded, size_t headBytes,
               bool chunked, bool hasLength, uint64_t contentLength, uint64_t budget,
               const std::atomic<bool>& abort, char* buffer)
        : m_socket(socket), m_peer(peer), m_buffer(buffer), m_headLeft(headBytes), m_chunked(chunked),
          m_plain(hasLength && !chunked), m_length(contentLength), m_budget(budget), m_chunks(budget), m_abort(abort)
    {
        // Fits because OnReadable gathers at most kMaxRequestHeadBytes + 1 bytes, which the
        // static_assert below holds against the buffer's size.
        std::memcpy(m_buffer, preloaded.data(), preloaded.size());
        m_end = preloaded.size();
        // One system call per read; the time-out lets a read notice a stop.
        m_blocking = ksnet::SetBlockingWithTimeout(m_socket, kPollSliceMs);
    }

    // Unread bytes in the buffer count as readable: polling the socket would wait for data that
    // was already taken out of it.
    bool is_readable() const override { return m_begin < m_end || WaitFor(ksnet::kPollRead); }
    bool is_writable() const override { return WaitFor(ksnet::kPollWrite); }
    // Only reads give up when the server stops: the answer to a request
    // whose upload failed still goes out (the failure itself may be what
    // ends the transfer and its server).

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_failed)
            return -1;
        // 0 reports that the peer closed the connection, -1 an error, a time-out or a stop.
        if (m_begin == m_end && !Fill())
            return m_closed ? 0 : -1;
        const size_t n = std::min(size, m_end - m_begin);
        std::memcpy(ptr, m_buffer + m_begin, n);
        m_begin += n;
        // One read may cross the end of the head: with 100 head bytes left and n = 150, the last
        // 50 go to the body check.
        const size_t head = std::min(n, m_headLeft);
        m_headLeft -= head;
        if (n > head && !AllowBody(ptr + head, n - head))
            return -1;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!WaitFor(ksnet::kPollWrite))
            return -1;
        const ksnet::IoResult r = ksnet::Send(m_socket, ptr, size);
        // A count short of `size` is passed on as it is; 0 below stands for a socket that took
        // nothing this time.
        if (r.status == ksnet::IoStatus::Done)
            return static_cast<ssize_t>(r.bytes);
        return r.status == ksnet::IoStatus::WouldBlock ? 0 : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = ksnet::AddressText(m_peer);
        port = ksnet::PortOf(m_peer);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_in local{};
        if (ksnet::GetLocalAddress(m_socket, &local)) {
            ip = ksnet::AddressText(local);
            port = ksnet::PortOf(local);
        }
    }

    socket_t socket() const override { return m_socket; }

    bool Plain() const override { return m_plain; }

    // Hands out a plain body in place, without a copy: a positive count with *data set, 0 at the
    // end, -1 on failure. The bytes stay valid until the next call that refills the buffer. The
    // library must have read the whole head first, since the body starts where m_headLeft reaches
    // 0.
    long long Next(const char** data) override
    {
        if (m_failed || !m_plain || m_headLeft)
            return -1;
        if (m_body >= m_length)
            return 0;
        // A body that ends before its length is a failed one.
        if (m_begin == m_end) {
            // Capped at what is left of the body: a higher mark could not be reached by the last
            // piece, and the read would sit out its time slice.
            WaitForAtLeast(std::min<uint64_t>(m_length - m_body, kBodyReadBytes / 2));
            if (!Fill())
                return -1;
        }
        // Stops at the body's end even if more was received: with 1200 bytes buffered and 1000
        // left, n is 1000.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(m_end - m_begin, m_length - m_body));
        *data = m_buffer + m_begin;
        m_begin += n;
        // Also advances m_body, which is how the check at the top finds the end of the body.
        if (!AllowBody(*data, n))
            return -1;
        return static_cast<long long>(n);
    }

private:
    // Chunked bodies are measured by the data their size lines declare, others by the bytes read,
    // which are added to m_body here. Reaching the budget exactly is allowed: with a budget of
    // 100, pieces of 60 and 40 pass and one more byte fails. A failure is final, as read and Next
    // check m_failed first.
    bool AllowBody(const char* data, size_t length)
    {
        const bool ok = m_chunked ? m_chunks.Feed(data, length) : (m_body += length) <= m_budget;
        if (!ok) {
            KSLOG(3) << "upload from " << ksnet::AddressText(m_peer) << " goes past what the transfer announced";
            m_failed = true;
        }
        return ok;
    }

    // Ready within the time-out, and for a read not aborted meanwhile.
    bool WaitFor(short what) const
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kBodyTimeoutMs);
        while (what != ksnet::kPollRead || !m_abort) {
            ksnet::PollEntry entry{m_socket, what, 0};
            // Poll counts in microseconds, hence the factor.
            const int n = ksnet::Poll(&entry, 1, kPollSliceMs * 1000LL);
            if (n > 0)
                return true;
            if (n < 0 || Clock::now() >= deadline)
                return false;
        }
        return false;
    }

    // Reads wait for this many bytes, or one poll slice, whichever comes
    // first: the socket buffer then fills while this thread sleeps, and one
    // wake-up and one read take up to half a MiB instead of each 64 KiB the
    // sender wrote. Only where the rest of the body is known to be coming.
    void WaitForAtLeast(uint64_t bytes)
    {
        // Saves the system call while the mark stays the same. It is remembered only when the call
        // succeeded, so a failed one is tried again.
        if (m_blocking && bytes != m_lowWater && ksnet::SetReceiveLowWater(m_socket, static_cast<size_t>(bytes)))
            m_lowWater = bytes;
    }

    bool Fill()
    {
        // Callers come here only with m_begin == m_end, so no unread byte is lost.
        m_begin = m_end = 0;
        // The deadline starts anew with each refill: it limits the silence between two reads, not
        // the length of the whole upload.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kBodyTimeoutMs);
        for (;;) {
            const ksnet::IoResult r = ksnet::Receive(m_socket, m_buffer, kBodyReadBytes);
            switch (r.status) {
            case ksnet::IoStatus::Done:
                m_end = r.bytes;
                return true;
            case ksnet::IoStatus::Closed:
                m_closed = true;
                return false;
            case ksnet::IoStatus::Failed:
                return false;
            case ksnet::IoStatus::WouldBlock:
                // A blocking read waited a slice in vain; else nothing was there.
                if (m_abort || Clock::now() >= deadline || (!m_blocking && !WaitFor(ksnet::kPollRead)))
                    return false;
                break;
            }
        }
    }

    const ksnet::SOCKET m_socket;
    const sockaddr_in m_peer;
    char* const m_buffer;
    // The unread bytes of m_buffer are those from m_begin up to m_end.
    size_t m_begin = 0;
    size_t m_end = 0;
    // Head bytes the library has yet to read; body accounting starts when it is 0.
    size_t m_headLeft;
    const bool m_chunked;
    // A Content-Length without chunked coding, the one case in which Next can cut the body out by
    // counting. With both headers present, chunked wins.
    const bool m_plain;
    const uint64_t m_length;
    const uint64_t m_budget;
    uint64_t m_body = 0;  // body bytes read, by the library or by Next
    ChunkedBodyCheck m_chunks;
    const std::atomic<bool>& m_abort;
    bool m_failed = false;
    bool m_closed = false;
    bool m_blocking = false;
    // The mark last set on the socket; 1 is a socket's default.
    uint64_t m_lowWater = 1;
};

// The head and what came with it are copied into a worker's buffer.
static_assert(kMaxRequestHeadBytes + 1 <= kBodyReadBytes, "a head must fit a read buffer");

}  // namespace

// Parses from the first byte on each call, so the caller passes everything received so far and a
// fresh `head`. *requestLine turns true once the first line is valid, even when the result is
// incomplete or a later line fails, which lets the caller judge a request early. *bytes is set
// only for a complete head.
HeadStatus ParseRequestHead(const std::string& data, RequestHead* head, size_t* bytes, bool* requestLine)
{
    *requestLine = false;
    size_t pos = 0;
    for (size_t lines = 0;; ++lines) {
        const size_t nl = data.find('\n', pos);
        if (nl == std::string::npos) {
            // Bounds a line whose end has not come yet, so data without any line break is stopped
            // too.
            if (data.size() - pos > kMaxHeadLineBytes || data.size() > kMaxRequestHeadBytes)
                return HeadStatus::kTooLarge;
            return HeadStatus::kIncomplete;
        }
        // `lines` is 0 for the request line, so up to kMaxHeadLines lines may follow it, the blank
        // one included.
        if (nl + 1 - pos > kMaxHeadLineBytes || nl + 1 > kMaxRequestHeadBytes || lines > kMaxHeadLines)
            return HeadStatus::kTooLarge;
        std::string line = data.substr(pos, nl - pos);
        // A line may end in CR LF or in LF alone.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = nl + 1;
        if (lines == 0) {
            if (!ParseRequestLine(line, head))
                return HeadStatus::kMalformed;
            *requestLine = true;
        } else if (line.empty()) {
            *bytes = pos;
            // `pos` is now past the blank line, so the count includes it: "GET / HTTP/1.1" with
            // its CR LF and the blank line makes 16 + 2 = 18 bytes.
            return HeadStatus::kComplete;
        } else if (!ParseHeader(line, head)) {
            return HeadStatus::kMalformed;
        }
    }
}

// Follows the chunk framing to measure a body; the decoding is left to the library. The state
// lives in members, so a piece may end anywhere, even inside a size line.
// "5\r\nhello\r\n0\r\n\r\n" goes through size line, data, data end, size line and trailer to done,
// with m_total at 5.
bool ChunkedBodyCheck::Feed(const char* data, size_t length)
{
    for (size_t i = 0; i < length;) {
        switch (m_state) {
        case State::kSizeLine: {
            const char c = data[i++];
            if (++m_lineBytes > kMaxChunkLineBytes) {
                m_state = State::kFailed;
                break;
            }
            if (c == '\n') {
                // m_total never exceeds m_maxData, so the subtraction can't wrap. With a limit of
                // 100 and 90 declared so far, a chunk of hex 10 = 16 bytes fails at its size line,
                // before its data is counted. A line without digits fails as well.
                if (!m_sizeDigits || m_size > m_maxData - m_total) {
                    m_state = State::kFailed;
                    break;
                }
                m_total += m_size;
                m_left = m_size;
                m_state = m_size == 0 ? State::kTrailer : State::kData;
                m_lineBytes = 0;
                m_size = 0;
                m_sizeEnded = false;
                m_sizeDigits = false;
            } else if (!m_sizeEnded && std::isxdigit(static_cast<unsigned char>(c))) {
                // Another digit multiplies by 16, which overflows unless the top four bits are
                // still clear.
                if (m_size > (std::numeric_limits<uint64_t>::max() >> 4)) {
                    m_state = State::kFailed;
                    break;
                }
                const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
                m_size = m_size * 16 + static_cast<uint64_t>(digit);
                m_sizeDigits = true;
            } else {
                // Later hex letters no longer count: "a;b=c" stays 10.
                m_sizeEnded = true;  // extensions or the CR
            }
            break;
        }
        case State::kData: {
            // Skips a run of data in one step. m_left is at least 1 here, because a chunk of size
            // 0 goes to the trailer instead.
            const uint64_t take = std::min<uint64_t>(m_left, length - i);
            i += static_cast<size_t>(take);
            m_left -= take;
            if (m_left == 0)
                m_state = State::kDataEnd;
            break;
        }
        case State::kDataEnd: {
            const char c = data[i++];
            // The line end after the data has two bytes at most; m_lineBytes was reset when the
            // size line ended.
            if (++m_lineBytes > 2) {
                m_state = State::kFailed;
                break;
            }
            if (c == '\n') {
                m_state = State::kSizeLine;
                m_lineBytes = 0;
            }
            break;
        }
        case State::kTrailer: {
            const char c = data[i++];
            if (++m_lineBytes > kMaxHeadLineBytes) {
                m_state = State::kFailed;
                break;
            }
            if (c == '\n') {
                // A line of at most two bytes, its end included, is the blank one that closes the
                // body.
                if (m_lineBytes <= 2)
                    m_state = State::kDone;
                else if (++m_trailerLines > kMaxHeadLines)
                    m_state = State::kFailed;
                m_lineBytes = 0;
            }
            break;
        }
        case State::kDone:
            return true;  // the library reads nothing past the body
        case State::kFailed:
            return false;
        }
    }
    // Catches a failure on the last byte of the piece, after which the loop has no further round
    // to report it.
    return m_state != State::kFailed;
}

namespace {

// Null means PeerLog::Budget(). Not owned: a budget named here must outlive its use. Atomic
// because it may be set while other threads log.
std::atomic<kslog::LogBudget*> g_peerLineBudget{nullptr};
// The innermost scope on this thread; the static Admit and Charge learn through it which peer a
// line belongs to.
thread_local PeerLineScope* t_peerLines = nullptr;

}  // namespace

kslog::LogBudget& PeerLineBudget()
{
    if (kslog::LogBudget* budget = g_peerLineBudget.load())
        return *budget;
    return PeerLog::Budget();
}

void UsePeerLineBudget(kslog::LogBudget& budget)
{
    g_peerLineBudget.store(&budget);
}

// Until it ends, peer lines logged on this thread count for this address. The budget is picked
// once, so a scope keeps to it even if another is named meanwhile. Scopes may nest: the destructor
// brings back the previous one, so they must end in reverse order on the thread that began them.
PeerLineScope::PeerLineScope(const sockaddr_in& peer)
    : m_budget(PeerLineBudget()), m_source(m_budget.SourceOf(ksnet::AddressText(peer))), m_previous(t_peerLines)
{
    t_peerLines = this;
}

PeerLineScope::~PeerLineScope()
{
    t_peerLines = m_previous;
}

// False means the line is to be dropped. Outside a scope a line passes unpaced, with nothing
// reported as left out.
bool PeerLineScope::Admit(unsigned long long* leftOut, const char** leftOutWhat)
{
    *leftOut = 0;
    *leftOutWhat = "";
    if (!t_peerLines)
        return true;
    kslog::LogBudget& budget = t_peerLines->m_budget;
    kslog::LogBudget::Source& source = *t_peerLines->m_source;
    if (!budget.Admit(source, leftOut)) {
        // A request has no later line of its own: its address's next one
        // tells the count.
        budget.LeaveOut(source, 1);
        return false;
    }
    *leftOutWhat = source.leftOutWhat();
    return true;
}

// Books the bytes on the same source that Admit asked; does nothing outside a scope.
void PeerLineScope::Charge(std::size_t bytes)
{
    if (t_peerLines)
        t_peerLines->m_budget.Charge(*t_peerLines->m_source, bytes);
}

// A connection whose head is still awaited, or that was refused and is read
// a little longer before it closes. Owns its socket.
struct UploadGate::Waiting {
    ksnet::SOCKET socket = ksnet::kInvalidSocket;
    sockaddr_in peer{};
    std::string data;
    // Set on accept and not extended by arriving bytes, so a head sent in tiny pieces gains no
    // time. Refuse sets it anew for the drain.
    Clock::time_point deadline;
    bool checked = false;  // the request line was admitted
    bool draining = false;
    size_t drained = 0;

    Waiting(ksnet::SOCKET s, const sockaddr_in& from, Clock::time_point until)
        : socket(s), peer(from), deadline(until)
    {
    }
    // Leaves the source without a socket, so its destructor closes nothing. The vector relies on
    // this when it grows.
    Waiting(Waiting&& other) noexcept
        : socket(std::exchange(other.socket, ksnet::kInvalidSocket)), peer(other.peer), data(std::move(other.data)),
          deadline(other.deadline), checked(other.checked), draining(other.draining), drained(other.drained)
    {
    }
    Waiting& operator=(Waiting&& other) noexcept
    {
        if (this != &other) {
            // The socket held so far would leak if it were just overwritten; Run moves entries
            // over finished ones.
            ksnet::CloseSocket(socket);
            socket = std::exchange(other.socket, ksnet::kInvalidSocket);
            peer = other.peer;
            data = std::move(other.data);
            deadline = other.deadline;
            checked = other.checked;
            draining = other.draining;
            drained = other.drained;
        }
        return *this;
    }
    ~Waiting()
    {
        if (socket != ksnet::kInvalidSocket)
            ksnet::CloseSocket(socket);
    }
};

// At least one worker, or queued requests would never be served.
UploadGate::UploadGate(ServeRequest serve, Admit admit, uint64_t bodyBudget, size_t workers)
    : m_serve(std::move(serve)), m_admit(std::move(admit)), m_bodyBudget(bodyBudget),
      m_workerCount(std::max<size_t>(1, workers))
{
}

// Run cleans up after itself, so this matters for a gate that was bound but never run. Run must
// have returned before: both touch m_waiting and m_workers without a lock.
UploadGate::~UploadGate()
{
    Stop(true);
    for (auto& t : m_workers)
        if (t.joinable())
            t.join();
    m_waiting.clear();
    for (Admitted& a : m_queue)
        ksnet::CloseSocket(a.socket);
    if (m_listener != ksnet::kInvalidSocket)
        ksnet::CloseSocket(m_listener);
}

// m_listener is set only when every step has succeeded, so after a failure the caller can try
// another port. Non-blocking mode is needed because Run accepts until nothing is left.
bool UploadGate::Bind(const std::string& address, uint16_t port)
{
    if (m_listener != ksnet::kInvalidSocket)
        return false;
    sockaddr_in sa{};
    if (!ksnet::MakeAddress(address, port, &sa))
        return false;
    const ksnet::SOCKET s = ksnet::OpenTcpSocket();
    if (s == ksnet::kInvalidSocket)
        return false;
    if (!ksnet::SetReuseAddress(s) || !ksnet::Bind(s, sa) || !ksnet::Listen(s, kListenBacklog) ||
        !ksnet::SetNonBlocking(s)) {
        ksnet::CloseSocket(s);
        return false;
    }
    m_listener = s;
    return true;
}

// With abortReads false, requests already being served may finish; queued ones are dropped either
// way.
void UploadGate::Stop(bool abortReads)
{
    if (abortReads)
        m_abortReads = true;
    m_stop = true;
    // Wakes Run from its poll, which could otherwise sleep for up to a second.
    m_wake.Signal();
    {
        // Looks empty but is needed: a worker holds this mutex from testing m_stop until it
        // sleeps. Taking it once means the worker has either seen m_stop or is already waiting for
        // the notify below; otherwise the wake-up could be lost.
        std::lock_guard<std::mutex> lock(m_queueMutex);
    }
    m_queueWake.notify_all();
}

void UploadGate::Run()
{
    for (size_t i = 0; i < m_workerCount; ++i)
        m_workers.emplace_back(&UploadGate::WorkerLoop, this);

    std::vector<ksnet::PollEntry> entries;
    while (!m_stop && m_listener != ksnet::kInvalidSocket) {
        const auto now = Clock::now();
        long long timeoutMs = 1000;
        for (const Waiting& w : m_waiting) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count();
            // Sleeps until the nearest deadline, at most 1000 ms. The cast cuts fractions, so 0.4
            // ms left becomes 0 and the loop would spin without the + 1; 250 ms left gives 251. A
            // deadline already past gives 0, not a negative time-out.
            timeoutMs = std::max<long long>(0, std::min<long long>(timeoutMs, left + 1));
        }
        entries.clear();
        entries.push_back({m_wake.Handle(), ksnet::kPollRead, 0});
        entries.push_back({m_listener, ksnet::kPollRead, 0});
        for (const Waiting& w : m_waiting)
            entries.push_back({w.socket, ksnet::kPollRead, 0});
        if (ksnet::Poll(entries.data(), entries.size(), timeoutMs * 1000) < 0) {
            KSLOG(3) << "upload server poll failed: " << ksnet::ErrorText(ksnet::LastError());
            break;
        }
        // Left undrained, the handle would stay readable and each poll would return at once.
        if (entries[0].ready)
            m_wake.Drain();
        if (m_stop)
            break;

        // Entries 2.. match m_waiting as it was when polled.
        std::vector<bool> finished(m_waiting.size(), false);
        const auto after = Clock::now();
        for (size_t i = 0; i < m_waiting.size(); ++i) {
            if (entries[i + 2].ready)
                finished[i] = OnReadable(m_waiting[i]);
            // Tested after reading, so a head that arrives just in time still counts.
            if (!finished[i] && after >= m_waiting[i].deadline)
                finished[i] = true;  // the head never came, or the drain is over
        }
        // Moves the kept entries down in order, so the front stays the oldest connection, which
        // the eviction below relies on. An entry moved onto itself is left alone by operator=.
        size_t kept = 0;
        for (size_t i = 0; i < m_waiting.size(); ++i)
            if (!finished[i])
                m_waiting[kept++] = std::move(m_waiting[i]);
        m_waiting.erase(m_waiting.begin() + static_cast<std::ptrdiff_t>(kept), m_waiting.end());

        // Accepting comes last in the pass: adding or evicting entries earlier would break the
        // match between m_waiting and the polled entries.
        if (entries[1].ready) {
            for (size_t n = 0; n < kMaxAcceptsPerPass; ++n) {
                sockaddr_in peer{};
                bool wouldBlock = false;
                const ksnet::SOCKET s = ksnet::Accept(m_listener, &peer, &wouldBlock);
                if (s == ksnet::kInvalidSocket)
                    break;
                if (m_waiting.size() >= kMaxWaitingHeads)
                    m_waiting.erase(m_waiting.begin());  // the oldest has had the longest to send its head
                m_waiting.emplace_back(s, peer, Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs));
            }
        }
    }

    ksnet::CloseSocket(m_listener);
    m_listener = ksnet::kInvalidSocket;
    m_waiting.clear();
    // A failed poll also leads here without a Stop. Workers waiting for a request would then sleep
    // on, and the joins below would not return.
    m_stop = true;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (Admitted& a : m_queue)
            ksnet::CloseSocket(a.socket);
        m_queue.clear();
    }
    m_queueWake.notify_all();
    for (auto& t : m_workers)
        if (t.joinable())
            t.join();
    // Leaves the destructor no threads to join a second time.
    m_workers.clear();
}

// True when the connection is over or now belongs to a worker, and Run should drop the entry;
// false keeps it, to wait for more of its head or to drain.
bool UploadGate::OnReadable(Waiting& w)
{
    char scratch[4096];
    if (w.draining) {
        for (;;) {
            const ksnet::IoResult r = ksnet::Receive(w.socket, scratch, sizeof(scratch));
            if (r.status == ksnet::IoStatus::WouldBlock)
                return false;
            if (r.status != ksnet::IoStatus::Done)
                return true;
            w.drained += r.bytes;
            if (w.drained > kMaxDrainBytes)
                return true;
        }
    }
    // One byte past the bound is enough to know that the head is too large.
    const size_t room = kMaxRequestHeadBytes + 1 - std::min(w.data.size(), kMaxRequestHeadBytes);
    const size_t want = std::min(room, sizeof(scratch));
    const ksnet::IoResult r = ksnet::Receive(w.socket, scratch, want);
    if (r.status == ksnet::IoStatus::WouldBlock)
        return false;
    if (r.status != ksnet::IoStatus::Done)
        return true;
    w.data.append(scratch, r.bytes);

    RequestHead head;
    size_t headBytes = 0;
    bool requestLine = false;
    const HeadStatus status = ParseRequestHead(w.data, &head, &headBytes, &requestLine);
    // Judged as soon as the first line is there, without waiting for the headers. The head is
    // parsed again with each piece, and `checked` keeps m_admit from being asked twice about one
    // connection.
    if (requestLine && !w.checked) {
        const PeerLineScope lines(w.peer);
        if (!m_admit(head)) {
            // No reason is passed, so Refuse logs nothing of its own here.
            Refuse(w, nullptr);
            return false;
        }
        w.checked = true;
    }
    switch (status) {
    case HeadStatus::kIncomplete:
        return false;
    case HeadStatus::kTooLarge:
        Refuse(w, "request head beyond its bounds");
        return false;
    case HeadStatus::kMalformed:
        Refuse(w, "not an HTTP request");
        return false;
    case HeadStatus::kComplete:
        // Turns down a declared length above the budget before it takes up a worker; an equal one
        // passes. A chunked body declares no total, so GateStream measures it on the way.
        if (head.hasLength && !head.chunked && head.contentLength > m_bodyBudget) {
            Refuse(w, "body larger than the transfer announced");
            return false;
        }
        return Queue(w, headBytes, head);
    }
    return true;
}

// Answers at once but leaves the socket open and marks the entry as draining, so callers keep it
// by returning false. Without `why` no line is logged.
void UploadGate::Refuse(Waiting& w, const char* why)
{
    if (why) {
        const PeerLineScope lines(w.peer);
        KSLOG_UPLOAD_PEER(2) << "refused a request from " << ksnet::AddressText(w.peer) << ": " << why;
    }
    (void)ksnet::Send(w.socket, kRefusal, sizeof(kRefusal) - 1);
    // clear() alone would keep the memory for as long as the drain lasts.
    w.data.clear();
    w.data.shrink_to_fit();
    w.draining = true;
    w.deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
}

bool UploadGate::Queue(Waiting& w, size_t headBytes, const RequestHead& head)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queue.size() < kMaxQueuedRequests) {
            Admitted a;
            // The entry gives up its socket, so dropping it in Run doesn't close the connection
            // under the worker.
            a.socket = std::exchange(w.socket, ksnet::kInvalidSocket);
            a.peer = w.peer;
            a.preloaded = std::move(w.data);
            a.headBytes = headBytes;
            a.chunked = head.chunked;
            a.hasLength = head.hasLength;
            a.contentLength = head.contentLength;
            m_queue.push_back(std::move(a));
            m_queueWake.notify_one();
            return true;
        }
    }
    // Outside the lock, so that logging and sending don't hold up workers taking requests.
    Refuse(w, "too many requests at once");
    return false;
}

void UploadGate::WorkerLoop()
{
    // One buffer per worker, used for one request after another. It needs no clearing, since
    // GateStream reads only what it has put there.
    const std::unique_ptr<char[]> buffer(new char[kBodyReadBytes]);
    for (;;) {
        Admitted a;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueWake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Stop goes before work: requests still queued are left for Run to close.
            if (m_stop)
                return;
            a = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Serve(std::move(a), buffer.get());
    }
}

void UploadGate::Serve(Admitted request, char* buffer)
{
    {
        // The inner block ends the stream before its socket is closed below.
        GateStream stream(request.socket, request.peer, request.preloaded, request.headBytes, request.chunked,
                          request.hasLength, request.contentLength, m_bodyBudget, m_abortReads, buffer);
        // An exception leaving the thread's function would end the whole program. Caught here, it
        // costs one request, and the socket is still closed.
        try {
            m_serve(stream, stream);
        } catch (const std::exception& e) {
            KSLOG(3) << "upload request failed: " << e.what();
        } catch (...) {
            KSLOG(3) << "upload request failed";
        }
    }
    ksnet::CloseSocket(request.socket);
}

}  // namespace filedrop
