// The connector against real loopback peers: one that listens, one that
// refuses, one that never answers (a listener whose accept queue is full),
// and a stop in the middle of a wait.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/SocketBuilder.h"
#include "tests/screengroup/LoopbackListener.h"
#include "tests/support/TestSupport.h"

namespace {

sockaddr Address(unsigned short port, const char* ip = "127.0.0.1")
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    sockaddr out;
    std::memcpy(&out, &a, sizeof(out));
    return out;
}

using sgtest::Listener;

struct Observer : ISocketBuilder {
    void SocketBuilt(bool ok, ksnet::SOCKET sock, sockaddr peer, void* userData) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back({ok, sock, peer, userData});
        if (sock != ksnet::kInvalidSocket)
            close(sock);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
    struct Report {
        bool ok;
        ksnet::SOCKET sock;
        sockaddr peer;
        void* userData;
    };
    std::mutex mutex;
    std::vector<Report> reports;
};

unsigned short PortOf(const sockaddr& a)
{
    sockaddr_in v4;
    std::memcpy(&v4, &a, sizeof(v4));
    return ntohs(v4.sin_port);
}

// A port on which nothing listens (it was free a moment ago).
unsigned short RefusingPort()
{
    Listener l;
    return l.port();
}

TEST(SocketBuilderTest, ConnectsAndReportsTheSocket)
{
    Listener listener;
    Observer observer;
    int tag = 0;
    {
        SocketBuilder builder;
        builder.SetPeerAddr(Address(listener.port()), true);
        builder.RegisterObserver(&observer);
        builder.PutDataToCallBack(&tag);
        ASSERT_TRUE(builder.Start(3));
        EXPECT_FALSE(builder.Start(3)) << "one run per builder";
        ASSERT_TRUE(kstest::WaitUntil([&] { return observer.Count() == 1; }));
        EXPECT_TRUE(kstest::WaitUntil([&] { return !builder.IsAlive(); }));
        EXPECT_EQ(builder.IP(), "127.0.0.1");
    }
    const auto& r = observer.reports[0];
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.sock, ksnet::kInvalidSocket);
    EXPECT_EQ(PortOf(r.peer), listener.port());
    EXPECT_EQ(r.userData, &tag);
}

// A refused connect shows as writable on Linux; only its pending error tells
// it apart. The builder moves on to the next address instead of reporting a
// dead socket as connected, and does so without waiting out its budget (30 s
// here, beyond WaitUntil's bound).
TEST(SocketBuilderTest, RefusedAddressIsSkippedAtOnce)
{
    const struct {
        const char* name;
        bool listenerSecond;
    } rows[] = {{"refused alone", false}, {"refused, then listening", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Listener listener;
        Observer observer;
        SocketBuilder builder;
        builder.SetPeerAddr(Address(RefusingPort()), true);
        if (row.listenerSecond)
            builder.SetPeerAddr(Address(listener.port()), true);
        builder.RegisterObserver(&observer);
        ASSERT_TRUE(builder.Start(30));
        ASSERT_TRUE(kstest::WaitUntil([&] { return observer.Count() == 1; }));
        const auto& r = observer.reports[0];
        EXPECT_EQ(r.ok, row.listenerSecond);
        if (row.listenerSecond) {
            EXPECT_EQ(PortOf(r.peer), listener.port());
        } else {
            EXPECT_EQ(r.sock, ksnet::kInvalidSocket);
            EXPECT_EQ(PortOf(r.peer), 0);
            EXPECT_TRUE(kstest::LogContains("PeerAddrList empty"));
        }
        EXPECT_TRUE(kstest::LogContains("Connection refused"));
    }
}

// A peer that never answers: budget 3 is one wait, then the failure report.
TEST(SocketBuilderTest, SilentPeerTimesOut)
{
    sgtest::SilentListener listener;
    Observer observer;
    SocketBuilder builder;
    builder.SetPeerAddr(Address(listener.port()), true);
    builder.RegisterObserver(&observer);
    ASSERT_TRUE(builder.Start(3));
    ASSERT_TRUE(kstest::WaitUntil([&] { return observer.Count() == 1; }));
    EXPECT_FALSE(observer.reports[0].ok);
    EXPECT_TRUE(kstest::LogContains("select time out server ip=127.0.0.1port=" + std::to_string(listener.port())));
}

TEST(SocketBuilderTest, StopDuringAWaitReportsNothing)
{
    sgtest::SilentListener listener;
    Observer observer;
    {
        SocketBuilder builder;
        builder.SetPeerAddr(Address(listener.port()), true);
        builder.RegisterObserver(&observer);
        ASSERT_TRUE(builder.Start(30));
        ASSERT_TRUE(kstest::WaitUntil([&] { return builder.IsAlive(); }));
        builder.ShutDownConnnection();
        // The stop wakes the wait: the worker ends long before its 30 s.
        ASSERT_TRUE(kstest::WaitUntil([&] { return !builder.IsAlive(); }));
    }
    EXPECT_EQ(observer.Count(), 0u);
}

TEST(SocketBuilderTest, PicksTheLocalAddressSharingTheLongestPrefix)
{
    const struct {
        std::vector<std::string> locals;
        std::string peer;
        int chosen;
    } rows[] = {
        {{"192.168.1.5", "192.168.10.3"}, "192.168.1.10", 0},
        {{"20.0.0.2", "192.168.1.5"}, "192.168.1.10", 1},
        {{"192.168.1.5", "192.168.1.6"}, "192.168.1.10", 0},  // a tie goes to the earlier
        {{"20.0.0.2"}, "192.168.1.10", -1},
        {{}, "192.168.1.10", -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SocketBuilder::PickSameLanAddress(row.locals, row.peer), row.chosen) << row.peer;
}

}  // namespace
