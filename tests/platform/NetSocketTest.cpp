// The socket stand-ins: results that the servers above rely on.
#include <string>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/net/Socket.h"
#include "tests/support/LoopbackPair.h"
#include "tests/support/TestSupport.h"

namespace {

int IntOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof(value);
    getsockopt(fd, level, name, &value, &len);
    return value;
}

// A send to a peer that is gone reports a failure and never raises SIGPIPE
// (the default action would end this test process); an empty non-blocking
// socket would block rather than count as closed; an orderly end is Closed.
TEST(NetSocketTest, ResultsOfReceiveAndSend)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_TRUE(ksnet::SetNonBlocking(pair[0]));
    char buf[16];
    EXPECT_EQ(ksnet::Receive(pair[0], buf, sizeof(buf)).status, ksnet::IoStatus::WouldBlock);
    EXPECT_EQ(ksnet::Peek(pair[0], buf, sizeof(buf)).status, ksnet::IoStatus::WouldBlock);
    ASSERT_EQ(write(pair[1], "ab", 2), 2);
    // A peek leaves what it read for the next receive.
    const auto peeked = ksnet::Peek(pair[0], buf, 1);
    EXPECT_EQ(peeked.status, ksnet::IoStatus::Done);
    EXPECT_EQ(peeked.bytes, 1u);
    const auto r = ksnet::Receive(pair[0], buf, sizeof(buf));
    EXPECT_EQ(r.status, ksnet::IoStatus::Done);
    EXPECT_EQ(r.bytes, 2u);
    EXPECT_EQ(std::string(buf, 2), "ab");
    close(pair[1]);
    EXPECT_EQ(ksnet::Peek(pair[0], buf, sizeof(buf)).status, ksnet::IoStatus::Closed);
    EXPECT_EQ(ksnet::Receive(pair[0], buf, sizeof(buf)).status, ksnet::IoStatus::Closed);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ksnet::Send(pair[0], "x", 1).status, ksnet::IoStatus::Failed);
    close(pair[0]);
}

TEST(NetSocketTest, KeepAliveInWholeSecondsAndAcceptWithNothingPending)
{
    const ksnet::SOCKET s = ksnet::OpenTcpSocket();
    ASSERT_NE(s, ksnet::kInvalidSocket);
    ASSERT_TRUE(ksnet::SetKeepAlive(s, 5000, 1000));
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(s, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(IntOption(s, IPPROTO_TCP, TCP_KEEPINTVL), 1);
    EXPECT_EQ(IntOption(s, IPPROTO_TCP, TCP_KEEPCNT), 10);
    ASSERT_TRUE(ksnet::SetUnacknowledgedLimit(s, 15000));
    EXPECT_EQ(IntOption(s, IPPROTO_TCP, TCP_USER_TIMEOUT), 15000);
    ASSERT_TRUE(ksnet::SetReuseAddress(s));
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(IntOption(s, SOL_SOCKET, SO_REUSEPORT), 0);

    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_TRUE(ksnet::Bind(s, any));
    ASSERT_TRUE(ksnet::Listen(s, 5));
    ASSERT_TRUE(ksnet::SetNonBlocking(s));
    sockaddr_in peer;
    bool wouldBlock = false;
    EXPECT_EQ(ksnet::Accept(s, &peer, &wouldBlock), ksnet::kInvalidSocket);
    EXPECT_TRUE(wouldBlock);
    ksnet::CloseSocket(s);
}

// What a peer sends counts, also when it carries nothing: its keep-alive
// probes (a host's, while a member's own data waits in an outage) are what
// tells a peer that went silent from one whose link is back.
TEST(NetSocketTest, SegmentsReceivedCountTheKeepAliveProbesOfAPeerThatSendsNothing)
{
    const ksnet::SOCKET listener = ksnet::OpenTcpSocket();
    ASSERT_NE(listener, ksnet::kInvalidSocket);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(ksnet::Bind(listener, loopback));
    ASSERT_TRUE(ksnet::Listen(listener, 1));
    sockaddr_in at{};
    ASSERT_TRUE(ksnet::GetLocalAddress(listener, &at));
    const ksnet::SOCKET client = ksnet::OpenTcpSocket();
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof(at)), 0);
    bool wouldBlock = false;
    sockaddr_in peer{};
    const ksnet::SOCKET server = ksnet::Accept(listener, &peer, &wouldBlock);
    ASSERT_NE(server, ksnet::kInvalidSocket);

    unsigned long long before = 0;
    ASSERT_TRUE(ksnet::SegmentsReceived(client, &before));
    ASSERT_EQ(ksnet::Send(server, "x", 1).status, ksnet::IoStatus::Done);
    unsigned long long count = 0;
    for (int i = 0; i < 100 && ksnet::SegmentsReceived(client, &count) && count == before; ++i)
        usleep(10000);
    EXPECT_GT(count, before) << "data";

    // Idle from here on; the server probes after a second of it.
    char byte = 0;
    ASSERT_EQ(recv(client, &byte, 1, 0), 1);
    ASSERT_TRUE(ksnet::SetKeepAlive(server, 1000, 1000));
    ASSERT_TRUE(ksnet::SegmentsReceived(client, &before));
    for (int i = 0; i < 500 && ksnet::SegmentsReceived(client, &count) && count == before; ++i)
        usleep(10000);
    EXPECT_GT(count, before) << "a keep-alive probe";
    ksnet::CloseSocket(client);
    ksnet::CloseSocket(server);
    ksnet::CloseSocket(listener);
}

using kstest::LoopbackPair;

// Waits (at most some seconds) until the time since the last acknowledgement
// falls back in a reading where `holds`: something came back on the link.
// A reading where it does not is passed over: a busy peer's kernel may open
// a shut window by a segment's worth for a moment, and that segment's
// acknowledgement is an answer too.
bool AnswerComesBack(ksnet::SOCKET s, const std::function<bool(const ksnet::TcpLinkState&)>& holds)
{
    ksnet::TcpLinkState link;
    unsigned longest = 0;
    for (int i = 0; i < 1500 && ksnet::LinkState(s, &link); ++i) {
        if (holds(link)) {
            if (link.sinceAckMs + 100 < longest)
                return true;
            longest = std::max(longest, link.sinceAckMs);
        }
        usleep(10000);
    }
    return false;
}

// What a server judges its viewers' links by: data acknowledged counts; the
// answers to keep-alive probes of an idle link and to the kernel's probes of
// a shut window count as heard (the window of a reader that pauses stays
// shut for as long as it pauses); and with the kernel's own bound on
// unacknowledged data cleared such a link stays up.
TEST(NetSocketTest, LinkStateHearsAcknowledgementsAndAnsweredProbesOfAShutWindow)
{
    LoopbackPair pair;
    ASSERT_NE(pair.server, ksnet::kInvalidSocket);
    ASSERT_TRUE(ksnet::SetKeepAlive(pair.server, 1000, 1000));
    ASSERT_TRUE(ksnet::SetUnacknowledgedLimit(pair.server, 500));
    ASSERT_TRUE(ksnet::ClearUnacknowledgedLimit(pair.server));
    EXPECT_EQ(IntOption(pair.server, IPPROTO_TCP, TCP_USER_TIMEOUT), 0);

    ASSERT_EQ(ksnet::Send(pair.server, "abc", 3).status, ksnet::IoStatus::Done);
    ksnet::TcpLinkState link;
    ASSERT_TRUE(kstest::WaitUntil([&] { return ksnet::LinkState(pair.server, &link) && link.bytesAcked == 3; }));
    EXPECT_EQ(link.unackedSegments, 0u);
    EXPECT_EQ(link.notSentBytes, 0u);
    char got[3];
    ASSERT_EQ(recv(pair.client, got, sizeof(got), MSG_WAITALL), 3);

    // Idle: keep-alive probes a second apart, answered.
    EXPECT_TRUE(AnswerComesBack(pair.server, [](const ksnet::TcpLinkState& l) {
        return l.unackedSegments == 0 && l.notSentBytes == 0;
    })) << "a keep-alive answer";

    // The client stops reading: its window shuts, the rest waits unsent.
    ASSERT_TRUE(ksnet::SetNonBlocking(pair.server));
    std::vector<char> chunk(65536, 'x');
    unsigned long long sent = 3;
    for (;;) {
        const ksnet::IoResult r = ksnet::Send(pair.server, chunk.data(), chunk.size());
        if (r.status != ksnet::IoStatus::Done)
            break;
        sent += r.bytes;
    }
    ASSERT_TRUE(kstest::WaitUntil([&] {
        return ksnet::LinkState(pair.server, &link) && link.unackedSegments == 0 && link.notSentBytes > 0;
    })) << "the window never shut";
    // (A probe sent within half a second of the last answer may go
    // unanswered: the peer paces its answers to segments out of its window.)
    for (int answers = 0; answers < 3; ++answers)
        EXPECT_TRUE(AnswerComesBack(pair.server, [](const ksnet::TcpLinkState& l) {
            return l.unackedSegments == 0 && l.notSentBytes > 0;
        })) << "window probe answer " << answers;
    EXPECT_EQ(ksnet::ConnectError(pair.server), 0) << "the connection was aborted although its peer answers";

    // The reader goes on: everything arrives.
    unsigned long long read = 0;
    while (read < sent - 3) {
        const ssize_t n = recv(pair.client, chunk.data(), chunk.size(), 0);
        ASSERT_GT(n, 0);
        read += static_cast<unsigned long long>(n);
    }
    ASSERT_TRUE(kstest::WaitUntil([&] { return ksnet::LinkState(pair.server, &link) && link.bytesAcked == sent; }));
}

// A reader that stopped: the kernel takes at most the low-water mark beyond
// what the reader's window holds, where without it the send buffer takes
// seconds of a stream; what it did take still arrives whole.
TEST(NetSocketTest, NotSentLowWaterKeepsWhatAStoppedReaderCannotTakeOutOfTheKernel)
{
    constexpr std::size_t kLowWater = 128 * 1024;
    auto takenUntilFull = [](LoopbackPair& pair) {
        std::vector<char> chunk(65536, 'y');
        unsigned long long taken = 0;
        // A few rounds: the window fills, then the kernel stops taking.
        for (int quiet = 0; quiet < 5;) {
            const ksnet::IoResult r = ksnet::Send(pair.server, chunk.data(), chunk.size());
            if (r.status == ksnet::IoStatus::Done) {
                taken += r.bytes;
                quiet = 0;
                continue;
            }
            ++quiet;
            usleep(20000);
        }
        return taken;
    };
    LoopbackPair plain, bounded;
    ASSERT_NE(plain.server, ksnet::kInvalidSocket);
    ASSERT_NE(bounded.server, ksnet::kInvalidSocket);
    ASSERT_TRUE(ksnet::SetNonBlocking(plain.server));
    ASSERT_TRUE(ksnet::SetNonBlocking(bounded.server));
    ASSERT_TRUE(ksnet::SetNotSentLowWater(bounded.server, kLowWater));
    EXPECT_EQ(IntOption(bounded.server, IPPROTO_TCP, TCP_NOTSENT_LOWAT), static_cast<int>(kLowWater));
    const unsigned long long withoutMark = takenUntilFull(plain);
    const unsigned long long withMark = takenUntilFull(bounded);
    ksnet::TcpLinkState link;
    ASSERT_TRUE(ksnet::LinkState(bounded.server, &link));
    const int window = IntOption(bounded.client, SOL_SOCKET, SO_RCVBUF);
    RecordProperty("taken_without_mark", std::to_string(withoutMark));
    RecordProperty("taken_with_mark", std::to_string(withMark));
    EXPECT_LE(link.notSentBytes, 2 * kLowWater) << "the kernel holds what waits unsent";
    EXPECT_LE(withMark, static_cast<unsigned long long>(window) + 2 * kLowWater)
        << withMark << " bytes taken with the mark, " << withoutMark << " without";
    EXPECT_LT(withMark, withoutMark);

    std::vector<char> chunk(65536);
    unsigned long long read = 0;
    while (read < withMark) {
        const ssize_t n = recv(bounded.client, chunk.data(), chunk.size(), 0);
        ASSERT_GT(n, 0);
        read += static_cast<unsigned long long>(n);
    }
    EXPECT_EQ(read, withMark);
}

}  // namespace
