// The group video client tells its owner, once, how its stream ended: the
// server closed it (FIN), reset it (RST) or refused it a new connection,
// the link stayed away (nothing came and no new connection could be made),
// or pictures stayed away while bytes trickled. A silent link that comes
// back is ridden out over a new connection to the same server; a stream
// that flows, or whose viewer holds a packet for long, does not end; nor
// does one that has not brought its first byte yet; and deleting the
// client tells nothing.
//
// The test plays the group video server: a listener on 127.0.0.1 whose
// accept queue holds one connection, so that a connection nobody accepted
// makes it drop every further handshake, as a link that went silent drops
// the client's re-dials; accepting that connection brings the link back.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

// Short enough for a test; the bounds that end a stream lie far beyond the
// waits of the test's own steps, which a busy machine stretches.
constexpr GroupLinkWatch kWatch{300ms, 150ms, 4000ms, 6000ms};

// A packet that carries a picture (a slice), and one that does not.
std::string Picture(const std::string& tag, uint32_t stamp)
{
    return sgtest::Packet(std::string("\x00\x00\x00\x01\x41", 5) + tag, stamp);
}
std::string Delimiter(uint32_t stamp) { return sgtest::Packet(std::string("\x00\x00\x00\x01\x09\xf0", 6), stamp); }

// The server's end of one connection the test accepted.
class ServerEnd {
public:
    explicit ServerEnd(int fd) : fd_(fd)
    {
        if (fd_ < 0)
            return;
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~ServerEnd() { Close(); }
    ServerEnd(const ServerEnd&) = delete;
    ServerEnd& operator=(const ServerEnd&) = delete;
    bool ok() const { return fd_ >= 0; }
    bool Send(const std::string& bytes)
    {
        return fd_ >= 0 && send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    void Reset()
    {
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        Close();
    }
    // The client closed its end (bounded wait).
    bool ClosedByClient()
    {
        char buf[4096];
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, 30000) > 0) {
            const ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
};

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

// A client connected to the test's server, with `watch`.
struct Stream {
    explicit Stream(const GroupLinkWatch& watch, std::chrono::milliseconds holdFirst = 0ms)
    {
        const int fd = kstest::ConnectLoopback(listener->port());
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        server = std::make_unique<ServerEnd>(WaitAccept());
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(listener->port());
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr peer{};
        std::memcpy(&peer, &at, sizeof(at));
        counter.holdFirst = holdFirst;
        client = std::make_unique<ScreenGroupVideoClient>(fd, peer);
        client->RegisterObserver(&counter);
        client->SetLinkWatch(watch);
        client->SetEndCallback([this](GroupStreamEnd why) {
            std::lock_guard<std::mutex> lock(ends.mutex);
            ends.seen.push_back(why);
        });
        client->Start();
    }
    int WaitAccept()
    {
        int accepted = -1;
        kstest::WaitUntil([&] { return (accepted = listener->Accept()) >= 0; }, 30s);
        return accepted;
    }
    bool Ended() { return kstest::WaitUntil([&] { return !ends.Seen().empty(); }, 30s); }
    // The link goes silent: the accept queue is full from now on.
    void Silence() { filler.Connect(listener->port()); }
    // And comes back.
    void Return() { ServerEnd accepted(WaitAccept()); }

    std::unique_ptr<sgtest::Listener> listener = std::make_unique<sgtest::Listener>(0);
    std::unique_ptr<ServerEnd> server;
    kstest::LoopbackClient filler;
    Counter counter;
    Ends ends;
    std::unique_ptr<ScreenGroupVideoClient> client;
};

const char* Name(GroupStreamEnd end) { return GroupStreamEndText(end); }

TEST(VideoClientEnd, EachWayAStreamEndsIsToldOnceWithItsReason)
{
    const struct {
        const char* name;
        void (*end)(Stream&);
        GroupStreamEnd expected;
    } rows[] = {
        {"the server closes (FIN)", [](Stream& s) { s.server->Close(); }, GroupStreamEnd::Closed},
        {"the server resets (RST)", [](Stream& s) { s.server->Reset(); }, GroupStreamEnd::Failed},
        // Silent, and nothing listens when the client dials again.
        {"the server refuses the new connection", [](Stream& s) { s.listener.reset(); }, GroupStreamEnd::Closed},
        // Silent, and the new connections never come through: a link that
        // went away without a FIN or an RST.
        {"the link stays away", [](Stream& s) { s.Silence(); }, GroupStreamEnd::Lost},
        // A byte of a packet now and then, never a picture.
        {"bytes but no picture",
         [](Stream& s) {
             s.Silence();
             s.server->Send(sgtest::Header(100000, 2));
             for (int i = 0; i < 300 && s.ends.Seen().empty(); ++i) {
                 s.server->Send("x");
                 std::this_thread::sleep_for(100ms);
             }
         },
         GroupStreamEnd::Lost},
        {"a length beyond any picture", [](Stream& s) { s.server->Send(sgtest::Header(0x7FFFFFF0u, 2) + "x"); },
         GroupStreamEnd::BadStream},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stream stream(kWatch);
        ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        row.end(stream);
        ASSERT_TRUE(stream.Ended());
        EXPECT_TRUE(stream.client->HasEnded());
        // Told once: the worker keeps cycling on the closed socket.
        std::this_thread::sleep_for(kWatch.redialAfter * 3);
        const auto seen = stream.ends.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(Name(seen[0]), std::string(Name(row.expected)));
        EXPECT_EQ(Name(stream.client->EndedAs()), std::string(Name(row.expected)));
    }
}

// The link goes silent for several re-dial periods and comes back: the
// client's next attempt gets through, the stream goes on over the new
// connection (the old one closed by the client), and nothing ended. Also
// when the silent link was the one the stream arrived on a second time.
TEST(VideoClientEnd, ASilentLinkThatComesBackIsRiddenOutOverANewConnection)
{
    Stream stream(kWatch);
    ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
    for (unsigned round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        stream.Silence();
        std::this_thread::sleep_for(kWatch.redialAfter * 3);
        EXPECT_TRUE(stream.ends.Seen().empty());
        stream.Return();
        auto next = std::make_unique<ServerEnd>(stream.WaitAccept());
        ASSERT_TRUE(next->ok()) << "the client did not dial again";
        EXPECT_TRUE(stream.server->ClosedByClient()) << "the old connection stayed open";
        stream.server = std::move(next);
        ASSERT_TRUE(stream.server->Send(Delimiter(2) + Picture("again", 3)));
        const int expected = static_cast<int>(1 + 2 * round);
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == expected; }));
        EXPECT_EQ(stream.client->Redials(), round);
        EXPECT_TRUE(stream.ends.Seen().empty());
        EXPECT_FALSE(stream.client->HasEnded());
    }
    stream.server->Close();
    ASSERT_TRUE(stream.Ended());
    EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Closed);
}

// Pictures for longer than the watch's bounds, then a viewer that holds one
// packet longer than them while the next waits: the stream stays, and then
// ends as the server closes it. The test's server takes a connection the
// client dials (a busy machine may hold the test's sends up) as a group
// video server does: the stream goes on there.
TEST(VideoClientEnd, AStreamThatFlowsOrWaitsForItsViewerDoesNotEnd)
{
    {
        Stream stream(kWatch);
        const auto until = std::chrono::steady_clock::now() + kWatch.noPictureAfter + kWatch.lostAfter;
        for (uint32_t i = 0; std::chrono::steady_clock::now() < until; ++i) {
            const int replacement = stream.listener->Accept();
            if (replacement >= 0)
                stream.server = std::make_unique<ServerEnd>(replacement);
            stream.server->Send(Picture("tick", i));
            std::this_thread::sleep_for(kWatch.redialAfter / 6);
        }
        EXPECT_TRUE(stream.ends.Seen().empty());
        EXPECT_FALSE(stream.client->HasEnded());
        stream.server->Close();
        ASSERT_TRUE(stream.Ended());
        EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Closed);
    }
    {
        Stream stream(kWatch, kWatch.noPictureAfter + kWatch.redialAfter);
        ASSERT_TRUE(stream.server->Send(Picture("held", 1) + Picture("next", 2)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 2; }, 30s));
        ASSERT_TRUE(stream.server->Send(Picture("after", 3)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 3; }));
        EXPECT_TRUE(stream.ends.Seen().empty()) << "the time the viewer held a packet counted against the stream";
        stream.server->Close();
        ASSERT_TRUE(stream.Ended());
        EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Closed);
    }
}

// Until its first byte a stream has not been asked for yet (its owner asks
// once the view is made), so the watch does not run; without a watch a
// silent stream never ends as lost; and the owner deleting a client hears
// nothing.
TEST(VideoClientEnd, NoWatchBeforeTheFirstByteOrWithoutOneAndNoReportOnDelete)
{
    {
        Stream stream(kWatch);
        stream.Silence();
        std::this_thread::sleep_for(kWatch.lostAfter + kWatch.redialAfter);
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.server->Send(Picture("late first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.Ended());  // and from there it runs
        EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Lost);
    }
    {
        Stream stream(GroupLinkWatch{});
        ASSERT_TRUE(stream.server->Send(Picture("only", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        std::this_thread::sleep_for(kWatch.lostAfter + kWatch.redialAfter);
        EXPECT_TRUE(stream.ends.Seen().empty());
        stream.client.reset();
        EXPECT_TRUE(stream.ends.Seen().empty()) << "deleting the client reported an end";
        EXPECT_TRUE(stream.server->ClosedByClient());
    }
}

}  // namespace
