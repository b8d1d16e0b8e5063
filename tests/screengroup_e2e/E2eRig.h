// The pieces of the screen-group end-to-end tests: a receiver (its Xvfb,
// folders and program in its node's namespace), FFmpeg's own round trip of
// a screen as the colour reference, a scripted command peer that speaks the
// command channel from a node of its own, and a TCP listener in a node that
// counts who connects to it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DataBuffer.h"
#include "command/messages/MessageHeader.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/Processes.h"

// Inside a test body or a fixture's step: the test ends there when a part
// of the rig (`ready`, `why` tells why not) could not be made. It is
// skipped when not run as root (a developer's own run), and fails as root:
// CI runs as root, and a run in which every test of the group skipped for
// want of namespaces or vde2 would pass without one of them run.
#define END_WITHOUT_RIG(ready, why)                                     \
    if (ready) {                                                        \
    } else if (::geteuid() != 0)                                        \
        GTEST_SKIP() << "not root: " << (why);                          \
    else                                                                \
        FAIL() << "as root, the rig must run: " << (why)

// The same for the group's namespaces.
#define SKIP_WITHOUT_NET(net) END_WITHOUT_RIG((net).ready(), "no network namespaces for the group: " + (net).why())

// Inside a test body: the fixture's StartGroup with these arguments; the
// test ends there when that skipped it or failed.
#define START_GROUP(...)                  \
    StartGroup(__VA_ARGS__);              \
    if (IsSkipped() || HasFatalFailure()) \
    return

namespace sge {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

// An Xvfb started inside a node's namespace, and its clients connected from
// there: through the server's abstract socket, which is the namespace's own,
// never through a socket file that other servers coming and going on the
// machine might take away.
class NodeScreen {
public:
    NodeScreen(kstest::GroupNet& net, int node, int width, int height);
    NodeScreen(const NodeScreen&) = delete;
    NodeScreen& operator=(const NodeScreen&) = delete;
    // Empty when the server could not start (why() tells).
    const std::string& display() const;
    const std::string& why() const;
    // Runs `body` in the node's namespace: X connections and programs made
    // there stay there.
    void Within(const std::function<void()>& body) { m_net.Within(m_node, body); }
    std::unique_ptr<ScreenReader> Reader();
    std::unique_ptr<ScreenPainter> Painter();
    bool Drag(int fromX, int fromY, int toX, int toY);
    bool Click(int x, int y);
    bool Type(const std::string& text);

private:
    kstest::GroupNet& m_net;
    const int m_node;
    std::unique_ptr<kstest::XvfbServer> m_xvfb;
};

struct Receiver {
    // `program` (with `args`) runs in node `node` of `net` on a display of
    // its own.
    Receiver(kstest::GroupNet& net, int node, const std::string& program, const std::vector<std::string>& args = {});
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // Ends the program as its user quits it (bounded); true when it ended
    // by itself.
    bool Quit();
    // Starts the program (again) on the same display with the same folders,
    // so with the settings it left.
    void Start();
    bool ready() const { return peer && peer->started(); }
    const std::string& display() const { return screen.display(); }
    const std::string& why() const { return screen.why(); }

    NodeScreen screen;
    std::string address;
    std::string folder;
    std::unique_ptr<kstest::NodeProcess> peer;

private:
    const int m_netns;
    std::vector<std::string> m_argv;
};

// The receiver program's answer to a command of its peer channel;
// "(no answer)" when none came.
std::string Answer(Receiver& r, const std::string& command);
// Waits (bounded) until the answer to `command` is `expected`.
bool AnswerBecomes(Receiver& r, const std::string& command, const std::string& expected,
                   std::chrono::milliseconds bound = std::chrono::seconds(60));

// What a receiver answers "ready" with.
struct Identity {
    std::string port;        // its command port
    std::string persistent;  // the settings' uuid: the one a member joins with
    std::string session;     // the one a receiver answers a connect request with
};
// The receiver's "ready" answer; false while it has none.
bool Ready(Receiver& r, Identity* id);
// `member` joins `host`, which lets members in, at the host's command port
// `hostPort`, and the host's page hears of it under `memberUuid` (the
// member's persistent uuid).
::testing::AssertionResult JoinAt(Receiver& host, const std::string& hostPort, Receiver& member,
                                  const std::string& memberUuid);

// Receivers of `program` in every node of `net`, named as receivers of
// different machines are (room-0, room-1, ...: a member tells its host's
// broadcast from a share by the host's name too), each ready, with node 0
// in the host role; their identities in `ids`.
::testing::AssertionResult StartRoom(kstest::GroupNet& net, const std::string& program,
                                     std::vector<std::unique_ptr<Receiver>>* receivers, std::vector<Identity>* ids);

// A desktop with a video playing below the counter: the painter's motion
// redrawn on a thread of its own, ten pictures a second unless told
// otherwise, the counter changed between them by the test.
class MovingDesktop {
public:
    explicit MovingDesktop(std::unique_ptr<ScreenPainter> painter);
    ~MovingDesktop();
    MovingDesktop(const MovingDesktop&) = delete;
    MovingDesktop& operator=(const MovingDesktop&) = delete;
    bool ok() const { return m_painter->ok(); }
    void ShowCounter(int value);
    // The time between two pictures of the video from now on.
    void SetMotion(std::chrono::milliseconds period) { m_period.store(period.count()); }

private:
    std::unique_ptr<ScreenPainter> m_painter;
    std::atomic<long long> m_period{100};  // ms
    std::mutex m_mutex;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A fixture of a room: receivers of `program` in nodes 0..n-1 of a group
// network, as StartRoom starts them (node 0 hosting), and the steps the
// tests of a room share. A fixture whose network needs more before the
// receivers start (a narrow link) calls MakeNet and StartReceivers itself.
class Room : public ::testing::Test {
protected:
    explicit Room(std::string program) : m_program(std::move(program)) {}

    // The network of `nodes` nodes and the receivers in it; tests call it
    // through START_GROUP.
    void StartGroup(int nodes);
    // As StartGroup, with node `behind`'s link narrowed to `bytesPerSecond`
    // (0: full) and `delay` late each way (`link`) before the receivers
    // start; skips the test when the link cannot be made.
    void StartGroupBehind(int nodes, int behind, long bytesPerSecond,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The group network; skips the test when its namespaces could not be
    // made.
    void MakeNet(int nodes);
    void StartReceivers();

    Receiver& at(int node) { return *receivers.at(static_cast<size_t>(node)); }
    // Node `node` joins the host.
    ::testing::AssertionResult Join(int node);
    // Nodes 1 to `members` join the host.
    void JoinMembers(int members);
    // Node `painted` shows the counter `value`, and nodes 1 to `members` join.
    std::unique_ptr<ScreenPainter> JoinShowing(int painted, int value, int members);
    // The same with a moving desktop (a video playing below the counter).
    std::unique_ptr<MovingDesktop> JoinMoving(int painted, int value, int members);
    // Member 1 shares a moving desktop with the counter `value` to the
    // group (host 0, member 2 beside it), shown on the host and member 2;
    // the share's view as they list it in `view`, and the host's status
    // while the share runs in `status`.
    std::unique_ptr<MovingDesktop> ShareToTheGroup(int value, std::string* view, std::string* status);
    // A moving desktop with the counter `value` streamed to nodes 1 and 2:
    // member 1's shared to the group (as ShareToTheGroup), or the host's
    // broadcast, shown on `viewers`; the stream's view and the host's status
    // as for ShareToTheGroup.
    std::unique_ptr<MovingDesktop> StartStream(bool share, int value, const std::vector<int>& viewers,
                                               std::string* view, std::string* status);
    // The share goes on: the host and member 2 still list its view, the
    // host's status is `status`, and the sharer's next picture reaches both.
    void ShareGoesOn(MovingDesktop& desktop, const std::string& view, const std::string& status, int* value);
    // Waits (bounded) until the node's screen shows the counter `value`.
    ::testing::AssertionResult Shows(int node, int value);
    // Waits (bounded) until each of `nodes` shows the counter `value`;
    // prints how long each took since `since`, and keeps the seconds in
    // `took` (one for each node, 60 for one that never showed it) when it
    // is given.
    ::testing::AssertionResult Show(const std::vector<int>& nodes, int value, std::chrono::steady_clock::time_point since,
                                    const std::string& what, std::vector<double>* took = nullptr);
    // Every receiver's transcript, node 0 first.
    std::string Transcripts();

    // Declared so that the receivers end before a narrowed link, the link
    // before the network.
    std::unique_ptr<kstest::GroupNet> net;
    std::unique_ptr<kstest::NarrowLink> link;  // StartGroupBehind's
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<Identity> ids;

private:
    const std::string m_program;
};

// What a receiver's process holds of a share, read from /proc: its threads
// (but those that start and end on their own time: the renderer made ahead
// for the next view, the sink log's flusher), its TCP and UDP sockets (a
// remote control's are UDP), and the TCP sockets of its namespace on the
// group video ports (its group video server, a relay, a share's
// connections), but those closing on the kernel's own time.
struct Usage {
    std::vector<std::string> threads;
    int tcpSockets = 0;
    int udpSockets = 0;
    std::vector<std::string> groupSockets;  // "<local port>-><remote port> <state>"

    std::string Text() const;
};

Usage UsageOf(Receiver& r);
// Waits (bounded) until the receiver holds no more than it did at `before`.
::testing::AssertionResult BackTo(Receiver& r, const Usage& before);

// A connection from the node to ip:port is refused: nothing listens there.
bool Refused(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port);

// True when every established connection of the receiver to or from the
// command port has its data acknowledged and is neither retransmitting nor
// probing: it has heard its peer since the last outage.
bool CommandLinksQuiet(Receiver& r, unsigned short commandPort);

// The lines of the receiver's event log so far, and how many hold `text`.
std::vector<std::string> EventLog(Receiver& r);
int LogLines(Receiver& r, const std::string& text);

// Prints how long `what` took since `since` and records it as the test's
// property of that name (the end-to-end tests print times; they assert only
// a lateness a person would call broken, with margin).
void Measured(const std::string& what, std::chrono::steady_clock::time_point since);

// The colours FFmpeg itself gets for the display's screen taken by its own
// grabber, coded by x264 and decoded again, at the points; empty on failure.
std::vector<uint32_t> FfmpegRoundTrip(NodeScreen& screen, const std::string& folder,
                                      const std::vector<std::pair<int, int>>& points);

// The middle of each colour bar, half way down.
std::vector<std::pair<int, int>> BarCentres();

std::string Hex(uint32_t rgb);

// A command client of the receiver's command port from inside a node: it
// writes the envelopes it is given and decodes what the receiver sends.
class CommandPeer {
public:
    CommandPeer(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port);
    ~CommandPeer();
    CommandPeer(const CommandPeer&) = delete;
    CommandPeer& operator=(const CommandPeer&) = delete;
    bool connected() const { return m_client.fd() >= 0; }
    bool Send(const std::shared_ptr<DataBuffer>& bytes);
    // Waits (bounded) until a message (family, number) came; its sequence.
    bool WaitFor(int cmdType, int cmdNum, uint32_t* sequence = nullptr);
    int Count(int cmdType, int cmdNum);
    // Waits (bounded) for a message (family, number) and returns the latest
    // that came; null when none came.
    std::shared_ptr<SDK_Message::MessageHeader> Message(int cmdType, int cmdNum);

private:
    void Read();
    kstest::LoopbackClient m_client;
    std::string m_key;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<std::pair<int, uint32_t>> m_seen;  // (type * 256 + num, sequence), under m_mutex
    std::vector<std::shared_ptr<SDK_Message::MessageHeader>> m_messages;  // as m_seen, under m_mutex
};

// A scripted member: `peer`, a command client of the host, joins with a
// member's device type as `uuid` at `ip`.
::testing::AssertionResult JoinScriptedMember(Receiver& host, CommandPeer& peer, const std::string& uuid,
                                              const std::string& ip);

// A TCP connection from a node to a group video port that counts the bytes
// it is sent, as a viewer nobody invited would open it.
class StreamProbe {
public:
    StreamProbe(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port);
    ~StreamProbe();
    StreamProbe(const StreamProbe&) = delete;
    StreamProbe& operator=(const StreamProbe&) = delete;
    // Waits (bounded) until the connection ended (refused, or closed by the
    // server) or bytes came; true when it ended without a byte.
    bool EndsUnserved();
    size_t Bytes() const { return m_bytes.load(); }
    // The connection ended (refused, closed or reset).
    bool Ended() const { return m_ended.load(); }

private:
    kstest::LoopbackClient m_client;
    std::atomic<size_t> m_bytes{0};
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
};

// A numbered ticker: `show` is called with first, first + 1, ... one every
// `period` on a thread of its own, and each value's moment is kept.
class Ticker {
public:
    using Clock = std::chrono::steady_clock;
    Ticker(std::function<void(int)> show, int first, std::chrono::milliseconds period);
    ~Ticker() { Stop(); }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    void Stop();
    // The last value shown; first - 1 before the first.
    int Last();
    // When `value` was shown; false when it was not (yet).
    bool ShownAt(int value, Clock::time_point* at);

private:
    const int m_first;
    std::mutex m_mutex;
    std::vector<Clock::time_point> m_shown;  // of first + i, under m_mutex
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A person's eye on a node's screen: its counter read every few
// milliseconds on a thread of its own, and each value kept with the moment
// it appeared there in place of another (a picture in transit, read as no
// value, is no change).
class ScreenWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        Clock::time_point at;
        int value;
    };
    explicit ScreenWatch(NodeScreen& screen);
    ~ScreenWatch() { Stop(); }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;
    void Stop();
    std::vector<Seen> Changes();

private:
    std::unique_ptr<ScreenReader> m_reader;
    std::mutex m_mutex;
    std::vector<Seen> m_changes;  // under m_mutex
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// How many of the ticker's values first .. last the screen showed.
int ValuesShown(const std::vector<ScreenWatch::Seen>& seen, int first, int last);
// For each of the ticker's values first .. last: how long after it was
// shown on the source the screen showed it or a later value (what a person
// there waits for that change), in seconds; a change the screen never
// caught up with counts until `until`.
std::vector<double> Lateness(Ticker& ticker, const std::vector<ScreenWatch::Seen>& seen, int first, int last,
                             std::chrono::steady_clock::time_point until);
// How many times the screen showed an older value than one it had shown
// already: a picture of the past after the present.
int OlderThanShown(const std::vector<ScreenWatch::Seen>& seen);
// What a person waited for the changes: the median, the 90th percentile and
// the worst of their lateness, in seconds (all 0 for none).
struct LateBy {
    double median = 0;
    double high = 0;  // the 90th percentile
    double worst = 0;
};
// LateBy of `seconds`, printed and recorded under `what` as Measured does.
LateBy MeasuredLateness(const std::string& what, std::vector<double> seconds);

// A TCP listener bound in a node (port 0: any), counting the connections it
// accepted; they are kept open.
class NodeListener {
public:
    NodeListener(kstest::GroupNet& net, int node, const std::string& ip, unsigned short port = 0);
    ~NodeListener();
    NodeListener(const NodeListener&) = delete;
    NodeListener& operator=(const NodeListener&) = delete;
    unsigned short port() const { return m_port; }
    int Accepted();

private:
    int m_fd = -1;
    unsigned short m_port = 0;
    std::vector<int> m_accepted;
};

}  // namespace sge
