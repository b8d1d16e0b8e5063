// TCP sockets, readiness polling and a wake-up handle for the socket threads.
//
// The servers above this layer were written against Windows sockets: a socket
// is a number, `select` over three sets, keep-alive set in milliseconds. Here a
// socket is a POSIX descriptor (an int; -1 is "none", 0 is a valid descriptor),
// readiness comes from `ppoll` (no cap on the number of sockets), every send
// passes MSG_NOSIGNAL so a peer that resets never raises SIGPIPE, accepted
// sockets are made non-blocking explicitly (Linux does not inherit the mode),
// and EAGAIN/EINTR are reported as "try again", never as a closed connection.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ksnet {

using SOCKET = int;
constexpr SOCKET kInvalidSocket = -1;
constexpr int kSocketError = -1;

// Outcome of one receive or send call.
enum class IoStatus {
    Done,        // `bytes` were transferred (a receive of 0 bytes is Closed instead)
    WouldBlock,  // nothing transferred now; try again on the next ready cycle
    Closed,      // the peer closed its side in order (receive only)
    Failed,      // the connection is broken (reset, timed out, ...); `error` says why
};

struct IoResult {
    IoStatus status = IoStatus::Failed;
    std::size_t bytes = 0;
    int error = 0;
};

// A new IPv4 stream socket (close-on-exec), or kInvalidSocket.
SOCKET OpenTcpSocket();
void CloseSocket(SOCKET s);

// A restarted receiver must get its listening port back while old connections
// sit in TIME_WAIT; Linux still refuses a second listener on the port. Never
// SO_REUSEPORT, which would let two listeners share it.
bool SetReuseAddress(SOCKET s);
bool SetNoDelay(SOCKET s);
bool SetNonBlocking(SOCKET s);
// Blocking mode in which one receive or send waits at most `timeoutMs` and
// then reports WouldBlock: for a thread that serves one socket at a time
// with one system call per read, yet notices a stop now and then.
bool SetBlockingWithTimeout(SOCKET s, int timeoutMs);
// A receive waits until `bytes` have arrived (the socket's time-out, the end
// of the stream or an error cut it short, with what came until then), and a
// poll sees the socket readable from then on; 1 is the default. The kernel
// caps it at half the largest receive buffer.
bool SetReceiveLowWater(SOCKET s, std::size_t bytes);
// Keep-alive probing after `idleMs` of silence, then every `intervalMs`
// (rounded up to whole seconds, at least 1), 10 probes before the connection
// counts as dead.
bool SetKeepAlive(SOCKET s, int idleMs, int intervalMs);
// The connection counts as dead once data it sent has waited `ms` for the
// peer's acknowledgement (also while keep-alive probes go unanswered).
// Without it a peer that vanished with data in flight holds the connection
// for TCP's retransmissions, some fifteen minutes, and keep-alive never
// probes while data waits.
bool SetUnacknowledgedLimit(SOCKET s, int ms);
// No bound on unacknowledged data (the kernel's default): a connection
// whose peer answers is then never aborted by the kernel for waiting, also
// while the peer's receive window stays shut. A server that takes this
// judges the link itself (LinkState).
bool ClearUnacknowledgedLimit(SOCKET s);
// The socket reports itself writable (and a send takes more) only while
// fewer than `bytes` of what it was given wait to be sent: what a slow link
// cannot take yet stays with the application, which may still drop it,
// rather than in the kernel's send buffer (seconds of a stream on a narrow
// link). Bytes in flight are not counted. A send may still take one
// buffer's worth past it.
bool SetNotSentLowWater(SOCKET s, std::size_t bytes);
// What came back on a connection, as the kernel tells it. A peer that keeps
// its receive window shut (its reader paused) is probed by the kernel, at
// intervals that double up to minutes, and every answered probe counts as
// an acknowledgement; so does the answer to a keep-alive probe.
struct TcpLinkState {
    unsigned unackedSegments = 0;  // sent and not yet acknowledged
    unsigned notSentBytes = 0;     // taken from the application, not yet sent
    unsigned sinceAckMs = 0;       // since the last acknowledgement or answered probe
    unsigned unansweredProbes = 0; // keep-alive or window probes since the last answer
    unsigned long long bytesAcked = 0;  // data bytes acknowledged since the connection began
    unsigned rttUs = 0;            // smoothed round trip
    unsigned retransmits = 0;      // timeouts in a row on the oldest unacknowledged segment
    unsigned backoff = 0;          // how often the retransmission timer backed off
    // The kernel's own figures of the path, where it tells them (Linux 4.9
    // on); 0 and false where it does not (pathTold).
    bool pathTold = false;
    unsigned minRttUs = 0;         // the least round trip the kernel saw on the connection
    unsigned long long deliveryRate = 0;  // bytes a second of the kernel's last delivery sample
    bool deliveryAppLimited = false;     // that sample was held back by the sender having little to send
};
// False when the kernel does not tell the counters above pathTold (a kernel
// that tells them without its figures of the path still gives them).
bool LinkState(SOCKET s, TcpLinkState* state);
// As LinkState, from no more than the first `toldBytes` bytes of the
// kernel's account, as a kernel that knows fewer fields tells it.
bool LinkState(SOCKET s, TcpLinkState* state, std::size_t toldBytes);
// Segments received on the connection so far, whatever they carried (data,
// acknowledgements, the peer's keep-alive probes): a count that stops is a
// peer that went silent. False when the kernel does not tell.
bool SegmentsReceived(SOCKET s, unsigned long long* count);

bool Bind(SOCKET s, const sockaddr_in& address);
bool GetLocalAddress(SOCKET s, sockaddr_in* address);
bool Listen(SOCKET s, int backlog);

// Accepts one pending connection as a non-blocking, close-on-exec socket.
// Returns kInvalidSocket when none is pending (`*wouldBlock` true) or on error.
SOCKET Accept(SOCKET listener, sockaddr_in* peer, bool* wouldBlock);

// Outgoing connection on a non-blocking socket: Done when it connected at
// once, WouldBlock while it is in progress (wait for write readiness, then
// ask ConnectError), Failed with `error` otherwise.
IoResult Connect(SOCKET s, const sockaddr_in& peer);
// The pending error of a socket (SO_ERROR), 0 when there is none. A
// non-blocking connect that was refused also shows as writable on Linux: only
// this tells success from failure. -1 when the option cannot be read.
int ConnectError(SOCKET s);

IoResult Receive(SOCKET s, void* buffer, std::size_t size);
// As Receive, but what it reads stays in the socket for the next Receive.
IoResult Peek(SOCKET s, void* buffer, std::size_t size);
IoResult Send(SOCKET s, const void* data, std::size_t size);

// Dotted IPv4 text of the address, empty when it cannot be converted.
std::string AddressText(const sockaddr_in& address);
// The same of an address in network byte order.
std::string AddressText(uint32_t networkOrder);
// The IPv4 address of dotted text in network byte order; all ones (the
// broadcast address) when the text is no address, as inet_addr answers.
uint32_t AddressOfText(const std::string& text);
// Strict dotted-quad text (four decimal parts, as inet_pton reads them) to an
// address in network byte order; false when the text is no such address.
bool ParseAddressText(const std::string& text, uint32_t* networkOrder);
// An IPv4 socket address of strict dotted-quad text and a port in host
// order; false when the text is no such address.
bool MakeAddress(const std::string& text, unsigned short port, sockaddr_in* address);
// The IPv4 socket address of an address in network byte order and a port
// in host order.
sockaddr_in MakeAddress(uint32_t networkOrder, unsigned short port);
// True for text that is an IPv4 loopback address (127.0.0.0/8) or IPv6 ::1,
// in strict numeric form, brackets around IPv6 allowed.
bool IsLoopbackAddressText(const std::string& text);
// 32-bit values between host and network byte order.
uint32_t ToHostOrder(uint32_t networkOrder);
uint32_t ToNetworkOrder(uint32_t hostOrder);
unsigned short PortOf(const sockaddr_in& address);  // host order
int LastError();
std::string ErrorText(int error);

// One socket's entry in a poll call: `wanted` is a mask of the Poll* bits,
// `ready` is filled by Poll.
enum PollBits : short { kPollRead = 1, kPollWrite = 2, kPollExcept = 4 };
struct PollEntry {
    SOCKET socket = kInvalidSocket;
    short wanted = 0;
    short ready = 0;
};

// Waits at most `timeoutMicros` for any entry to become ready. Returns the
// number of ready entries, 0 on time-out or when interrupted by a signal, -1
// on failure. Read readiness includes end of stream and errors (the next
// receive reports them); the exception bit is an error on the socket, an
// invalid descriptor or urgent data.
int Poll(PollEntry* entries, std::size_t count, long long timeoutMicros);

// A descriptor that becomes readable when signalled, so another thread can cut
// a socket thread's poll short. Owned: closed by the destructor.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool Valid() const { return fd_ >= 0; }
    SOCKET Handle() const { return fd_; }
    void Signal();  // any thread
    void Drain();   // the polling thread, after the handle was readable

private:
    int fd_ = -1;
};

}  // namespace ksnet
