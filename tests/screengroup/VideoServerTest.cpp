// The group video server on real sockets, fed by a dispatcher over a stream
// source the test drives: viewers get every packet in order, a viewer that
// leaves is forgotten, a viewer that never reads costs bounded memory and
// does not hold the others back, one that reads again is brought back with
// a key frame, a reader that pauses keeps its connection and one that reads
// slower than the stream gets the present, fewer pictures, and a key frame
// longer than a second of a narrow link drops nothing after it; a new
// connection from a viewer's address is served beside it, and replaces it
// only once its link is gone; only allowed addresses are served, each with
// a bounded number of places, the server with a bounded number in all, and
// an address whose count falls loses its excess; a loop of connects costs
// the others a paced key frame; a flood of parameter sets or refused
// connections writes a bounded log that still counts every line it left
// out. The link rules themselves are tables in ViewerLinkRulesTest.cpp.
//
// The viewers connect from addresses of their own in 127.0.0.0/8, as
// receivers of a LAN do, unless a test is about one address.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/ScreenGroupTcpServer.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/screengroup/GroupViewer.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"

namespace {

using sgtest::GroupViewer;
using sgtest::Text;
using Bytes = std::vector<unsigned char>;

struct Rig {
    explicit Rig(std::set<std::string> allowed = {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                 std::size_t queueBytes = kViewerQueueBytes)
    {
        auto owned = std::make_unique<avtest::TestDesktopSource>();
        source = owned.get();
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(owned));
        server = std::make_unique<ScreenGroupTcpServerManager>(dispatcher.get());
        server->SetAllowedAddresses(std::move(allowed));
        server->SetViewerQueueBytes(queueBytes);
        server->RegisterConnectCallback([this](std::string key) {
            std::lock_guard<std::mutex> lock(mutex);
            connected.push_back(key);
        });
        server->RegisterDisconnectCallback([this](std::string key) {
            std::lock_guard<std::mutex> lock(mutex);
            disconnected.push_back(key);
        });
        server->Start(GroupVideoPorts(), kGroupVideoPortCount);
        port = server->GetServerPort();
    }
    ~Rig()
    {
        server.reset();
        dispatcher.reset();
    }
    size_t Viewers() { return server->GetViewerStats().size(); }
    std::vector<std::string> Disconnected()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return disconnected;
    }
    std::vector<std::string> Connected()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connected;
    }

    avtest::TestDesktopSource* source;
    std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
    std::unique_ptr<ScreenGroupTcpServerManager> server;
    unsigned short port = 0;
    std::mutex mutex;
    std::vector<std::string> connected, disconnected;
};

const Bytes kKeyFrame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,
                         0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};

// A key frame of about `size` bytes: parameter sets and one IDR slice.
Bytes KeyFrame(size_t size)
{
    Bytes b = kSps;
    b.insert(b.end(), kPps.begin(), kPps.end());
    Bytes idr(size > b.size() + 5 ? size - b.size() : 5, 0x11);
    idr[0] = 0, idr[1] = 0, idr[2] = 0, idr[3] = 1, idr[4] = 0x65;
    b.insert(b.end(), idr.begin(), idr.end());
    return b;
}

// A non-key frame of `size` bytes whose contents tell frame `n` apart.
Bytes Slice(int n, size_t size)
{
    Bytes b(size, static_cast<unsigned char>(0x10 + n % 200));
    b[0] = 0, b[1] = 0, b[2] = 0, b[3] = 1, b[4] = 0x41;
    return b;
}

TEST(VideoServerTest, TwoViewersGetEveryPacketInOrder)
{
    Rig rig;
    ASSERT_NE(rig.port, 0);
    EXPECT_GE(rig.port, 49425);
    EXPECT_LE(rig.port, 49449);
    GroupViewer a, b;
    ASSERT_TRUE(a.Connect(rig.port));
    ASSERT_TRUE(b.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    rig.dispatcher->StartDispatch();

    ASSERT_TRUE(rig.source->EmitBytes(kKeyFrame, 1000));
    ASSERT_TRUE(rig.source->EmitBytes(Slice(1, 300), 1033));
    ASSERT_TRUE(rig.source->EmitBytes(Bytes{}, 1066));  // nothing goes out for it
    ASSERT_TRUE(rig.source->EmitBytes(Slice(2, 70000), 1099));
    const std::vector<sgtest::WirePacket> expected = {
        {1000, Text(kSps)}, {1000, Text(kPps)}, {1000, Text(kIdr)}, {1033, Text(Slice(1, 300))},
        {1099, Text(Slice(2, 70000))}};
    ASSERT_TRUE(kstest::WaitUntil([&] { return a.Count() == expected.size() && b.Count() == expected.size(); }));
    EXPECT_EQ(a.Packets(), expected);
    EXPECT_EQ(b.Packets(), expected);
    EXPECT_TRUE(kstest::LogContains("type==SPSsize==8"));
}

// The viewers share one cut of each frame; a source that refills one buffer
// with a frame of the same length and timestamp still sends the new bytes.
TEST(VideoServerTest, ARefilledBufferIsANewFrameForEveryViewer)
{
    Rig rig;
    GroupViewer a, b;
    ASSERT_TRUE(a.Connect(rig.port));
    ASSERT_TRUE(b.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    rig.dispatcher->StartDispatch();

    Bytes frame = Slice(4, 300);
    ASSERT_TRUE(rig.source->EmitBytes(frame, 2000));
    frame = Slice(5, 300);  // same storage, same length
    ASSERT_TRUE(rig.source->EmitBytes(frame, 2000));
    ASSERT_TRUE(rig.source->EmitBytes(frame, 2000));
    const std::vector<sgtest::WirePacket> expected = {
        {2000, Text(Slice(4, 300))}, {2000, Text(Slice(5, 300))}, {2000, Text(Slice(5, 300))}};
    ASSERT_TRUE(kstest::WaitUntil([&] { return a.Count() == expected.size() && b.Count() == expected.size(); }));
    EXPECT_EQ(a.Packets(), expected);
    EXPECT_EQ(b.Packets(), expected);
}

TEST(VideoServerTest, ViewerThatLeavesIsForgotten)
{
    Rig rig;
    auto stays = std::make_unique<GroupViewer>();
    ASSERT_TRUE(stays->Connect(rig.port));
    {
        GroupViewer leaves;
        ASSERT_TRUE(leaves.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
        ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    }
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    ASSERT_EQ(rig.Disconnected().size(), 1u);
    EXPECT_EQ(rig.Disconnected()[0].rfind("127.0.0.2:", 0), 0u) << rig.Disconnected()[0];
    EXPECT_NE(rig.Disconnected()[0], rig.server->GetViewerStats()[0].key);

    rig.dispatcher->StartDispatch();
    ASSERT_TRUE(rig.source->EmitBytes(Slice(3, 100), 7));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stays->Count() == 1; }));

    // With the last viewer gone the dispatcher has nobody left and stops.
    stays.reset();
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 0; }));
    EXPECT_FALSE(rig.source->running());
}

// A viewer that never reads: its queue stays within its bound (whole frames
// dropped up to a key frame, which is requested), while the viewers that read
// get every frame.
TEST(VideoServerTest, StalledViewerStaysBoundedAndOthersGetEveryFrame)
{
    constexpr std::size_t kBudget = 256 * 1024;
    constexpr int kFrames = 600;
    constexpr size_t kFrameBytes = 20000;
    Rig rig({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, kBudget);
    kstest::LoopbackClient stalled;
    ASSERT_TRUE(stalled.Connect(rig.port, 4096, "127.0.0.1", "127.0.0.3"));
    GroupViewer a, b;
    ASSERT_TRUE(a.Connect(rig.port));
    ASSERT_TRUE(b.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 3; }));
    rig.dispatcher->StartDispatch();

    std::size_t mostQueued = 0;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(rig.source->EmitBytes(Slice(i, kFrameBytes), static_cast<uint32_t>(i)));
        // The readers are kept within a few frames: they must never be what
        // the bound cuts.
        ASSERT_TRUE(kstest::WaitUntil([&] { return a.Count() + 4 > size_t(i) && b.Count() + 4 > size_t(i); }));
        for (const auto& s : rig.server->GetViewerStats())
            mostQueued = std::max(mostQueued, s.queuedBytes);
    }
    ASSERT_TRUE(kstest::WaitUntil([&] { return a.Count() == kFrames && b.Count() == kFrames; }));
    EXPECT_LE(mostQueued, kBudget);

    unsigned long long dropped = 0;
    unsigned long long requests = 0;
    for (const auto& s : rig.server->GetViewerStats()) {
        dropped += s.framesDropped;
        requests += s.keyFrameRequests;
    }
    EXPECT_GT(dropped, 0u) << "the stalled viewer's frames beyond its bound are dropped";
    // Asked for only while the stalled viewer seems to have room (its kernel
    // still took bytes): no key frame storm while it stays stalled.
    EXPECT_LE(requests, 2u);
    const auto packets = a.Packets();
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(packets[static_cast<size_t>(i)].timestamp, static_cast<uint32_t>(i));
}

// A viewer that fell behind and reads again while the source sends no key
// frame (it makes one only when asked, and the one asked for when the
// viewer fell behind came while its queue was still full): the server asks
// again, a second apart, until one fits; that key frame and what follows it
// reach the viewer.
TEST(VideoServerTest, AViewerThatReadsAgainIsAskedAKeyFrameUntilOneFits)
{
    constexpr std::size_t kBudget = 64 * 1024;
    constexpr size_t kFrameBytes = 20000;
    Rig rig({"127.0.0.1"}, kBudget);
    kstest::LoopbackClient slow;
    ASSERT_TRUE(slow.Connect(rig.port, 4096));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    rig.dispatcher->StartDispatch();
    // Behind: frames pile up until one does not fit.
    uint32_t stamp = 0;
    ASSERT_TRUE(kstest::WaitUntil([&] {
        rig.source->EmitBytes(Slice(static_cast<int>(stamp), kFrameBytes), stamp);
        ++stamp;
        return rig.server->GetViewerStats()[0].framesDropped > 0;
    }));
    // Reading again, with non-key frames only.
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading.load())
            slow.Receive(4096);
    });
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rig.source->EmitBytes(Slice(static_cast<int>(stamp), 200), stamp);
        ++stamp;
        return rig.server->GetViewerStats()[0].keyFrameRequests >= 3;
    }, std::chrono::seconds(30))) << "asked " << rig.server->GetViewerStats()[0].keyFrameRequests << " times";
    const unsigned long long dropped = rig.server->GetViewerStats()[0].framesDropped;
    ASSERT_TRUE(rig.source->EmitBytes(kKeyFrame, stamp++));
    ASSERT_TRUE(rig.source->EmitBytes(Slice(1, 200), stamp++));
    EXPECT_EQ(rig.server->GetViewerStats()[0].framesDropped, dropped) << "the key frame that fits was dropped";
    reading.store(false);
    ::shutdown(slow.fd(), SHUT_RDWR);
    reader.join();
}

// Emits a frame of `frameBytes` every `gap` on a thread of its own, a key
// frame in its place whenever the dispatcher asked the source for one, as an
// encoder does; remembers which timestamps were key frames.
class Feeder {
public:
    // `keyBytes` 0: the smallest key frame.
    Feeder(Rig& rig, size_t frameBytes, std::chrono::milliseconds gap, size_t keyBytes = 0)
        : thread_([this, &rig, frameBytes, gap, keyBytes] {
              const Bytes keyFrame = keyBytes ? KeyFrame(keyBytes) : kKeyFrame;
              int asked = rig.source->keyRequests();
              for (uint32_t stamp = 1; !stop_.load(); ++stamp) {
                  const bool key = rig.source->keyRequests() != asked;
                  asked = rig.source->keyRequests();
                  {
                      std::lock_guard<std::mutex> lock(mutex_);
                      if (key)
                          keys_.insert(stamp);
                      last_ = stamp;
                      sent_.push_back(std::chrono::steady_clock::now());
                  }
                  rig.source->EmitBytes(key ? keyFrame : Slice(static_cast<int>(stamp), frameBytes), stamp);
                  std::this_thread::sleep_for(gap);
              }
          })
    {
    }
    // When the frame of `stamp` was handed to the dispatcher.
    std::chrono::steady_clock::time_point SentAt(uint32_t stamp)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_.at(stamp - 1);
    }
    ~Feeder() { Stop(); }
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    bool IsKey(uint32_t stamp)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.count(stamp) > 0;
    }
    uint32_t Last()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::set<uint32_t> keys_;  // under mutex_
    uint32_t last_ = 0;        // under mutex_
    std::vector<std::chrono::steady_clock::time_point> sent_;  // of stamp 1 on, under mutex_
    std::thread thread_;
};

// The frames a viewer got, one timestamp each, in order.
std::vector<uint32_t> FramesOf(const std::vector<sgtest::WirePacket>& packets)
{
    std::vector<uint32_t> frames;
    for (const auto& p : packets)
        if (frames.empty() || frames.back() != p.timestamp)
            frames.push_back(p.timestamp);
    return frames;
}

// Every gap in what a viewer got is followed by a key frame: it decodes
// from there on.
bool ResumesOnlyAtKeyFrames(const std::vector<uint32_t>& frames, Feeder& feeder, uint32_t* gaps)
{
    *gaps = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (frames[i] == frames[i - 1] + 1)
            continue;
        ++*gaps;
        if (!feeder.IsKey(frames[i]))
            return false;
    }
    return true;
}

// The oldest a frame was when the viewer had it whole, of the frames with a
// timestamp of `from` or later.
std::chrono::milliseconds OldestPicture(const std::vector<sgtest::WirePacket>& packets, Feeder& feeder,
                                        uint32_t from = 1)
{
    std::chrono::milliseconds oldest{0};
    for (const auto& p : packets)
        if (p.timestamp >= from)
            oldest = std::max(oldest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          p.received - feeder.SentAt(p.timestamp)));
    return oldest;
}

// Two viewers at an address that two receivers share (behind a NAT): both
// are served; the newcomer starts at a key frame, asked for; one leaving
// tells its own key only and the other goes on.
TEST(VideoServerTest, ASecondConnectionFromAViewersAddressIsServedBesideIt)
{
    Rig rig;
    rig.server->SetAllowedViewers({{"127.0.0.2", 2}});
    GroupViewer first;
    auto second = std::make_unique<GroupViewer>();
    ASSERT_TRUE(first.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    rig.dispatcher->StartDispatch();
    ASSERT_TRUE(rig.source->EmitBytes(Slice(1, 100), 1));
    ASSERT_TRUE(kstest::WaitUntil([&] { return first.Count() == 1; }));
    const int requestsBefore = rig.source->keyRequests();

    ASSERT_TRUE(second->Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    const std::vector<std::string> connected = rig.Connected();
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_TRUE(kstest::LogContains(connected[1] + " is served beside " + connected[0]));
    uint32_t stamp = 2;
    ASSERT_TRUE(kstest::WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return rig.source->EmitBytes(Slice(2, 100), stamp++) && rig.source->keyRequests() > requestsBefore;
    })) << "no key frame asked for the new viewer";
    const uint32_t key = stamp++;
    ASSERT_TRUE(rig.source->EmitBytes(kKeyFrame, key));
    ASSERT_TRUE(kstest::WaitUntil([&] { return second->Count() == 3 && first.Count() == stamp - 1 + 2; }));
    const std::vector<sgtest::WirePacket> expected = {{key, Text(kSps)}, {key, Text(kPps)}, {key, Text(kIdr)}};
    EXPECT_EQ(second->Packets(), expected);
    EXPECT_FALSE(first.Ended());
    EXPECT_TRUE(rig.Disconnected().empty());

    second.reset();
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Disconnected().size() == 1; }));
    EXPECT_EQ(rig.Disconnected()[0], connected[1]);
    ASSERT_TRUE(rig.source->EmitBytes(Slice(3, 100), stamp));
    ASSERT_TRUE(kstest::WaitUntil([&] { return first.Count() == stamp - 1 + 3; }));
    EXPECT_EQ(first.Packets().back().timestamp, stamp);
    EXPECT_FALSE(first.Ended());
}

// A viewer dials again from its address after its link went quiet (here its
// own acknowledgements are routed nowhere while data waits for them): the
// new connection replaces the old one, which is let go; the owner hears of
// the new viewer before the old one's end; the new one starts at a key
// frame. A viewer of another address is not touched.
TEST(VideoServerTest, ANewConnectionReplacesAViewerOfItsAddressWhoseLinkWentQuiet)
{
    KS_RUN_IN_NETNS(net, {
        (void)net;  // loopback only: the namespace is for the routing rule
        Rig rig;
        KS_NETNS_REQUIRE(rig.port != 0);
        GroupViewer first, other;
        KS_NETNS_REQUIRE(first.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(other.Connect(rig.port));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
        rig.dispatcher->StartDispatch();
        KS_NETNS_REQUIRE(rig.source->EmitBytes(Slice(1, 100), 1));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return first.Count() == 1 && other.Count() == 1; }));

        // What the first viewer sends goes nowhere from now on: the local
        // table, which routes loopback, is looked up after this rule.
        const std::string port = std::to_string(first.LocalPort());
        KS_NETNS_REQUIRE(std::system(("ip rule add pref 5 from 127.0.0.2 sport " + port +
                                      " blackhole && ip rule del pref 0 && ip rule add pref 10 lookup local")
                                         .c_str()) == 0);
        KS_NETNS_REQUIRE(rig.source->EmitBytes(Slice(2, 100), 2));
        // Quiet for a second and more: the server retransmitted three times.
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] {
            for (const auto& s : kstest::ReadProcSockets("/proc/net/tcp"))
                if (s.localPort == rig.port && s.remotePort == first.LocalPort() && s.retransmits >= 3)
                    return true;
            return false;
        }));
        const int requestsBefore = rig.source->keyRequests();

        GroupViewer again;
        KS_NETNS_REQUIRE(again.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return rig.Viewers() == 2 && rig.Disconnected().size() == 1; }));
        const std::vector<std::string> connected = rig.Connected();
        KS_NETNS_REQUIRE(connected.size() == 3u);
        KS_NETNS_REQUIRE(rig.Disconnected()[0] == connected[0]);
        KS_NETNS_REQUIRE(kstest::LogContains(connected[2] + " replaces " + connected[0]));
        uint32_t stamp = 3;
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return rig.source->EmitBytes(Slice(3, 100), stamp++) && rig.source->keyRequests() > requestsBefore;
        }));
        KS_NETNS_REQUIRE(rig.source->EmitBytes(kKeyFrame, stamp));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return again.Count() == 3; }));
        KS_NETNS_REQUIRE(again.Packets()[0].payload == Text(kSps));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return other.Count() == stamp - 1 + 3; }));
        KS_NETNS_REQUIRE(!other.Ended());
        return 0;
    });
}

// A reader that pauses (its receiver stopped or busy) far longer than the
// server's bound on a quiet link: its window stays shut, its kernel answers
// the probes, and it keeps its connection; its queue stays bounded, the
// other viewer gets every frame, and once it reads again it gets a key
// frame and the present from there.
TEST(VideoServerTest, AReaderThatPausesKeepsItsConnectionAndResumesAtAKeyFrame)
{
    constexpr size_t kFrameBytes = 20000;
    constexpr std::chrono::milliseconds kLimit{1000};
    Rig rig;
    rig.server->SetViewerSilenceLimit(kLimit);
    GroupViewer paused, other;
    ASSERT_TRUE(paused.Connect(rig.port, "127.0.0.1", "127.0.0.2", 32 * 1024));
    ASSERT_TRUE(other.Connect(rig.port, "127.0.0.1", "127.0.0.3"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    rig.dispatcher->StartDispatch();
    paused.Pause(true);
    Feeder feeder(rig, kFrameBytes, std::chrono::milliseconds(20));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.server->GetViewerStats()[0].framesDropped > 0; }));
    const size_t gotBefore = paused.Count();
    std::size_t mostQueued = 0;
    // Five times the bound on a quiet link, window shut all along.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(kLimit / 10);
        for (const auto& s : rig.server->GetViewerStats())
            mostQueued = std::max(mostQueued, s.queuedBytes);
    }
    EXPECT_FALSE(paused.Ended());
    EXPECT_EQ(rig.Viewers(), 2u);
    EXPECT_TRUE(rig.Disconnected().empty());
    EXPECT_LE(paused.Count(), gotBefore + 1);
    EXPECT_LT(mostQueued, kViewerQueueBytes / 4) << "the paused reader's queue grew with the pause";

    const uint32_t resumedAfter = feeder.Last();
    paused.Pause(false);
    ASSERT_TRUE(kstest::WaitUntil([&] {
        for (uint32_t f : FramesOf(paused.Packets()))
            if (f > resumedAfter && feeder.IsKey(f))
                return true;
        return false;
    })) << "no key frame after reading again";
    feeder.Stop();
    uint32_t gaps = 0;
    EXPECT_TRUE(ResumesOnlyAtKeyFrames(FramesOf(paused.Packets()), feeder, &gaps));
    EXPECT_GE(gaps, 1u);
    ASSERT_TRUE(kstest::WaitUntil([&] { return FramesOf(other.Packets()).size() == feeder.Last(); }));
    EXPECT_FALSE(paused.Ended());
}

// A viewer that reads slower than the stream (a narrow link) with the byte
// bound far away: it falls behind in time, drops to the next key frame and
// resumes there, again and again, its queue holding about a second of the
// stream, while a viewer that keeps up gets every frame.
TEST(VideoServerTest, AViewerSlowerThanTheStreamGetsFewerPicturesNotOlderOnes)
{
    constexpr size_t kFrameBytes = 20000;
    Rig rig;
    GroupViewer slow, other;
    ASSERT_TRUE(slow.Connect(rig.port, "127.0.0.1", "127.0.0.2", 16 * 1024));
    ASSERT_TRUE(other.Connect(rig.port, "127.0.0.1", "127.0.0.3"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    // A 20 KB frame every 20 ms is 1 MB/s; the slow one reads a third of that.
    slow.Throttle(std::chrono::microseconds(3 * 1000 * 1000 / 1000));
    rig.dispatcher->StartDispatch();
    Feeder feeder(rig, kFrameBytes, std::chrono::milliseconds(20));
    std::size_t mostQueued = 0;
    const bool resumed = kstest::WaitUntil([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& s : rig.server->GetViewerStats())
            mostQueued = std::max(mostQueued, s.queuedBytes);
        uint32_t gaps = 0;
        ResumesOnlyAtKeyFrames(FramesOf(slow.Packets()), feeder, &gaps);
        return gaps >= 3;
    }, std::chrono::seconds(30));
    feeder.Stop();
    // What the slow one shows is the present: no picture it got was much
    // older than the bound on what waits (its own way across is 60 ms).
    EXPECT_LE(OldestPicture(slow.Packets(), feeder), kViewerBehindLimit * 3);
    ASSERT_TRUE(resumed) << "the slow viewer never fell behind and resumed three times";
    uint32_t gaps = 0;
    EXPECT_TRUE(ResumesOnlyAtKeyFrames(FramesOf(slow.Packets()), feeder, &gaps)) << "a gap not followed by a key frame";
    EXPECT_LT(mostQueued, kViewerQueueBytes / 4) << "the queue was bounded by bytes only";
    ASSERT_TRUE(kstest::WaitUntil([&] { return FramesOf(other.Packets()).size() == feeder.Last(); }));
    EXPECT_FALSE(slow.Ended());
    EXPECT_FALSE(other.Ended());
}

// A viewer that falls behind asks its key frame as it drops, through the
// pacer, rather than once it has caught up again: here a reader that
// paused, whose window stays shut; the encoder is asked within moments of
// the first frame dropped, while the viewer still reads nothing. Once it
// reads again it resumes at a key frame, and the viewer that kept up got
// every frame.
TEST(VideoServerTest, AViewerThatFallsBehindAsksItsKeyFrameAsItDrops)
{
    constexpr size_t kFrameBytes = 20000;
    Rig rig;
    GroupViewer paused, other;
    ASSERT_TRUE(paused.Connect(rig.port, "127.0.0.1", "127.0.0.2", 32 * 1024));
    ASSERT_TRUE(other.Connect(rig.port, "127.0.0.1", "127.0.0.3"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    rig.dispatcher->StartDispatch();
    Feeder feeder(rig, kFrameBytes, std::chrono::milliseconds(20));
    // The starts' key frames (the second one held for the pacer's gap), and
    // the gap after them.
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.server->KeyFramePacer()->Asked() == 2; }));
    std::this_thread::sleep_for(kViewerKeyFrameGap + std::chrono::milliseconds(200));
    const int requestsBefore = rig.source->keyRequests();
    paused.Pause(true);
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.server->GetViewerStats()[0].framesDropped > 0; }));
    EXPECT_TRUE(kstest::WaitUntil([&] { return rig.source->keyRequests() > requestsBefore; },
                                  std::chrono::milliseconds(500)))
        << "no key frame asked as the viewer dropped";

    const uint32_t resumedAfter = feeder.Last();
    paused.Pause(false);
    ASSERT_TRUE(kstest::WaitUntil([&] {
        for (uint32_t f : FramesOf(paused.Packets()))
            if (f > resumedAfter && feeder.IsKey(f))
                return true;
        return false;
    })) << "no key frame after reading again";
    feeder.Stop();
    uint32_t gaps = 0;
    EXPECT_TRUE(ResumesOnlyAtKeyFrames(FramesOf(paused.Packets()), feeder, &gaps));
    ASSERT_TRUE(kstest::WaitUntil([&] { return FramesOf(other.Packets()).size() == feeder.Last(); }));
}

// Inside a network namespace the viewer's address is the veth end; the
// server allows only that one, so a loopback connection is closed unserved.
// Taken off the list, the served viewer gets nothing more and is closed.
TEST(VideoServerTest, OnlyAllowedAddressesAreServedWhileTheyAreAllowed)
{
    KS_RUN_IN_NETNS(net, {
        Rig rig({net.peer});
        if (rig.port == 0)
            return 1;
        GroupViewer member, stranger;
        if (!member.Connect(rig.port, net.local.c_str(), net.peer.c_str()))
            return 2;
        if (!stranger.Connect(rig.port, "127.0.0.1"))
            return 3;
        if (!kstest::WaitUntil([&] { return stranger.Ended() && rig.Viewers() == 1; }))
            return 4;
        rig.dispatcher->StartDispatch();
        rig.source->EmitBytes(Slice(1, 64), 5);
        if (!kstest::WaitUntil([&] { return member.Count() == 1; }))
            return 5;
        if (stranger.Count() != 0 || !kstest::LogContains("not allowed"))
            return 6;

        rig.server->SetAllowedAddresses({});
        rig.source->EmitBytes(Slice(2, 64), 6);
        if (!kstest::WaitUntil([&] { return member.Ended() && rig.Viewers() == 0; }))
            return 7;
        if (member.Count() != 1 || rig.Disconnected().size() != 1)
            return 8;
        return 0;
    });
}

// The lines of the capture that contain `text`, and what they say was left
// out: the ones written while the flood went on ("; N more like it left
// out") and the closing line's count, which begins the message.
struct PacedLines {
    unsigned long long written = 0;
    unsigned long long leftOutInLines = 0;  // told by later lines of the kind
    unsigned long long closing = 0;         // told when the stream or server went
};

// The number in `line` that ends right before `after`, 0 when there is none.
unsigned long long NumberBefore(const std::string& line, const std::string& after)
{
    const size_t end = line.find(after);
    if (end == std::string::npos)
        return 0;
    size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(line[begin - 1])))
        --begin;
    return begin == end ? 0 : std::stoull(line.substr(begin, end - begin));
}

PacedLines CountPaced(const std::string& text, const std::string& closingText)
{
    PacedLines n;
    for (const std::string& line : kstest::CapturedLogLines()) {
        if (line.find(closingText) != std::string::npos) {
            n.closing += NumberBefore(line, " " + closingText);
        } else if (line.find(text) != std::string::npos) {
            n.leftOutInLines += NumberBefore(line, " more like it left out");
            ++n.written;
        }
    }
    return n;
}

// The lines a pace may write over `elapsed`: the first, then one a second.
unsigned long long LinesAllowed(std::chrono::steady_clock::duration elapsed)
{
    return 1 + static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

// A peer's stream of parameter sets without pictures (a share relayed on to
// the group): the stream writes at most one line of them a second, not one
// per parameter set and viewer, and the lines left out are counted in the
// next line and, at the end, in the stream's closing line: one line's worth
// for every frame, however many viewers.
TEST(VideoServerTest, AFloodOfParameterSetsWritesALineASecondThatCountsTheLinesLeftOut)
{
    const std::string kLine = "type==SPSsize==8";
    const std::string kClosing = "more parameter-set lines of the stream left out before it ended";
    Bytes frame = kSps;
    frame.insert(frame.end(), kPps.begin(), kPps.end());
    frame.insert(frame.end(), kSps.begin(), kSps.end());  // the last stays in the frame's last packet

    Rig rig;
    GroupViewer a, b;
    ASSERT_TRUE(a.Connect(rig.port));
    ASSERT_TRUE(b.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    rig.dispatcher->StartDispatch();

    // The flood goes on until the pace has written three lines, the later
    // ones with what they left out.
    const auto start = std::chrono::steady_clock::now();
    uint32_t frames = 0;
    const bool paced = kstest::WaitUntil([&] {
        for (int i = 0; i < 500; ++i)
            if (rig.source->EmitBytes(frame, frames + 1))
                ++frames;
        return CountPaced(kLine, kClosing).written >= 3;
    }, std::chrono::seconds(60));
    ASSERT_TRUE(rig.source->EmitBytes(frame, ++frames));
    ASSERT_TRUE(kstest::WaitUntil([&] { return a.Count() >= 3 && b.Count() >= 3; }));
    rig.server.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(paced) << CountPaced(kLine, kClosing).written << " lines for " << frames << " frames";

    const PacedLines n = CountPaced(kLine, kClosing);
    EXPECT_LE(n.written, LinesAllowed(elapsed)) << frames << " frames";
    EXPECT_GT(n.leftOutInLines, 0u) << "the lines after a second of flood tell what they left out";
    EXPECT_EQ(n.written + n.leftOutInLines + n.closing, frames)
        << n.written << " written, " << n.leftOutInLines << " told by later lines, " << n.closing << " at the end";
}

// Any host of the network may connect to the server again and again: the
// refusals write at most one line a second, and the server's end tells the
// rest.
TEST(VideoServerTest, RefusedConnectionsWriteALineASecondAndTheServersEndTellsTheRest)
{
    const std::string kLine = "refusing group video viewer 127.0.0.1:";
    const std::string kClosing = "more lines of refused group video viewers left out before the server closed";
    constexpr int kTries = 200;
    const auto start = std::chrono::steady_clock::now();
    Rig rig({"10.1.2.3"});
    for (int i = 0; i < kTries; ++i) {
        GroupViewer stranger;
        ASSERT_TRUE(stranger.Connect(rig.port));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stranger.Ended(); }));
    }
    rig.server.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const PacedLines n = CountPaced(kLine, kClosing);
    EXPECT_GE(n.written, 1u);
    EXPECT_LE(n.written, LinesAllowed(elapsed));
    EXPECT_EQ(n.written + n.leftOutInLines + n.closing, static_cast<unsigned long long>(kTries))
        << n.written << " written, " << n.leftOutInLines << " told by later lines, " << n.closing << " at the end";
}

// A refusal whose address has spent its log budget is that address's to
// tell: the refusals of other addresses that the server's pace held back
// before it are still told by the server, here at its end.
TEST(VideoServerTest, ARefusalOutOfItsAddresssBudgetLeavesTheOthersCountWithTheServer)
{
    const std::string kLine = "refusing group video viewer 127.0.0.8:";
    const std::string kClosing = "more lines of refused group video viewers left out before the server closed";
    const auto start = std::chrono::steady_clock::now();
    // Known from now on; its burst is for its first seconds only.
    const std::shared_ptr<kslog::LogBudget::Source> spent = PeerLog::Budget().SourceOf("127.0.0.7");
    Rig rig({"10.1.2.3"});
    unsigned long long tries = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
        GroupViewer stranger;
        ASSERT_TRUE(stranger.Connect(rig.port, "127.0.0.1", "127.0.0.8"));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stranger.Ended(); }));
        ++tries;
    }
    // Past the server's second and the spent address's burst; then that
    // address spends far more than its share (a flood of its own lines).
    std::this_thread::sleep_until(start + std::chrono::milliseconds(5500));
    ASSERT_TRUE(kstest::WaitUntil([&] { return PeerLog::Budget().Admit(*spent); }));
    PeerLog::Budget().Charge(*spent, 1000000000);
    GroupViewer outOfBudget;
    ASSERT_TRUE(outOfBudget.Connect(rig.port, "127.0.0.1", "127.0.0.7"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return outOfBudget.Ended(); }));
    rig.server.reset();

    EXPECT_FALSE(kstest::LogContains("refusing group video viewer 127.0.0.7:"));
    const PacedLines n = CountPaced(kLine, kClosing);
    EXPECT_GE(n.written, 2u);
    EXPECT_GT(n.closing, 0u) << "the refusals held back after the last line";
    EXPECT_EQ(n.written + n.leftOutInLines + n.closing, tries)
        << n.written << " written, " << n.leftOutInLines << " told by later lines, " << n.closing << " at the end";
}

// A busy still desktop over a narrow link: its key frame needs seconds to
// cross, and the small pictures after it are not dropped for that; once it
// is through, each change comes within about a second.
TEST(VideoServerTest, AKeyFrameLongerThanASecondOfTheLinkDropsNothingAfterIt)
{
    constexpr size_t kKeyBytes = 400 * 1024;  // some 2 s of the link
    Rig rig;
    GroupViewer narrow;
    ASSERT_TRUE(narrow.Connect(rig.port, "127.0.0.1", "127.0.0.2", 16 * 1024));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    narrow.Throttle(std::chrono::microseconds(5000));  // about 200 KB/s
    rig.dispatcher->StartDispatch();
    Feeder feeder(rig, 1000, std::chrono::milliseconds(33), kKeyBytes);
    ASSERT_TRUE(kstest::WaitUntil([&] { return feeder.Last() >= 2; }));
    rig.dispatcher->GenerateMainKey();
    ASSERT_TRUE(kstest::WaitUntil([&] { return feeder.Last() >= 100; }, std::chrono::seconds(30)));
    feeder.Stop();
    ASSERT_TRUE(kstest::WaitUntil([&] { return FramesOf(narrow.Packets()).size() >= feeder.Last(); },
                                  std::chrono::seconds(20)))
        << FramesOf(narrow.Packets()).size() << " of " << feeder.Last() << " frames";
    EXPECT_EQ(rig.server->GetViewerStats()[0].framesDropped, 0u);
    uint32_t firstKey = 0;
    for (uint32_t f = 1; f <= feeder.Last() && !firstKey; ++f)
        firstKey = feeder.IsKey(f) ? f : 0;
    ASSERT_NE(firstKey, 0u);
    // The pictures sent once the key frame was through.
    const auto packets = narrow.Packets();
    std::chrono::steady_clock::time_point keyThrough{};
    for (const auto& p : packets)
        if (p.timestamp == firstKey)
            keyThrough = p.received;
    uint32_t after = firstKey + 1;
    while (after <= feeder.Last() && feeder.SentAt(after) < keyThrough)
        ++after;
    EXPECT_LE(OldestPicture(packets, feeder, after), kViewerBehindLimit + std::chrono::milliseconds(500));
}

// Viewers past their address's places (its receivers and a re-dial's
// overlap) and past the server's total are refused at once; the viewer
// already served keeps every frame.
TEST(VideoServerTest, ConnectionsPastTheBoundsAreRefusedAtOnceWhileTheViewerKeepsItsFrames)
{
    Rig rig;
    rig.server->SetAllowedViewers({{"127.0.0.2", 1}, {"127.0.0.4", 1000}});
    GroupViewer viewer, overlap, past;
    ASSERT_TRUE(viewer.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    rig.dispatcher->StartDispatch();
    Feeder feeder(rig, 1000, std::chrono::milliseconds(20));
    ASSERT_TRUE(overlap.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
    ASSERT_TRUE(past.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return past.Ended(); })) << "a third viewer of one receiver's address";
    EXPECT_EQ(past.Count(), 0u);
    EXPECT_TRUE(kstest::LogContains("viewers of its address are served"));
    // The overlap is room for a re-dial, not a place: past the grace the
    // newer connection goes and the view that ran stays.
    ASSERT_TRUE(kstest::WaitUntil([&] { return overlap.Ended(); })) << "the overlap became a place";
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    EXPECT_FALSE(viewer.Ended());

    // Up to the total from an address with room for many.
    std::vector<std::unique_ptr<kstest::LoopbackClient>> many;
    while (rig.Viewers() < kMaxGroupViewers) {
        many.push_back(std::make_unique<kstest::LoopbackClient>());
        ASSERT_TRUE(many.back()->Connect(rig.port, 0, "127.0.0.1", "127.0.0.4"));
        const size_t want = 1 + many.size();
        ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == want; }));
    }
    GroupViewer beyond;
    ASSERT_TRUE(beyond.Connect(rig.port, "127.0.0.1", "127.0.0.4"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return beyond.Ended(); })) << "a viewer past the total";
    EXPECT_EQ(beyond.Count(), 0u);
    EXPECT_EQ(rig.Viewers(), kMaxGroupViewers);

    many.clear();
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
    feeder.Stop();
    ASSERT_TRUE(kstest::WaitUntil([&] { return FramesOf(viewer.Packets()).size() == feeder.Last(); }));
    EXPECT_FALSE(viewer.Ended());
}

// A member left while another stays at its address (one NAT), just after
// that other dialled again over a link that went away: the address's count
// falls, and the viewer closed within a few seconds is the one that came
// last without taking anyone's place; the re-dial is the viewer that was
// there first and keeps its frames.
TEST(VideoServerTest, ALoweredCountClosesTheExcessOfItsAddress)
{
    KS_RUN_IN_NETNS(net, {
        (void)net;  // loopback only: the namespace is for the routing rule
        Rig rig;
        KS_NETNS_REQUIRE(rig.port != 0);
        rig.server->SetAllowedViewers({{"127.0.0.2", 2}});
        GroupViewer member, receiver;
        KS_NETNS_REQUIRE(member.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return rig.Viewers() == 1; }));
        KS_NETNS_REQUIRE(receiver.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return rig.Viewers() == 2; }));
        rig.dispatcher->StartDispatch();
        Feeder feeder(rig, 1000, std::chrono::milliseconds(20));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return member.Count() > 10 && receiver.Count() > 10; }));

        // The member's link goes away (what it sends is routed nowhere), and
        // it dials again.
        const std::string port = std::to_string(member.LocalPort());
        KS_NETNS_REQUIRE(std::system(("ip rule add pref 5 from 127.0.0.2 sport " + port +
                                      " blackhole && ip rule del pref 0 && ip rule add pref 10 lookup local")
                                         .c_str()) == 0);
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] {
            for (const auto& s : kstest::ReadProcSockets("/proc/net/tcp"))
                if (s.localPort == rig.port && s.remotePort == member.LocalPort() && s.retransmits >= 3)
                    return true;
            return false;
        }));
        GroupViewer redial;
        KS_NETNS_REQUIRE(redial.Connect(rig.port, "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return rig.Viewers() == 2 && rig.Disconnected().size() == 1; }));
        const std::vector<std::string> connected = rig.Connected();
        KS_NETNS_REQUIRE(connected.size() == 3u);
        KS_NETNS_REQUIRE(rig.Disconnected()[0] == connected[0]);

        // The receiver left the group; its connection is still open.
        rig.server->SetAllowedViewers({{"127.0.0.2", 1}});
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return receiver.Ended(); }));
        KS_NETNS_REQUIRE(rig.Viewers() == 1u);
        KS_NETNS_REQUIRE(rig.Disconnected().size() == 2u);
        KS_NETNS_REQUIRE(rig.Disconnected()[1] == connected[1]);
        const size_t got = redial.Count();
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return redial.Count() > got + 10; }));
        KS_NETNS_REQUIRE(!redial.Ended());
        return 0;
    });
}

// A loop of connects from one address while two viewers of it and one of
// another watch: the encoder is asked a key frame at most every two seconds
// or so (the stream is encoded once, for all), the viewer of the other
// address gets every frame, and each connect writes one served-beside line,
// not one for each viewer of its address.
TEST(VideoServerTest, AConnectLoopFromOneAddressCostsTheOthersAPacedKeyFrameAndALineAConnect)
{
    Rig rig;
    rig.server->SetAllowedViewers({{"127.0.0.5", 2}, {"127.0.0.3", 1}});
    GroupViewer steady, first, second;
    ASSERT_TRUE(steady.Connect(rig.port, "127.0.0.1", "127.0.0.3"));
    ASSERT_TRUE(first.Connect(rig.port, "127.0.0.1", "127.0.0.5"));
    ASSERT_TRUE(second.Connect(rig.port, "127.0.0.1", "127.0.0.5"));
    ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 3; }));
    rig.dispatcher->StartDispatch();
    Feeder feeder(rig, 1000, std::chrono::milliseconds(20));
    std::this_thread::sleep_for(kViewerKeyFrameGap);  // the three starts' key frames
    const auto lineCount = [] {
        size_t n = 0;
        for (const std::string& line : kstest::CapturedLogLines())
            n += line.find("is served beside 127.0.0.5:") != std::string::npos ? 1 : 0;
        return n;
    };
    const auto connectOnce = [&] {
        {
            GroupViewer again;
            ASSERT_TRUE(again.Connect(rig.port, "127.0.0.1", "127.0.0.5"));
            ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 4; }));
        }
        ASSERT_TRUE(kstest::WaitUntil([&] { return rig.Viewers() == 3; }));
    };
    // A few connects, well within the address's log budget: a line each.
    const size_t linesBefore = lineCount();
    constexpr size_t kFew = 4;
    for (size_t i = 0; i < kFew; ++i)
        connectOnce();
    EXPECT_EQ(lineCount() - linesBefore, kFew);

    const int requestsBefore = rig.source->keyRequests();
    const auto start = std::chrono::steady_clock::now();
    size_t connects = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        connectOnce();
        ++connects;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const int requests = rig.source->keyRequests() - requestsBefore;
    EXPECT_LE(requests, elapsed / kViewerKeyFrameGap + 1) << connects << " connects";
    EXPECT_GE(connects, 20u);

    feeder.Stop();
    ASSERT_TRUE(kstest::WaitUntil([&] { return FramesOf(steady.Packets()).size() == feeder.Last(); }));
    EXPECT_FALSE(first.Ended());
    EXPECT_FALSE(second.Ended());
}

}  // namespace
