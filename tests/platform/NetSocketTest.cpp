// The socket stand-ins: results that the servers above rely on.
#include <string>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/Socket.h"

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

}  // namespace
