// The group video client tells its owner, once, how its stream ended: the
// server closed it (FIN), reset it (RST) or refused it a new connection,
// the link stayed away (nothing came back on it and no new connection could
// be made), or pictures stayed away while bytes trickled or while new
// connections kept being made. A link that goes silent and comes back is
// ridden out over a new connection to the same server; a server that falls
// silent on a link that still answers is not dialled again; a stream that
// flows, or whose viewer holds a packet for long, or whose whole process
// was stopped for long, does not end; nor does one that has not brought its
// first byte yet; and deleting the client tells nothing.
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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
// link.
constexpr GroupLinkWatch kWatch{1300ms, 150ms, 4000ms, 6000ms, 3};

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

// A group network of two nodes for streams whose link goes silent.
#define MAKE_NET(net)              \
    kstest::GroupNet net(2);       \
    if (!net.ready())              \
        GTEST_SKIP() << net.why(); \
    else                           \
        (void)0

const char* Name(GroupStreamEnd end) { return GroupStreamEndText(end); }

TEST(VideoClientEnd, EachWayAStreamEndsIsToldOnceWithItsReason)
{
    MAKE_NET(net);
    const struct {
        const char* name;
        void (*end)(Stream&);
        GroupStreamEnd expected;
    } rows[] = {
        {"the server closes (FIN)", [](Stream& s) { s.server->Close(); }, GroupStreamEnd::Closed},
        {"the server resets (RST)", [](Stream& s) { s.server->Reset(); }, GroupStreamEnd::Failed},
        // The link goes silent, and once it is back nothing listens when the
        // client dials again.
        {"the server refuses the new connection",
         [](Stream& s) {
             ASSERT_TRUE(s.Silence());
             s.listener.reset();
             std::this_thread::sleep_for(kWatch.redialAfter * 2);
             ASSERT_TRUE(s.Return());
         },
         GroupStreamEnd::Closed},
        // Silent for good: a link that went away without a FIN or an RST.
        {"the link stays away", [](Stream& s) { ASSERT_TRUE(s.Silence()); }, GroupStreamEnd::Lost},
        // A byte of a packet now and then, never a picture: the link never
        // goes quiet, so only the rule of pictures can end it, and it tells
        // the stream's own reason.
        {"bytes but no picture",
         [](Stream& s) {
             s.server->Send(sgtest::Header(100000, 2));
             for (int i = 0; i < 300 && s.ends.Seen().empty(); ++i) {
                 s.server->Send("x");
                 std::this_thread::sleep_for(100ms);
             }
         },
         GroupStreamEnd::NoPicture},
        {"a length beyond any picture", [](Stream& s) { s.server->Send(sgtest::Header(0x7FFFFFF0u, 2) + "x"); },
         GroupStreamEnd::BadStream},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Stream stream(kWatch, &net);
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
        ASSERT_TRUE(stream.Return());
    }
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
// longer than the rule of pictures ends the stream as lost, still without
// a new connection.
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
    EXPECT_EQ(Name(stream.ends.Seen().front()), std::string(Name(GroupStreamEnd::Lost)));
    EXPECT_EQ(stream.client->Redials(), 0u);
    EXPECT_LT(stream.listener->Accept(), 0) << "the client dialled a server that was there";
}

// A link that keeps going silent to a server that takes every new
// connection and sends no picture on any: after the watch's count of such
// re-dials the next silence ends the stream as having no picture, without
// dialling again.
TEST(VideoClientEnd, ReDialsThatConnectAndBringNoPictureAreGivenUp)
{
    MAKE_NET(net);
    GroupLinkWatch watch = kWatch;
    watch.noPictureAfter = 60s;  // far beyond the test: only the re-dials can end it
    watch.redialsWithoutPicture = 2;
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
        // A byte that is no picture does not count as one.
        ASSERT_TRUE(taken.back()->Send(Delimiter(round)));
    }
    EXPECT_TRUE(stream.ends.Seen().empty());
    ASSERT_TRUE(stream.Silence());
    ASSERT_TRUE(stream.Ended());
    EXPECT_EQ(Name(stream.ends.Seen().front()), std::string(Name(GroupStreamEnd::NoPicture)));
    ASSERT_TRUE(stream.Return());
    EXPECT_LT(stream.listener->Accept(), 0) << "the client dialled again";
    EXPECT_EQ(stream.client->Redials(), watch.redialsWithoutPicture);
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
        Stream stream(kWatch, nullptr, kWatch.noPictureAfter + kWatch.redialAfter);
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

// The viewer's whole process is stopped (SIGSTOP) for longer than every
// bound of its watch while the server goes on sending pictures larger than
// one receive, and then runs again: it reads what waited, its pictures go
// on, and nothing ended until the server closes. The client runs in a
// child process the test stops; the child tells each picture and the end
// over a pipe.
TEST(VideoClientEnd, AViewerWhoseProcessWasStoppedReadsWhatWaitedAndGoesOn)
{
    constexpr GroupLinkWatch kShortWatch{1300ms, 150ms, 2000ms, 2500ms, 3};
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
            void OnVideoData(unsigned char*, int) override { (void)!write(fd, "P", 1); }
        } teller;
        teller.fd = report[1];
        const int fd = ConnectTo("127.0.0.1", listener.port());
        sockaddr_in at{};
        ksnet::MakeAddress("127.0.0.1", listener.port(), &at);
        sockaddr peer{};
        std::memcpy(&peer, &at, sizeof(at));
        ScreenGroupVideoClient client(fd, peer);
        client.RegisterObserver(&teller);
        client.SetLinkWatch(kShortWatch);
        client.SetEndCallback([&](GroupStreamEnd why) {
            const char end[2] = {'E', static_cast<char>('0' + static_cast<int>(why))};
            (void)!write(report[1], end, 2);
        });
        client.Start();
        for (;;)
            pause();
    }
    close(report[1]);
    std::string told;
    const auto tellsUntil = [&](const std::function<bool()>& done) {
        return kstest::WaitUntil(
            [&] {
                char buf[256];
                pollfd p{report[0], POLLIN, 0};
                while (poll(&p, 1, 0) > 0) {
                    const ssize_t n = read(report[0], buf, sizeof(buf));
                    if (n <= 0)
                        break;
                    told.append(buf, static_cast<size_t>(n));
                }
                return done();
            },
            30s);
    };
    const auto pictures = [&] { return std::count(told.begin(), told.end(), 'P'); };
    int accepted = -1;
    EXPECT_TRUE(kstest::WaitUntil([&] { return (accepted = listener.Accept()) >= 0; }, 30s));
    ServerEnd server(accepted);
    EXPECT_TRUE(server.Send(Picture("first", 1)));
    EXPECT_TRUE(tellsUntil([&] { return pictures() == 1; })) << told;
    // Stopped between pictures; then each picture more than one receive,
    // so that the first read after the pause ends inside one.
    EXPECT_EQ(kill(child, SIGSTOP), 0);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
    const std::string large = Picture(std::string(3 * 65536, 'x'), 2);
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i)
            server.Send(large);
    });
    std::this_thread::sleep_for(kShortWatch.lostAfter + kShortWatch.noPictureAfter);
    EXPECT_EQ(kill(child, SIGCONT), 0);
    sender.join();
    EXPECT_TRUE(tellsUntil([&] { return pictures() == 4 || told.find('E') != std::string::npos; })) << told;
    EXPECT_EQ(told, "PPPP") << "the pause was taken for the stream's end";
    server.Close();
    EXPECT_TRUE(tellsUntil([&] { return told.find('E') != std::string::npos; })) << told;
    EXPECT_EQ(told, std::string("PPPPE") + char('0' + static_cast<int>(GroupStreamEnd::Closed)));
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(report[0]);
}

}  // namespace
