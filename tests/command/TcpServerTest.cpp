// The socket framework against real sockets on 127.0.0.1: port selection,
// the polling loop, reads, the send queue (order, limit, partial sends, byte
// budget) and peers that close or reset.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command/transport/FdSet.h"
#include "command/transport/TcpConnectionItem.h"
#include "command/transport/TcpServer.h"
#include "command/transport/Thread.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

using kstest::LoopbackClient;
using kstest::PortHolder;
using kstest::WaitUntil;

// A connection that keeps the bytes it receives and can send them back. The server's worker thread
// appends while the test thread reads, so received_ is only touched under receivedMutex_.
class RecordingItem : public TcpConnectionItem {
public:
    RecordingItem(ksnet::SOCKET& s, const sockaddr& a, int limit, std::size_t budget, bool echo)
        : TcpConnectionItem(s, a, limit, budget), echo_(echo)
    {
    }
    // Chunks are joined as they come, so tests compare the byte stream and don't depend on how TCP
    // cut it up. The lock is released before the echo is sent, so the receive mutex is never held
    // while the send queue is at work.
    void TryParse(char* data, int length) override
    {
        {
            std::lock_guard<std::mutex> lock(receivedMutex_);
            received_.append(data, static_cast<size_t>(length));
        }
        if (echo_)
            SendSharedData(data, length);
    }
    // Queues bytes from the test thread or, before polling starts, from CreateConnection. An empty
    // string becomes a buffer of length 0, which closes the connection when its turn comes.
    void Queue(const std::string& bytes) { SendSharedData(const_cast<char*>(bytes.data()), static_cast<int>(bytes.size())); }
    // Hands out a copy made under the lock, so the caller can compare it while more bytes arrive.
    std::string Received()
    {
        std::lock_guard<std::mutex> lock(receivedMutex_);
        return received_;
    }

private:
    bool echo_;
    std::mutex receivedMutex_;
    std::string received_;
};

// The defaults put no practical limit on the number of queued buffers and keep the item's own byte
// budget; a test changes only what it is about.
struct ServerOptions {
    int limit = INT_MAX;
    std::size_t budget = TcpConnectionItem::kDefaultSendBudget;
    bool echo = false;
    std::vector<std::string> queuedBeforePolling;  // pushed before the first cycle of a connection
};

// A server and its polling thread in one object. The worker runs WorkingThread, which fills the
// set, waits and processes it, while the test thread looks in through Accepted, Closed and Item.
// mutex_ guards the list and both counters between the two. options_ is not changed after
// construction and is read without the lock. The tests call Listen before Start.
class TestServer : public TcpServer, public Thread {
public:
    explicit TestServer(ServerOptions options = {}) : options_(std::move(options)) {}
    ~TestServer() override
    {
        // The worker uses items_, mutex_ and the overrides of this class, so it has to be stopped
        // before any of them is destroyed. The listener is closed only when no loop is left that
        // could wait on it.
        Stop();
        CloseSocket();
    }

    // The order of the list is the order of preference. 0 means that no port could be bound.
    unsigned short Listen(const std::vector<unsigned short>& ports)
    {
        return StartServer(ports.data(), static_cast<int>(ports.size()));
    }
    unsigned short Port() const { return GetPort(); }
    ksnet::SOCKET ListenerSocket() const { return m_socket; }

    void CreateConnection(ksnet::SOCKET& socket, sockaddr& address) override
    {
        auto item = std::make_shared<RecordingItem>(socket, address, options_.limit, options_.budget, options_.echo);
        // The buffers go in before the item joins items_, so no polling cycle can send one of them
        // early and the entry limit sees them all together.
        for (const auto& bytes : options_.queuedBeforePolling)
            item->Queue(bytes);
        // Set before the item is put in the list, so no other thread can get hold of an item
        // without its wake event.
        item->SetWakeEvent(GetWakeEvent());
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        items_.push_back(item);
        // Counted under the same lock as the insertion: a test that sees the count go up also
        // finds the item in the list, unless it has closed since.
        ++accepted_;
    }
    // The base class adds the server's own sockets, then each connection adds itself to the same
    // set, so a single wait covers them all.
    bool BuildFdSet(FdSet& set) override
    {
        if (!TcpServer::BuildFdSet(set))
            return false;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto& item : items_)
            item->BuildFdSet(set);
        return true;
    }
    bool ProcessFdSet(FdSet& set) override
    {
        if (!TcpServer::ProcessFdSet(set))
            return false;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (auto it = items_.begin(); it != items_.end();) {
            // False means that the connection is finished. erase drops the server's reference and
            // gives the next valid iterator, so the loop must not advance again. An item that a
            // test still holds lives on after this.
            if (!(*it)->ProcessFdSet(set)) {
                ++closed_;
                it = items_.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }
    // The set is built afresh in each cycle because connections come and go and their need to
    // write changes. A wait that times out gives 0 and just starts the next cycle, which is also
    // how a change of m_running is noticed.
    void WorkingThread() override
    {
        FdSet set;
        while (m_running) {
            set.Reset();
            BuildFdSet(set);
            const int n = set.SelectMilliSeconds(DURATION);
            if (n > 0)
                ProcessFdSet(set);
            else if (n < 0)
                Sleep(DURATION);
        }
        CloseSocket();
    }

    int Accepted()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return accepted_;
    }
    // Only goes up, like the accepted count. Closed connections leave the list, so its length
    // can't tell how many there were.
    int Closed()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return closed_;
    }
    // The index is a place in the current list, not the number of the connection: when an earlier
    // one closes, the later ones move down. Past the end it gives null, so a test can poll until
    // the item is there.
    std::shared_ptr<RecordingItem> Item(size_t index)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return index < items_.size() ? items_[index] : nullptr;
    }

private:
    ServerOptions options_;
    std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<RecordingItem>> items_;
    int accepted_ = 0;
    int closed_ = 0;
};

// The standard fixes the output of mt19937 for a given seed, so each run sends the same bytes.
// Different seeds keep the buffers of one test distinguishable, so a swap or a gap shows.
std::string PatternBytes(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// The first candidate that binds wins; a list where every port is taken
// gives 0, and so does GetPort afterwards.
TEST(TcpServerPorts, FirstCandidateThatBindsIsUsed)
{
    struct Case {
        const char* name;
        std::vector<bool> held;  // per candidate: taken by another listener
        int expectedIndex;       // -1: nothing binds
    };
    const Case cases[] = {
        {"first free", {false, true}, 0},
        {"first taken", {true, false, false}, 1},
        {"two taken", {true, true, false}, 2},
        {"all taken", {true, true}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The holders live until the end of the iteration, so taken ports stay taken during both
        // calls of Listen.
        std::vector<std::unique_ptr<PortHolder>> holders;
        std::vector<unsigned short> ports;
        for (bool held : c.held) {
            if (held) {
                holders.push_back(std::make_unique<PortHolder>());
                ASSERT_TRUE(holders.back()->held());
                ports.push_back(holders.back()->port());
            } else {
                ports.push_back(static_cast<unsigned short>(kstest::FreeLoopbackPort()));
            }
        }
        TestServer server;
        const unsigned short bound = server.Listen(ports);
        if (c.expectedIndex < 0) {
            EXPECT_EQ(bound, 0);
            EXPECT_EQ(server.Port(), 0);
            EXPECT_EQ(server.Listen(ports), 0) << "a server that bound nothing stays without a port";
        } else {
            // For "first taken" the candidates are taken, free, free, so the result has to be
            // ports[1]: the search stops there and doesn't go on to the equally free ports[2].
            EXPECT_EQ(bound, ports[static_cast<size_t>(c.expectedIndex)]);
            EXPECT_EQ(server.Port(), bound);
            const ksnet::SOCKET listener = server.ListenerSocket();
            EXPECT_EQ(server.Listen(ports), bound) << "a listening server keeps its port";
            EXPECT_EQ(server.ListenerSocket(), listener) << "and its socket";
        }
    }
}

// A restarted receiver gets its port back although the old server's side of
// a closed connection sits in TIME_WAIT (the server closed first).
TEST(TcpServerPorts, RestartedServerGetsItsPortBack)
{
    unsigned short port = 0;
    {
        TestServer first;
        port = first.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
        ASSERT_NE(port, 0);
        ASSERT_TRUE(first.Start());
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(port));
        // Connect can succeed as soon as the kernel has finished the handshake. Waiting for the
        // count makes sure that the server really owns its side of the connection before it stops.
        ASSERT_TRUE(WaitUntil([&] { return first.Accepted() == 1; }));
        first.Stop();
        first.CloseSocket();
        // The server's connection goes with the server: it closes first.
    }
    TestServer second;
    EXPECT_EQ(second.Listen({port}), port);
    // Tried while the second server is still listening. Getting a port back after a restart must
    // not turn into two listeners sharing it.
    TestServer third;
    EXPECT_EQ(third.Listen({port}), 0) << "a second listener on a port in use is refused";
}

TEST(TcpServerConnections, PeerThatClosesIsClosedAndEveryChunkIsParsed)
{
    TestServer server;
    const unsigned short port = server.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.Start());
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("hello "));
    ASSERT_TRUE(client.Send("world"));
    // The two sends may arrive as one chunk or as two; the joined text is the same. The item is
    // null until the server has accepted, so that is checked first in each poll.
    ASSERT_TRUE(WaitUntil([&] {
        auto item = server.Item(0);
        return item && item->Received() == "hello world";
    }));
    client.Close();
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
}

// Queued buffers leave oldest first, one after the other; the entry limit
// drops the oldest whole buffer; a buffer of length 0 closes the connection
// when its turn comes.
TEST(TcpServerConnections, SendQueueOrderLimitAndEmptyBuffer)
{
    // In the second case, the limit of 2 is reached by "first" and "second"; "third" then pushes
    // out "first", and "secondthird" arrives. An empty last entry in queued marks the case that
    // must end with a closed connection.
    struct Case {
        const char* name;
        int limit;
        std::vector<std::string> queued;
        std::string expected;
    };
    const Case cases[] = {
        {"three buffers in order", INT_MAX, {"A1", "B22", "C333"}, "A1B22C333"},
        {"limit 2 keeps the last two", 2, {"first", "second", "third"}, "secondthird"},
        {"empty buffer closes after the ones before it", INT_MAX, {"before", ""}, "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.limit = c.limit;
        // Queued before the connection is ever polled, so nothing can leave the queue before the
        // limit has been applied.
        options.queuedBeforePolling = c.queued;
        TestServer server(options);
        const unsigned short port = server.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
        ASSERT_NE(port, 0);
        ASSERT_TRUE(server.Start());
        LoopbackClient client;
        ASSERT_TRUE(client.Connect(port));
        // The count keeps its value after a close, so this wait also succeeds when the empty
        // buffer has already ended the connection.
        ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
        // If the connection is to close, everything up to the close is read, so extra bytes would
        // show. Otherwise exactly the expected length is read and the connection has to remain
        // open.
        if (c.queued.back().empty()) {
            EXPECT_EQ(client.ReceiveUntilClosed(), c.expected);
            EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
        } else {
            EXPECT_EQ(client.Receive(c.expected.size()), c.expected);
            EXPECT_EQ(server.Closed(), 0);
        }
    }
}

// A reader far slower than the server, with a tiny window: most sends take
// only part of a buffer or nothing; every byte still arrives once, in order.
TEST(TcpServerConnections, PartialSendsKeepTheirRemainder)
{
    TestServer server;
    const unsigned short port = server.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.Start());
    LoopbackClient client;
    // 4096 asks for the small window that makes the server's sends come up short.
    ASSERT_TRUE(client.Connect(port, 4096));
    ASSERT_TRUE(WaitUntil([&] { return server.Item(0) != nullptr; }));

    // A short buffer between two long ones: 6291456, 777 and 300000 bytes, 6592233 in all. If the
    // rest of a partly sent buffer were lost, or the next one started too soon, the comparison
    // with the joined text would fail.
    const std::string big = PatternBytes(6 * 1024 * 1024, 1);
    const std::string small = PatternBytes(777, 2);
    const std::string tail = PatternBytes(300000, 3);
    server.Item(0)->Queue(big);
    server.Item(0)->Queue(small);
    server.Item(0)->Queue(tail);

    std::string got;
    const size_t total = big.size() + small.size() + tail.size();
    while (got.size() < total) {
        // Never asks for more than is still due, so the last call doesn't wait for bytes that
        // nobody sends.
        std::string chunk = client.Receive(std::min<size_t>(8192, total - got.size()));
        if (chunk.empty())
            break;
        got += chunk;
        // With full chunks this pauses once every 64 × 8192 = 524288 bytes, about 12 times in the
        // whole transfer, so the server keeps running into a full window.
        if ((got.size() / 8192) % 64 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), total);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of random bytes on a
    // failure.
    EXPECT_TRUE(got == big + small + tail) << "bytes lost or reordered";
    EXPECT_EQ(server.Closed(), 0);
    // The client can have the last bytes before the server has updated its count, so the empty
    // queue is waited for, not checked once.
    EXPECT_TRUE(WaitUntil([&] { return server.Item(0)->QueuedBytes() == 0; }));
}

// A peer that stops reading: the queue stops at its byte budget and the
// connection is closed with a log line; memory does not grow.
TEST(TcpServerConnections, PeerThatNeverReadsIsClosedAtItsBudget)
{
    ServerOptions options;
    options.budget = 1024 * 1024;
    TestServer server(options);
    const unsigned short port = server.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.Start());
    LoopbackClient client;
    ASSERT_TRUE(client.Connect(port, 4096));
    ASSERT_TRUE(WaitUntil([&] { return server.Item(0) != nullptr; }));
    // Keeps the item alive when the server drops it, because the loop below may still be pushing
    // into it at that moment.
    auto item = server.Item(0);

    const std::string chunk = PatternBytes(64 * 1024, 4);
    bool refused = false;
    // 16 chunks of 64 KiB fill the budget of 1 MiB, plus whatever the kernel's buffers take in.
    // 4000 chunks are 250 MiB, an upper end for the loop in case the queue never refuses.
    for (int i = 0; i < 4000 && !refused; ++i) {
        // Pushed directly because the return value is needed: false tells that the buffer was
        // refused, which Queue does not pass on.
        refused = !item->PushSendBuffer(std::make_shared<TcpDataBuffer>(chunk.data(), static_cast<int>(chunk.size())));
        // Checked after every push, the refused one included: the queue may reach its budget but
        // never go over it.
        EXPECT_LE(item->QueuedBytes(), options.budget);
    }
    EXPECT_TRUE(refused) << "the budget never stopped the queue";
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));
    EXPECT_TRUE(kstest::LogContains("stopped reading"));
    EXPECT_TRUE(client.WaitClosedByPeer());
}

// A peer that resets while a large send is under way: the send fails, the
// connection closes, and the process is not killed by SIGPIPE.
TEST(TcpServerConnections, PeerResetDuringSendClosesOnlyThatConnection)
{
    TestServer server;
    const unsigned short port = server.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.Start());
    LoopbackClient victim;
    LoopbackClient bystander;
    ASSERT_TRUE(victim.Connect(port, 4096));
    // Waiting for each accept in turn fixes the order of the list: the victim is item 0 and the
    // bystander item 1.
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 1; }));
    ASSERT_TRUE(bystander.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }));

    server.Item(0)->Queue(PatternBytes(8 * 1024 * 1024, 5));
    // Reading a little first proves that the transfer has begun; most of the 8 MiB is still unsent
    // when the reset comes.
    EXPECT_EQ(victim.Receive(10000).size(), 10000u);
    victim.Reset();
    EXPECT_TRUE(WaitUntil([&] { return server.Closed() == 1; }));

    // With the victim gone from the list, index 0 is now the bystander. Its ten bytes show that
    // the loop and the other connection carry on.
    server.Item(0)->Queue("still here");
    EXPECT_EQ(bystander.Receive(10), "still here");
}

// More connections than the old 64-socket set: every one is served.
TEST(TcpServerConnections, ManyConnectionsAreAllServed)
{
    ServerOptions options;
    options.echo = true;
    TestServer server(options);
    const unsigned short port = server.Listen({static_cast<unsigned short>(kstest::FreeLoopbackPort())});
    ASSERT_NE(port, 0);
    ASSERT_TRUE(server.Start());
    const int count = 150;
    std::vector<LoopbackClient> clients(count);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(clients[static_cast<size_t>(i)].Connect(port));
        // Each connection is accepted before the next one is opened, so the test doesn't depend on
        // the length of the listen queue.
        ASSERT_TRUE(WaitUntil([&] { return server.Accepted() == i + 1; }));
    }
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(clients[static_cast<size_t>(i)].Send("x" + std::to_string(i) + ";"));
    // Read in the opposite order of sending, so replies have to wait in their own connections.
    // Each text holds the client's number, so an echo to the wrong peer would not match.
    for (int i = count - 1; i >= 0; --i) {
        const std::string expected = "x" + std::to_string(i) + ";";
        EXPECT_EQ(clients[static_cast<size_t>(i)].Receive(expected.size()), expected) << "connection " << i;
    }
}

// The numbers are plain integers here: nothing waits on them, so no such descriptors need to be
// open.
TEST(FdSetTest, ClearKeepsOrderAndSetsHoldEachSocketOnce)
{
    FdSet set;
    for (int s : {7, 3, 9, 5})
        set.SetRead(s);
    // Adding 3 a second time must neither repeat it nor move it in the order.
    set.SetRead(3);
    set.SetWrite(9);
    set.SetExcept(5);
    EXPECT_EQ(set.SocketsIn(ksnet::kPollRead), (std::vector<int>{7, 3, 9, 5}));
    // One above the highest socket, 9 + 1, in the manner of select's first argument.
    EXPECT_EQ(set.GetMaxSocket(), 10);
    // Clear takes a socket out of every set it is in: 9 leaves both the read and the write set,
    // while 5 stays in the read and except sets.
    set.Clear(3);
    set.Clear(9);
    EXPECT_EQ(set.SocketsIn(ksnet::kPollRead), (std::vector<int>{7, 5}));
    EXPECT_EQ(set.SocketsIn(ksnet::kPollWrite), std::vector<int>{});
    EXPECT_EQ(set.SocketsIn(ksnet::kPollExcept), std::vector<int>{5});
    EXPECT_EQ(set.GetMaxSocket(), 10) << "clearing does not lower the maximum";
    set.Reset();
    EXPECT_EQ(set.GetMaxSocket(), 0);
    EXPECT_TRUE(set.SocketsIn(ksnet::kPollRead).empty());
}

TEST(FdSetTest, ReadinessOfRealSockets)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    FdSet set;
    set.SetRead(pair[0]);
    // Times out after a millisecond with 0, before anything has been written to the other end.
    EXPECT_EQ(set.SelectMilliSeconds(1), 0) << "nothing to read yet";
    EXPECT_FALSE(set.ReadyToRead(pair[0]));
    ASSERT_EQ(write(pair[1], "z", 1), 1);
    set.SetWrite(pair[0]);
    // 2.5 seconds in nanoseconds, which is more than a signed 32-bit integer can hold and has a
    // part in whole seconds. The socket is ready already, so the wait returns without using that
    // time.
    EXPECT_GT(set.SelectNanoSeconds(2500000000UL), 0);
    EXPECT_TRUE(set.ReadyToRead(pair[0]));
    EXPECT_TRUE(set.ReadyToWrite(pair[0]));
    EXPECT_FALSE(set.HasException(pair[0]));
    EXPECT_FALSE(set.ReadyToRead(pair[1])) << "a socket not in the set is never ready";
    close(pair[0]);
    close(pair[1]);
}

// Readiness is looked up by descriptor: it must follow each socket through
// clearing in the middle, resetting and adding again in another order, also
// for descriptors far above select's old limit of 1024.
TEST(FdSetTest, ManySocketsKeepTheirOwnReadinessThroughClearAndReset)
{
    constexpr int kPairs = 150;
    constexpr int kHigh = 4000;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A descriptor above 4000 can only exist if the soft limit allows it. Raising the soft limit
    // up to the hard one needs no privilege; if even the hard limit is too low, the test is
    // skipped. The new limit stays in force for the rest of the process.
    if (limit.rlim_cur <= static_cast<rlim_t>(kHigh + 1)) {
        if (limit.rlim_max <= static_cast<rlim_t>(kHigh + 1))
            GTEST_SKIP() << "descriptors are limited to " << limit.rlim_max;
        limit.rlim_cur = limit.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    std::vector<int> ours, peers;
    for (int i = 0; i < kPairs; ++i) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        ours.push_back(pair[0]);
        peers.push_back(pair[1]);
    }
    // One of them moved far up.
    const int high = fcntl(ours[0], F_DUPFD, kHigh);
    // F_DUPFD gives the lowest free descriptor from kHigh upwards. The copy refers to the same
    // socket, so closing the original below leaves the pair connected.
    ASSERT_GE(high, kHigh);
    close(ours[0]);
    ours[0] = high;
    // Every third socket gets one byte. It is never read, so these sockets are still readable in
    // the second wait.
    auto readable = [](int i) { return i % 3 == 0; };
    for (int i = 0; i < kPairs; ++i) {
        if (readable(i)) {
            ASSERT_EQ(write(peers[static_cast<size_t>(i)], "r", 1), 1);
        }
    }

    FdSet set;
    for (int fd : ours) {
        set.SetRead(fd);
        set.SetExcept(fd);
    }
    EXPECT_EQ(set.GetMaxSocket(), high + 1);
    // Cleared from the middle and the front: the sockets behind them moved.
    std::vector<int> kept;
    for (int i = 0; i < kPairs; ++i) {
        // Index 0 and the 30 indices 2, 7, ... 147 are cleared, which leaves 119 sockets. kept is
        // filled in the order of adding, the order that the set has to preserve.
        if (i % 5 == 2 || i == 0)
            set.Clear(ours[static_cast<size_t>(i)]);
        else
            kept.push_back(ours[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(set.SocketsIn(ksnet::kPollRead), kept);
    // Of the 50 readable sockets, index 0 is cleared, and so are the ten at 12, 27, ... 147, so
    // the wait has to report 39.
    int expectedReady = 0;
    for (int i = 0; i < kPairs; ++i)
        expectedReady += i % 5 != 2 && i != 0 && readable(i) ? 1 : 0;
    EXPECT_EQ(set.SelectMilliSeconds(1000), expectedReady);
    for (int i = 0; i < kPairs; ++i) {
        const int fd = ours[static_cast<size_t>(i)];
        const bool inSet = i % 5 != 2 && i != 0;
        // A cleared socket must read as not ready even when a byte is waiting on it, as at index
        // 12.
        EXPECT_EQ(set.ReadyToRead(fd), inSet && readable(i)) << "socket " << i;
        EXPECT_FALSE(set.ReadyToWrite(fd)) << "socket " << i << " is in no write set";
        EXPECT_FALSE(set.HasException(fd)) << "socket " << i;
    }

    // After a reset only what is added again counts, in its new order; a
    // socket cleared before is added like any other.
    set.Reset();
    // Index 3 was added, never cleared and readable, so it was ready a moment ago.
    EXPECT_FALSE(set.ReadyToRead(ours[3])) << "a reset forgets the last wait";
    std::vector<int> again;
    // Takes the odd indices from 149 down to 1, 75 sockets, and then the high one: a new order in
    // which hardly any socket has its old place.
    for (int i = kPairs - 1; i >= 0; i -= 2)
        again.push_back(ours[static_cast<size_t>(i)]);
    again.push_back(high);
    for (int fd : again)
        set.SetRead(fd);
    set.SetWrite(high);
    EXPECT_EQ(set.SocketsIn(ksnet::kPollRead), again);
    EXPECT_EQ(set.SocketsIn(ksnet::kPollWrite), std::vector<int>{high});
    EXPECT_GT(set.SelectMilliSeconds(1000), 0);
    for (int i = 0; i < kPairs; ++i) {
        const int fd = ours[static_cast<size_t>(i)];
        // Index 3 is in the set and readable, so it is ready. Index 6 has a byte waiting but was
        // not added again, so it is not. Index 0 is even and counts only through high.
        const bool inSet = (kPairs - 1 - i) % 2 == 0 || fd == high;
        EXPECT_EQ(set.ReadyToRead(fd), inSet && readable(i)) << "socket " << i;
    }
    EXPECT_TRUE(set.ReadyToWrite(high));
    EXPECT_FALSE(set.ReadyToRead(high + 1)) << "a descriptor past every one added";
    for (size_t i = 0; i < ours.size(); ++i) {
        close(ours[i]);
        close(peers[i]);
    }
}

// Counts its turns so that a test can see whether the loop is running. Both members are atomic
// because the test thread uses them while the worker does.
class CountingThread : public Thread {
public:
    // Stops the worker while the counters and WorkingThread of this class still exist; by the time
    // the base destructor runs, they are gone.
    ~CountingThread() { Stop(); }
    std::atomic<int> cycles{0};
    std::atomic<bool> endOnItsOwn{false};

protected:
    void WorkingThread() override
    {
        while (m_running) {
            // Counted before the flag is looked at, so even a run that ends at once leaves one
            // turn behind for the test to see.
            ++cycles;
            if (endOnItsOwn)
                return;
            Sleep(1);
        }
    }
};

TEST(ThreadTest, StartAndStop)
{
    CountingThread t;
    EXPECT_TRUE(t.Stop()) << "never started";
    EXPECT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()) << "already running";
    EXPECT_TRUE(WaitUntil([&] { return t.cycles > 0; }));
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.IsRunning());
    const int after = t.cycles;
    // Long enough for several turns of a loop that sleeps 1 ms each time, so a worker still
    // running would change the count.
    Thread::Sleep(20);
    EXPECT_EQ(t.cycles, after) << "the loop ran on after Stop";

    // A loop that ended by itself leaves its worker behind; the next Start
    // disposes of it and runs again.
    t.endOnItsOwn = true;
    EXPECT_TRUE(t.Start());
    // The count continues from the first run, so any value above after proves that the restarted
    // worker got into its loop.
    EXPECT_TRUE(WaitUntil([&] { return t.cycles > after; }));
    t.endOnItsOwn = false;
    EXPECT_TRUE(t.Stop());
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.Stop());
}

}  // namespace
