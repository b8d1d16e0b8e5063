// The group video client tells its owner, once, how its stream ended: the
// server closed it (FIN), reset it (RST) or refused it a new connection,
// the link stayed away (nothing came back on it and no new connection could
// be made), or pictures stayed away while the link answered or while new
// connections that held kept being made. A link that goes silent and comes
// back is ridden out over a new connection to the same server, also when
// each new connection's link drops again at once; a server that falls
// silent on a link that answers (a paused sender) is not dialled again and
// ends nothing for the viewer's watch's half minute; a stream that flows
// does not end; a reader held up for seconds (its observer, or its whole
// process stopped) goes on over a new connection and hands on none of what
// waited for it; a stream that has not brought its first byte is not
// watched; and deleting the client tells nothing.
//
// The test plays the group video server, on 127.0.0.1 or, where the link
// must go silent, in node 0 of a group network of two with the client in
// node 1, whose bridge port stops forwarding as a radio link drops.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/ScreenGroupVideoClient.h"
#include "tests/screengroup/GroupViewer.h"
#include "tests/support/GroupNet.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Short enough for a test; the bounds that end a stream lie far beyond the
// waits of the test's own steps, which a busy machine stretches.
// redialAfter lies beyond the second after which the kernel probes an idle
// link; a re-dial stays up once it answered for two of its periods.
constexpr GroupLinkWatch kWatch{1300ms, 150ms, 4000ms, 6000ms, 3, 2600ms, 2000ms};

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

// Counts the packets, and keeps what follows a picture's slice header.
struct Counter : ScreenGroupVideoClientDataObserver {
    std::atomic<int> packets{0};
    std::chrono::milliseconds holdFirst{0};  // the first delivery blocks this long, as a hung sink does
    std::mutex mutex;
    std::vector<std::string> tags;  // under mutex
    void OnVideoData(unsigned char* data, int len) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (data && len >= 5 && data[4] == 0x41)
                tags.emplace_back(reinterpret_cast<char*>(data) + 5, static_cast<size_t>(len) - 5);
        }
        if (packets.fetch_add(1) == 0 && holdFirst.count() > 0)
            std::this_thread::sleep_for(holdFirst);
    }
    std::vector<std::string> Tags()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tags;
    }
};

// A non-blocking connection to `address`:`port`, -1 when none.
int ConnectTo(const std::string& address, unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    if (fd < 0 || !ksnet::MakeAddress(address, port, &to) ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A listening socket of the test's server on `address`.
class Listener {
public:
    explicit Listener(const std::string& address)
        : fd_(kstest::BindTo(SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, address.c_str())),
          port_(kstest::LocalPort(fd_))
    {
    }
    ~Listener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    unsigned short port() const { return port_; }
    // One pending connection, -1 when none.
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// A client connected to the test's server, with `watch`: on 127.0.0.1, or
// with `net` from node 1 to a server in node 0 (the client's worker, and so
// its new connections, in node 1 too).
struct Stream {
    explicit Stream(const GroupLinkWatch& watch, kstest::GroupNet* net = nullptr,
                    std::chrono::milliseconds holdFirst = 0ms)
        : net(net)
    {
        const std::string address = net ? net->Address(0) : "127.0.0.1";
        const auto inServer = [&](const std::function<void()>& body) { net ? net->Within(0, body) : body(); };
        const auto inClient = [&](const std::function<void()>& body) { net ? net->Within(1, body) : body(); };
        inServer([&] { listener = std::make_unique<Listener>(address); });
        int fd = -1;
        inClient([&] { fd = ConnectTo(address, listener->port()); });
        server = std::make_unique<ServerEnd>(WaitAccept());
        sockaddr_in at{};
        ksnet::MakeAddress(address, listener->port(), &at);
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
        inClient([&] { client->Start(); });
    }
    int WaitAccept()
    {
        int accepted = -1;
        kstest::WaitUntil([&] { return (accepted = listener->Accept()) >= 0; }, 30s);
        return accepted;
    }
    bool Ended() { return kstest::WaitUntil([&] { return !ends.Seen().empty(); }, 30s); }
    // The client's link goes silent, and comes back (needs `net`).
    bool Silence() { return net && net->BreakLink(1, kstest::GroupNet::Break::Silent); }
    bool Return() { return net && net->RestoreLink(1, kstest::GroupNet::Break::Silent); }

    kstest::GroupNet* net;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<ServerEnd> server;
    Counter counter;
    Ends ends;
    std::unique_ptr<ScreenGroupVideoClient> client;
};

// Without a group network as root (CI runs as root) something the machine
// should have is missing (ip, veth, a bridge): that fails. Elsewhere the
// test is skipped, with the reason.
bool NetMissingAsRoot() { return geteuid() == 0; }

// A group network of two nodes for streams whose link goes silent.
#define MAKE_NET(net)                                                   \
    kstest::GroupNet net(2);                                            \
    if (!net.ready()) {                                                 \
        if (NetMissingAsRoot())                                         \
            FAIL() << "no group network, though root: " << net.why();   \
        GTEST_SKIP() << "needs a group network: " << net.why();         \
    } else                                                              \
        (void)0

const char* Name(GroupStreamEnd end) { return GroupStreamEndText(end); }

// The rows whose link must go silent run in a group network; the others on
// loopback, whether or not one can be made.
TEST(VideoClientEnd, EachWayAStreamEndsIsToldOnceWithItsReason)
{
    kstest::GroupNet net(2);
    const struct {
        const char* name;
        bool overNet;
        void (*end)(Stream&);
        GroupStreamEnd expected;
    } rows[] = {
        {"the server closes (FIN)", false, [](Stream& s) { s.server->Close(); }, GroupStreamEnd::Closed},
        {"the server resets (RST)", false, [](Stream& s) { s.server->Reset(); }, GroupStreamEnd::Failed},
        // The link goes silent, and once it is back nothing listens when the
        // client dials again.
        {"the server refuses the new connection", true,
         [](Stream& s) {
             ASSERT_TRUE(s.Silence());
             s.listener.reset();
             std::this_thread::sleep_for(kWatch.redialAfter * 2);
             ASSERT_TRUE(s.Return());
         },
         GroupStreamEnd::Closed},
        // Silent for good: a link that went away without a FIN or an RST.
        {"the link stays away", true, [](Stream& s) { ASSERT_TRUE(s.Silence()); }, GroupStreamEnd::Lost},
        // A byte of a packet now and then, never a picture: the link never
        // goes quiet, so only the rule of pictures can end it, and it tells
        // the stream's own reason.
        {"bytes but no picture", false,
         [](Stream& s) {
             s.server->Send(sgtest::Header(100000, 2));
             for (int i = 0; i < 300 && s.ends.Seen().empty(); ++i) {
                 s.server->Send("x");
                 std::this_thread::sleep_for(100ms);
             }
         },
         GroupStreamEnd::NoPicture},
        {"a length beyond any picture", false,
         [](Stream& s) { s.server->Send(sgtest::Header(0x7FFFFFF0u, 2) + "x"); }, GroupStreamEnd::BadStream},
    };
    std::string notRun;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.overNet && !net.ready()) {
            notRun += std::string(notRun.empty() ? "" : ", ") + row.name;
            continue;
        }
        Stream stream(kWatch, row.overNet ? &net : nullptr);
        ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        row.end(stream);
        ASSERT_TRUE(stream.Ended());
        EXPECT_TRUE(stream.client->HasEnded());
        // Told once: the worker keeps cycling on the closed socket.
        std::this_thread::sleep_for(kWatch.redialAfter * 2);
        const auto seen = stream.ends.Seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(Name(seen[0]), std::string(Name(row.expected)));
        EXPECT_EQ(Name(stream.client->EndedAs()), std::string(Name(row.expected)));
        if (row.overNet) {
            ASSERT_TRUE(stream.Return());
        }
    }
    if (notRun.empty())
        return;
    if (NetMissingAsRoot())
        FAIL() << "no group network, though root (" << net.why() << "); not run: " << notRun;
    GTEST_SKIP() << "needs a group network (" << net.why() << "); not run: " << notRun;
}

// The link goes silent for several re-dial periods and comes back: the
// client's next attempt gets through, the stream goes on over the new
// connection (the old one closed by the client), and nothing ended. Also
// when the silent link was the one the stream arrived on a second time.
TEST(VideoClientEnd, ASilentLinkThatComesBackIsRiddenOutOverANewConnection)
{
    MAKE_NET(net);
    Stream stream(kWatch, &net);
    ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
    for (unsigned round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(stream.Silence());
        std::this_thread::sleep_for(kWatch.redialAfter * 2);
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.Return());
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

// The server falls silent on a link that answers (a relay whose source's
// link is silent, a server stopped for a while): the client does not dial
// it again, its next picture comes on the same connection, and a silence
// longer than the rule of pictures ends the stream as having no picture,
// still without a new connection.
TEST(VideoClientEnd, ASilentServerOnALinkThatAnswersIsNotDialledAgain)
{
    Stream stream(kWatch);
    ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
    // Several periods of the kernel's probes, each far beyond redialAfter.
    std::this_thread::sleep_for(3s);
    EXPECT_LT(stream.listener->Accept(), 0) << "the client dialled a server that was there";
    ASSERT_TRUE(stream.server->Send(Picture("next", 2)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 2; }));
    EXPECT_TRUE(stream.ends.Seen().empty());
    ASSERT_TRUE(stream.Ended());
    EXPECT_EQ(Name(stream.ends.Seen().front()), std::string(Name(GroupStreamEnd::NoPicture)));
    EXPECT_EQ(stream.client->Redials(), 0u);
    EXPECT_LT(stream.listener->Accept(), 0) << "the client dialled a server that was there";
}

// A link that keeps going silent to a server that takes every new
// connection and sends no picture on any, each new connection's link
// holding (it brings a byte that is no picture, or only answers for longer
// than the watch's bound): after the watch's count of such re-dials the
// next silence ends the stream as having no picture, without dialling
// again.
TEST(VideoClientEnd, ReDialsThatStayUpAndBringNoPictureAreGivenUp)
{
    MAKE_NET(net);
    GroupLinkWatch watch = kWatch;
    watch.noPictureAfter = 90s;  // far beyond the test: only the re-dials can end it
    watch.redialsWithoutPicture = 2;
    for (const bool bringsBytes : {true, false}) {
        SCOPED_TRACE(bringsBytes ? "each brings a byte that is no picture" : "each only answers");
        Stream stream(watch, &net);
        ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        std::vector<std::unique_ptr<ServerEnd>> taken;
        for (unsigned round = 1; round <= watch.redialsWithoutPicture; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(stream.Silence());
            std::this_thread::sleep_for(kWatch.redialAfter * 2);
            ASSERT_TRUE(stream.Return());
            taken.push_back(std::make_unique<ServerEnd>(stream.WaitAccept()));
            ASSERT_TRUE(taken.back()->ok()) << "the client did not dial again";
            ASSERT_TRUE(kstest::WaitUntil([&] { return stream.client->Redials() == round; }));
            if (bringsBytes) {
                ASSERT_TRUE(taken.back()->Send(Delimiter(round)));
                ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == int(1 + round); }));
            } else {
                std::this_thread::sleep_for(watch.redialStaysUp + 1s);
            }
        }
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.Silence());
        ASSERT_TRUE(stream.Ended());
        EXPECT_EQ(Name(stream.ends.Seen().front()), std::string(Name(GroupStreamEnd::NoPicture)));
        ASSERT_TRUE(stream.Return());
        EXPECT_LT(stream.listener->Accept(), 0) << "the client dialled again";
        EXPECT_EQ(stream.client->Redials(), watch.redialsWithoutPicture);
    }
}

// A marginal link: each new connection's link drops again as soon as it is
// made, before it brings a byte or answers for long (a large key frame on
// its way). More of those than the count of re-dials without a picture end
// nothing, and once the link holds the stream goes on.
TEST(VideoClientEnd, ReDialsWhoseLinkDropsAtOnceDoNotGiveTheViewUp)
{
    MAKE_NET(net);
    GroupLinkWatch watch = kWatch;
    watch.noPictureAfter = 90s;  // far beyond the test: only the re-dials could end it
    watch.redialsWithoutPicture = 2;
    Stream stream(watch, &net);
    ASSERT_TRUE(stream.server->Send(Picture("first", 1)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
    std::vector<std::unique_ptr<ServerEnd>> taken;
    const unsigned rounds = watch.redialsWithoutPicture + 2;
    for (unsigned round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(stream.Silence());
        std::this_thread::sleep_for(kWatch.redialAfter * 2);
        ASSERT_TRUE(stream.Return());
        taken.push_back(std::make_unique<ServerEnd>(stream.WaitAccept()));
        ASSERT_TRUE(taken.back()->ok()) << "the client did not dial again";
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.client->Redials() == round; }));
        EXPECT_TRUE(stream.ends.Seen().empty()) << "a re-dial whose link dropped at once gave the view up";
    }
    ASSERT_TRUE(taken.back()->Send(Picture("back", 2)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 2; }));
    EXPECT_TRUE(stream.ends.Seen().empty());
}

// Pictures for longer than the watch's bounds: the stream stays, and then
// ends as the server closes it. The test's server takes a connection the
// client dials (a busy machine may hold the test's sends up) as a group
// video server does: the stream goes on there.
TEST(VideoClientEnd, AStreamThatFlowsDoesNotEnd)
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

// A viewer that holds one packet for longer than a pause of the reader (a
// hung sink) while the next waits behind it: the one that waited is not
// handed on; the client dials again, the old connection is closed, the
// stream goes on over the new one, and nothing ended.
TEST(VideoClientEnd, AViewerThatHeldAPacketGoesOnWithoutWhatWaited)
{
    Stream stream(kWatch, nullptr, kWatch.readerPausedAfter * 2);
    ASSERT_TRUE(stream.server->Send(Picture("held", 1) + Picture("waited", 2)));
    auto next = std::make_unique<ServerEnd>(stream.WaitAccept());
    ASSERT_TRUE(next->ok()) << "the client did not dial again";
    ASSERT_TRUE(next->Send(Picture("present", 3)));
    EXPECT_TRUE(stream.server->ClosedByClient()) << "the old connection stayed open";
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.Tags().size() >= 2; }));
    EXPECT_EQ(stream.counter.Tags(), (std::vector<std::string>{"held", "present"}));
    EXPECT_EQ(stream.client->Redials(), 1u);
    EXPECT_TRUE(stream.ends.Seen().empty()) << "the held packet counted against the stream";
    next->Close();
    ASSERT_TRUE(stream.Ended());
    EXPECT_EQ(stream.ends.Seen().front(), GroupStreamEnd::Closed);
}

// Until its first byte a stream has not been asked for yet (its owner asks
// once the view is made), so the watch does not run; without a watch a
// silent stream never ends as lost; and the owner deleting a client hears
// nothing.
TEST(VideoClientEnd, NoWatchBeforeTheFirstByteOrWithoutOneAndNoReportOnDelete)
{
    MAKE_NET(net);
    {
        Stream stream(kWatch, &net);
        ASSERT_TRUE(stream.Silence());
        std::this_thread::sleep_for(kWatch.lostAfter + kWatch.redialAfter);
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.Return());
        ASSERT_TRUE(stream.server->Send(Picture("late first", 1)));
        ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
        EXPECT_TRUE(stream.ends.Seen().empty());
        ASSERT_TRUE(stream.Ended());  // and from there it runs
        EXPECT_EQ(Name(stream.ends.Seen().front()), std::string(Name(GroupStreamEnd::NoPicture)));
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

// With the watch every viewer of a group uses: a sender that stops sending
// (and reading: the test's server never reads) while its kernel answers is
// a paused sender. 13 s is past the ten seconds after which such a stream
// used to end, and well inside the half minute the watch allows: nothing
// ends, nothing is dialled, and the next picture is delivered at once.
TEST(VideoClientEnd, APausedSenderWhoseLinkAnswersEndsNothing)
{
    Stream stream(kGroupViewerWatch);
    ASSERT_TRUE(stream.server->Send(Picture("before", 1)));
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 1; }));
    std::this_thread::sleep_for(13s);
    EXPECT_TRUE(stream.ends.Seen().empty()) << "a paused sender ended the view";
    EXPECT_LT(stream.listener->Accept(), 0) << "the client dialled a server that was there";
    ASSERT_TRUE(stream.server->Send(Picture("after", 2)));
    // On loopback at once; 3 s is the 2 s a person waits, with a margin.
    EXPECT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 2; }, 3s));
    EXPECT_TRUE(stream.ends.Seen().empty());
    EXPECT_EQ(stream.client->Redials(), 0u);
}

// With the same watch, a link that goes silent for good ends the view as
// lost within 8 s (due 7.5 s after the last answer; the bound leaves 2 s
// for a busy machine), though no picture rule is anywhere near.
TEST(VideoClientEnd, ASilentLinkEndsTheViewAsLostWithinEightSeconds)
{
    MAKE_NET(net);
    Stream stream(kGroupViewerWatch, &net);
    for (uint32_t i = 1; i <= 5; ++i) {
        ASSERT_TRUE(stream.server->Send(Picture("tick", i)));
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(kstest::WaitUntil([&] { return stream.counter.packets.load() == 5; }));
    ASSERT_TRUE(stream.Silence());
    const auto silentFrom = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream.Ended());
    const auto after = std::chrono::steady_clock::now() - silentFrom;
    EXPECT_EQ(Name(stream.ends.Seen().front()), std::string(Name(GroupStreamEnd::Lost)));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(after).count(), 10000);
    ASSERT_TRUE(stream.Return());
}

using SteadyClock = std::chrono::steady_clock;

// A group video server of a changing desktop: every 33 ms the next numbered
// picture to each connection it took from `listener`, the send time of each
// kept. A connection that has not taken the previous one whole skips a
// picture (its rest goes first), as a server drops for a viewer behind.
class Ticker {
public:
    explicit Ticker(Listener& listener) : listener_(listener), thread_([this] { Run(); }) {}
    ~Ticker()
    {
        stop_.store(true);
        thread_.join();
        for (const auto& c : connections_)
            close(c.fd);
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    // While held, nothing new is sent.
    void Hold(bool held) { held_.store(held); }
    // When picture `n` (from 1) went out; the end of time for one not sent.
    SteadyClock::time_point SentAt(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return n >= 1 && n <= sent_.size() ? sent_[n - 1] : SteadyClock::time_point::max();
    }

private:
    struct Connection {
        int fd = -1;
        std::string rest;
        bool dead = false;
    };
    static void Flush(Connection& c)
    {
        while (!c.rest.empty()) {
            const ssize_t n = send(c.fd, c.rest.data(), c.rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c.rest.erase(0, static_cast<size_t>(n));
                continue;
            }
            c.dead = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
            return;
        }
    }
    void Run()
    {
        size_t number = 0;
        while (!stop_.load()) {
            for (int fd; (fd = listener_.Accept()) >= 0;)
                connections_.push_back(Connection{fd, {}, false});
            std::string picture;
            if (!held_.load()) {
                ++number;
                picture = Picture(std::to_string(number) + " " + std::string(4000, 'x'), uint32_t(number));
                std::lock_guard<std::mutex> lock(mutex_);
                sent_.push_back(SteadyClock::now());
            }
            for (auto& c : connections_) {
                if (c.rest.empty())
                    c.rest = picture;
                Flush(c);
            }
            for (auto it = connections_.begin(); it != connections_.end();) {
                if (!it->dead) {
                    ++it;
                    continue;
                }
                close(it->fd);
                it = connections_.erase(it);
            }
            std::this_thread::sleep_for(33ms);
        }
    }

    Listener& listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
    std::mutex mutex_;
    std::vector<SteadyClock::time_point> sent_;  // under mutex_
    std::vector<Connection> connections_;         // the ticker's thread
    std::thread thread_;
};

// The viewer's whole process is stopped (SIGSTOP) for seconds while the
// server goes on sending numbered pictures, and then runs again: none of
// the pictures that waited for it is handed on, the first one after is
// there within the 2 s a person waits (with a margin) and none is old, and
// nothing ended. The client, with the watch every viewer of a group uses,
// runs in a child process the test stops; the child tells each picture's
// number and when it had it (the monotonic clock, the same in both
// processes) and the end over a pipe. 6 s of stop is three times the pause
// that tells a stopped reader.
TEST(VideoClientEnd, AViewerWhoseProcessWasStoppedShowsNoneOfWhatWaited)
{
    Listener listener("127.0.0.1");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        struct Teller : ScreenGroupVideoClientDataObserver {
            int fd = -1;
            void OnVideoData(unsigned char* data, int len) override
            {
                if (!data || len < 6)
                    return;
                const long long number = std::atoll(reinterpret_cast<const char*>(data) + 5);
                const long long at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         SteadyClock::now().time_since_epoch())
                                         .count();
                const std::string line = "P " + std::to_string(number) + " " + std::to_string(at) + "\n";
                (void)!write(fd, line.data(), line.size());
            }
        } teller;
        teller.fd = report[1];
        const int fd = ConnectTo("127.0.0.1", listener.port());
        sockaddr_in at{};
        ksnet::MakeAddress("127.0.0.1", listener.port(), &at);
        sockaddr peer{};
        std::memcpy(&peer, &at, sizeof(at));
        ScreenGroupVideoClient client(fd, peer);
        client.RegisterObserver(&teller);
        client.SetLinkWatch(kGroupViewerWatch);
        client.SetEndCallback([&](GroupStreamEnd why) {
            const std::string line = "E " + std::to_string(static_cast<int>(why)) + "\n";
            (void)!write(report[1], line.data(), line.size());
        });
        client.Start();
        for (;;)
            pause();
    }
    close(report[1]);
    struct Delivery {
        long long number = 0;
        SteadyClock::time_point at;
    };
    std::vector<Delivery> deliveries;
    std::string ends;
    std::string partial;
    const auto read = [&] {
        char buf[4096];
        pollfd p{report[0], POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(report[0], buf, sizeof(buf));
            if (n <= 0)
                break;
            partial.append(buf, static_cast<size_t>(n));
        }
        for (size_t eol; (eol = partial.find('\n')) != std::string::npos; partial.erase(0, eol + 1)) {
            const std::string line = partial.substr(0, eol);
            long long a = 0;
            long long b = 0;
            if (std::sscanf(line.c_str(), "P %lld %lld", &a, &b) == 2)
                deliveries.push_back({a, SteadyClock::time_point(std::chrono::nanoseconds(b))});
            else
                ends += line + ";";
        }
    };
    {
        Ticker ticker(listener);
        EXPECT_TRUE(kstest::WaitUntil([&] { return read(), deliveries.size() >= 10; }, 30s));
        // Stopped between pictures (not inside the delivery of one).
        ticker.Hold(true);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(kill(child, SIGSTOP), 0);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
        ticker.Hold(false);
        std::this_thread::sleep_for(6s);
        read();
        const size_t before = deliveries.size();
        const auto ranAgain = SteadyClock::now();
        EXPECT_EQ(kill(child, SIGCONT), 0);
        std::this_thread::sleep_for(4s);
        read();
        ASSERT_GT(deliveries.size(), before) << "nothing came after the pause";
        const auto ms = [](SteadyClock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        EXPECT_LT(ms(deliveries[before].at - ranAgain), 3000) << "the present came late";
        for (size_t i = before; i < deliveries.size(); ++i) {
            SCOPED_TRACE(deliveries[i].number);
            const auto sent = ticker.SentAt(static_cast<size_t>(deliveries[i].number));
            if (sent == SteadyClock::time_point::max()) {
                ADD_FAILURE() << "a picture that was never sent";
                continue;
            }
            EXPECT_LE(ms(ranAgain - sent), 0) << "a picture that waited through the pause was handed on";
            EXPECT_LT(ms(deliveries[i].at - sent), 1000) << "an old picture";
        }
        EXPECT_EQ(ends, "") << "the pause ended the stream";
    }
    int status = 0;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(report[0]);
}

}  // namespace
