// The group video client tells its owner, once, how its stream ended: the
// server closed it (FIN), reset it (RST), or a read deadline passed with
// nothing arriving. A stream that flows, or whose viewer holds a packet for
// longer than the deadline, does not end; neither does one that has not
// brought its first byte yet; and deleting the client tells nothing.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/ScreenGroupVideoClient.h"
#include "tests/screengroup/GroupViewer.h"
#include "tests/screengroup/LoopbackListener.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using sgtest::Packet;

// Short enough for a test, long against the gaps the server side leaves.
constexpr std::chrono::milliseconds kDeadline{800};

struct Ends {
    std::mutex mutex;
    std::vector<GroupStreamEnd> seen;  // under mutex
    std::vector<GroupStreamEnd> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

struct Counter : ScreenGroupVideoClientDataObserver {
    std::atomic<int> packets{0};
    std::chrono::milliseconds holdFirst{0};  // the first delivery blocks this long, as a full sink does
    void OnVideoData(unsigned char*, int) override
    {
        if (packets.fetch_add(1) == 0 && holdFirst.count() > 0)
            std::this_thread::sleep_for(holdFirst);
    }
};

// A client on one end of a loopback connection; the test plays the server
// on the other.
struct Stream {
    explicit Stream(std::chrono::milliseconds deadline, std::chrono::milliseconds holdFirst = 0ms)
    {
        EXPECT_TRUE(server.Connect(listener.port()));
        int accepted = -1;
        EXPECT_TRUE(kstest::WaitUntil([&] { return (accepted = listener.Accept()) >= 0; }));
        sockaddr peer{};
        counter.holdFirst = holdFirst;
        client = std::make_unique<ScreenGroupVideoClient>(accepted, peer);
        client->RegisterObserver(&counter);
        client->SetReadDeadline(deadline);
        client->SetEndCallback([this](GroupStreamEnd why) {
            std::lock_guard<std::mutex> lock(ends.mutex);
            ends.seen.push_back(why);
        });
        client->Start();
    }
    bool Ended() { return kstest::WaitUntil([&] { return !ends.Seen().empty(); }, 30s); }

    sgtest::Listener listener;
    kstest::LoopbackClient server;
    Counter counter;
    Ends ends;
    std::unique_ptr<ScreenGroupVideoClient> client;
};

const char* Name(GroupStreamEnd end) { return GroupStreamEndText(end); }

TEST(VideoClientEnd, EachWayAStreamEndsIsToldOnceWithItsReason)
{
    const struct {
        const char* name;
        void (*end)(kstest::LoopbackClient&);
        GroupStreamEnd expected;
    } rows[] = {
        {"the server closes (FIN)", [](kstest::LoopbackClient& s) { s.Close(); }, GroupStreamEnd::Closed},
        {"the server resets (RST)", [](kstest::LoopbackClient& s) { s.Reset(); }, GroupStreamEnd::Failed},
        // Nothing more after the packet, the connection left open: a link
        // that went away without either.
        {"nothing comes for the deadline", [](kstest::LoopbackClient&) {}, GroupStreamEnd::Lost},
        {"a length beyond any picture",
         [](kstest::LoopbackClient& s) { s.Send(sgtest::Header(0x7FFFFFF0u, 2) + "x"); }, GroupStreamEnd::BadStream},
    };
    for (const auto& row : rows) {
        Stream stream(kDeadline);
        ASSERT_TRUE(stream.server.Send(Packet("first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; })) << row.name;
        row.end(stream.server);
        ASSERT_TRUE(stream.Ended()) << row.name;
        EXPECT_TRUE(stream.client->HasEnded()) << row.name;
        // Told once: the worker keeps cycling on the closed socket.
        std::this_thread::sleep_for(kDeadline * 2);
        const auto seen = stream.ends.Seen();
        ASSERT_EQ(seen.size(), 1u) << row.name;
        EXPECT_EQ(Name(seen[0]), std::string(Name(row.expected))) << row.name;
    }
}

// Packets well inside the deadline for several deadlines' time, then a
// viewer that holds one packet longer than the deadline while the next
// waits: the stream stays, and then ends as the server closes it.
TEST(VideoClientEnd, AStreamThatFlowsOrWaitsForItsViewerDoesNotEnd)
{
    {
        Stream stream(kDeadline);
        for (int i = 0; i < 25; ++i) {
            ASSERT_TRUE(stream.server.Send(Packet("tick", static_cast<uint32_t>(i))));
            std::this_thread::sleep_for(kDeadline / 8);
        }
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 25; }));
        EXPECT_TRUE(stream.ends.Seen().empty());
        EXPECT_FALSE(stream.client->HasEnded());
        stream.server.Close();
        ASSERT_TRUE(stream.Ended());
        EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Closed);
    }
    {
        Stream stream(kDeadline, kDeadline * 2);
        ASSERT_TRUE(stream.server.Send(Packet("held", 1) + Packet("next", 2)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 2; }));
        ASSERT_TRUE(stream.server.Send(Packet("after", 3)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 3; }));
        EXPECT_TRUE(stream.ends.Seen().empty()) << "the time the viewer held a packet counted as silence";
        stream.server.Close();
        ASSERT_TRUE(stream.Ended());
        EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Closed);
    }
}

// Until its first byte a stream has not been asked for yet (its owner asks
// once the view is made), so the deadline does not run; without a deadline
// a silent stream never ends as lost; and the owner deleting a client hears
// nothing.
TEST(VideoClientEnd, NoDeadlineBeforeTheFirstByteOrWithoutOneAndNoReportOnDelete)
{
    {
        Stream stream(kDeadline);
        std::this_thread::sleep_for(kDeadline * 3);
        ASSERT_TRUE(stream.server.Send(Packet("late first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.Ended());  // and from there it runs
        EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Lost);
    }
    {
        Stream stream(0ms);
        ASSERT_TRUE(stream.server.Send(Packet("only", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        std::this_thread::sleep_for(kDeadline * 3);
        EXPECT_TRUE(stream.ends.Seen().empty());
        stream.client.reset();
        EXPECT_TRUE(stream.ends.Seen().empty()) << "deleting the client reported an end";
        EXPECT_TRUE(stream.server.WaitClosedByPeer());
    }
}

}  // namespace
