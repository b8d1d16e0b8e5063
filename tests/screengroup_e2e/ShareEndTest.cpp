// A share ends when its stream does. Receivers of this build (the host, a
// member that watches) in namespaces of their own, with a scripted sharer
// or a real one and a scripted member that counts what it is told:
// - the sharer's group video server closes (FIN) or resets (RST) the host's
//   connection while its command connection stays: the host ends the share
//   as its End button does;
// - the sharer's link goes down (no FIN, no RST): the host's connection
//   brings nothing and the host ends the share within seconds, long before
//   the command connection's keep-alive gives the member up;
// - the host's link goes down while a member views its broadcast: the
//   member's view ends within seconds.
// Each checks what the host and the other members show afterwards (the
// share's view gone, the status back, the end of the share (19/2) told to
// the sharer and every member told of the share) and that the host keeps
// nothing open: the relay's port refuses, its threads and sockets are back
// to what they were before the share. The seconds each end took are
// printed; they are not asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DesktopMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/support/GroupNet.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using sge::Answer;
using sge::Measured;
using sge::Refused;
using sge::BackTo;
using sge::AnswerBecomes;
using sge::Identity;
using sge::Ready;
using sge::Receiver;
using sge::Usage;
using sge::UsageOf;

// Longer than a stream goes without a byte (7.5 s) or without a picture
// (10 s) before it is given up: the tests hold a still screen this long
// before they take a link down.
constexpr auto kStillScreenHold = 12s;
// What a receiver logs as one of its group video streams ends (a view
// that ended may come back by itself: its end stays in the log).
constexpr const char* kStreamEnded = " ended: ";


// `member` joins `host` (already in the host role); the member's uuid as the
// host knows it.
::testing::AssertionResult Join(Receiver& host, const std::string& hostPort, Receiver& member, std::string* uuid)
{
    Identity m;
    if (!Ready(member, &m))
        return ::testing::AssertionFailure() << "not ready\n" << member.peer->Transcript();
    *uuid = m.persistent;
    return sge::JoinAt(host, hostPort, member, m.persistent);
}

using sge::JoinScriptedMember;


// The relay port a member was last told of (4/107), 0 when it was told nothing.
unsigned short ToldPort(sge::CommandPeer& member)
{
    const auto notify = std::dynamic_pointer_cast<SDK_Desktop::ScreenGroupNotifyStartMessage>(member.Message(4, 107));
    return notify && notify->videoPort > 0 && notify->videoPort < 65536 ? static_cast<unsigned short>(notify->videoPort)
                                                                         : 0;
}

// A scripted sharer's group video server: accepts the host's connection
// and streams a small packet every 100 ms until it is told to end the
// connection in order (FIN) or with a reset (RST).
class ScriptedVideoServer {
public:
    ScriptedVideoServer(kstest::GroupNet& net, int node, const std::string& ip)
    {
        net.Within(node, [&] { m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); });
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
        socklen_t length = sizeof(at);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 ||
            listen(m_listener, 4) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &length) != 0)
            return;
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedVideoServer()
    {
        Stop();
        if (m_connection >= 0)
            close(m_connection);
        if (m_listener >= 0)
            close(m_listener);
    }
    unsigned short port() const { return m_port; }
    bool WaitConnected()
    {
        return kstest::WaitUntil([&] { return m_connected.load(); }, 30s);
    }
    // Ends the host's connection; the command connection stays.
    void End(bool reset)
    {
        Stop();
        if (m_connection < 0)
            return;
        if (reset) {
            linger l{1, 0};
            setsockopt(m_connection, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        }
        close(m_connection);
        m_connection = -1;
    }

private:
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    void Serve()
    {
        while (!m_stop && m_connection < 0) {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 100) > 0)
                m_connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        m_connected = m_connection >= 0;
        // An access unit delimiter: a packet the host relays and its views
        // decode past.
        const std::string payload("\x00\x00\x00\x01\x09\xf0", 6);
        for (uint32_t stamp = 1; !m_stop && m_connection >= 0; ++stamp) {
            std::string packet(8, '\0');
            const uint32_t be[2] = {htonl(static_cast<uint32_t>(payload.size())), htonl(stamp * 100)};
            std::memcpy(packet.data(), be, sizeof(be));
            packet += payload;
            if (send(m_connection, packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
                return;
            std::this_thread::sleep_for(100ms);
        }
    }

    int m_listener = -1;
    int m_connection = -1;  // the serving thread's until it stopped
    unsigned short m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::thread m_thread;
};


// The host, a real member that watches and a scripted member in nodes 0, 2
// and 3; the sharer (node 1) is left to each test.
class ShareEnd : public ::testing::Test {
protected:
    void StartGroup()
    {
        net = std::make_unique<kstest::GroupNet>(4);
        SKIP_WITHOUT_NET(*net);
        host = std::make_unique<Receiver>(*net, 0, KS_GROUP_RECEIVER);
        other = std::make_unique<Receiver>(*net, 2, KS_GROUP_RECEIVER);
        ASSERT_TRUE(host->ready() && other->ready()) << host->why() << other->why();
        // Named as receivers of two machines are: a member tells its host's
        // broadcast from a share by the host's name too.
        ASSERT_TRUE(host->peer->Ask("rename room-host"));
        ASSERT_TRUE(other->peer->Ask("rename room-other"));
        Identity h;
        ASSERT_TRUE(Ready(*host, &h)) << host->peer->Transcript();
        hostPort = h.port;
        ASSERT_TRUE(host->peer->Ask("host"));
        ASSERT_TRUE(Join(*host, hostPort, *other, &otherUuid));
        told = std::make_unique<sge::CommandPeer>(*net, 3, host->address, CommandPort());
        ASSERT_TRUE(JoinScriptedMember(*host, *told, "sge-told", net->Address(3)));
    }
    unsigned short CommandPort() const { return static_cast<unsigned short>(std::stoi(hostPort)); }
    std::string Transcripts() const
    {
        std::string all = host->peer->Transcript() + other->peer->Transcript();
        if (sharer)
            all += sharer->peer->Transcript();
        return all;
    }

    std::unique_ptr<kstest::GroupNet> net;
    std::unique_ptr<Receiver> host, other, sharer;
    std::unique_ptr<sge::CommandPeer> told;
    std::string hostPort, otherUuid;
};

// The sharer's video server ends the host's connection in order or with a
// reset; its command connection stays. Shared to the group, the host, the
// watching member and the scripted member all see the end; shared to this
// screen, only the sharer hears of it.
TEST_F(ShareEnd, TheSharersVideoServerClosingOrResettingTheConnectionEndsTheShare)
{
    START_GROUP();
    const struct {
        const char* name;
        bool reset;
        bool toGroup;
    } rows[] = {
        {"FIN, shared to the group", false, true},
        {"RST, shared to the group", true, true},
        {"RST, shared to this screen", true, false},
    };
    const std::string sharerIp = net->Address(1);
    int round = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string uuid = "sge-sharer-" + std::to_string(round++);
        auto scriptedPeer = std::make_unique<sge::CommandPeer>(*net, 1, host->address, CommandPort());
        sge::CommandPeer& scripted = *scriptedPeer;
        ASSERT_TRUE(JoinScriptedMember(*host, scripted, uuid, sharerIp));
        ScriptedVideoServer video(*net, 1, sharerIp);
        ASSERT_NE(video.port(), 0);
        const Usage before = UsageOf(*host);
        const int toldEnds = told->Count(19, 2);
        const int toldStarts = told->Count(4, 107);

        ASSERT_TRUE(host->peer->Ask(std::string(row.toGroup ? "invite-group " : "invite-me ") + uuid));
        uint32_t sequence = 0;
        ASSERT_TRUE(scripted.WaitFor(4, 1, &sequence));
        ASSERT_TRUE(scripted.Send(ProtocolManager::DesktopPrepareResponse(static_cast<int>(sequence), 1, "", 1280,
                                                                          720, video.port(), sharerIp)));
        ASSERT_TRUE(video.WaitConnected()) << Transcripts();
        ASSERT_TRUE(AnswerBecomes(*host, "views", "1 " + uuid + ":g")) << Transcripts();
        unsigned short relay = 0;
        if (row.toGroup) {
            ASSERT_TRUE(AnswerBecomes(*other, "views", "1 " + uuid + ":g")) << Transcripts();
            ASSERT_TRUE(kstest::WaitUntil([&] { return told->Count(4, 107) > toldStarts; }, 30s));
            relay = ToldPort(*told);
            ASSERT_NE(relay, 0);
            EXPECT_EQ(Answer(*host, "status"), "2 3 0");
        } else {
            EXPECT_EQ(Answer(*host, "status"), "1 3 1");
        }

        const auto ended = std::chrono::steady_clock::now();
        video.End(row.reset);
        EXPECT_TRUE(AnswerBecomes(*host, "views", "0")) << Transcripts();
        Measured(std::string("host ends the share after ") + (row.reset ? "RST" : "FIN"), ended);
        EXPECT_TRUE(AnswerBecomes(*host, "status", "3 3 0")) << Transcripts();
        EXPECT_TRUE(scripted.WaitFor(19, 2)) << "the sharer was not told\n" << Transcripts();
        if (row.toGroup) {
            EXPECT_TRUE(AnswerBecomes(*other, "views", "0")) << Transcripts();
            EXPECT_TRUE(kstest::WaitUntil([&] { return told->Count(19, 2) > toldEnds; }, 30s))
                << "a member told of the share was not told of its end";
            EXPECT_TRUE(Refused(*net, 3, host->address, relay)) << "the relay still listens on " << relay;
        } else {
            EXPECT_EQ(Answer(*other, "views"), "0");
            EXPECT_EQ(told->Count(19, 2), toldEnds) << "a member never told of the share heard of its end";
        }
        EXPECT_TRUE(BackTo(*host, before)) << Transcripts();
        // The scripted sharer leaves with its command connection.
        scriptedPeer.reset();
        ASSERT_TRUE(AnswerBecomes(*host, "status", "3 2 0")) << Transcripts();
    }
}

// A real sharer's link goes down in its namespace: no FIN, no RST. The host
// ends the share on the silence of its video connection, while the sharer
// is still a member (its command connection's keep-alive takes longer). A
// still screen before that ends nothing: the sharer repeats its picture.
TEST_F(ShareEnd, TheSharersLinkGoingDownEndsTheShareWithinSeconds)
{
    START_GROUP();
    sharer = std::make_unique<Receiver>(*net, 1, KS_GROUP_RECEIVER);
    ASSERT_TRUE(sharer->ready()) << sharer->why();
    ASSERT_TRUE(sharer->peer->Ask("rename room-sharer"));
    const auto painter = sharer->screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowBars();
    std::string uuid;
    ASSERT_TRUE(Join(*host, hostPort, *sharer, &uuid));
    const Usage before = UsageOf(*host);

    ASSERT_TRUE(host->peer->Ask("invite-group " + uuid));
    ASSERT_TRUE(AnswerBecomes(*host, "views", "1 " + uuid + ":g")) << Transcripts();
    ASSERT_TRUE(AnswerBecomes(*other, "views", "1 " + uuid + ":g")) << Transcripts();
    const unsigned short relay = ToldPort(*told);
    ASSERT_NE(relay, 0);

    // A still screen for longer than the deadlines: the share runs on.
    const int hostEnds = sge::LogLines(*host, kStreamEnded), otherEnds = sge::LogLines(*other, kStreamEnded);
    std::this_thread::sleep_for(kStillScreenHold);
    EXPECT_EQ(Answer(*host, "views"), "1 " + uuid + ":g") << Transcripts();
    EXPECT_EQ(Answer(*other, "views"), "1 " + uuid + ":g") << Transcripts();
    EXPECT_EQ(told->Count(19, 2), 0);
    EXPECT_EQ(sge::LogLines(*host, kStreamEnded), hostEnds) << "a still screen ended the host's stream";
    EXPECT_EQ(sge::LogLines(*other, kStreamEnded), otherEnds) << "a still screen ended the member's stream";

    const auto down = std::chrono::steady_clock::now();
    int result = -1;
    net->Within(1, [&] { result = kstest::RunProgram({"ip", "link", "set", net->Adapter(1), "down"}); });
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(AnswerBecomes(*host, "views", "0")) << Transcripts();
    Measured("host ends the share after the sharer's link went down", down);
    // Ended by the stream's silence, not by the member's leaving.
    EXPECT_EQ(Answer(*host, "status"), "3 3 0") << Transcripts();
    EXPECT_TRUE(kstest::WaitUntil([&] { return told->Count(19, 2) > 0; }, 30s))
        << "a member told of the share was not told of its end";
    EXPECT_TRUE(AnswerBecomes(*other, "views", "0")) << Transcripts();
    EXPECT_TRUE(Refused(*net, 3, host->address, relay)) << "the relay still listens on " << relay;
    // Later the keep-alive gives the sharer up; nothing of it stays.
    EXPECT_TRUE(AnswerBecomes(*host, "status", "3 2 0")) << Transcripts();
    Measured("host drops the member after its link went down", down);
    EXPECT_TRUE(BackTo(*host, before)) << Transcripts();
}

// The host's link goes down while a member views its broadcast of a still
// screen: the member's view ends within seconds, and the member reports its
// host lost soon after, not when TCP gives up.
TEST(HostLinkDown, AMemberViewingTheBroadcastNoticesWithinSeconds)
{
    kstest::GroupNet net(2);
    SKIP_WITHOUT_NET(net);
    Receiver host(net, 0, KS_GROUP_RECEIVER), member(net, 1, KS_GROUP_RECEIVER);
    ASSERT_TRUE(host.ready() && member.ready()) << host.why() << member.why();
    const auto painter = host.screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowBars();
    Identity h;
    ASSERT_TRUE(Ready(host, &h)) << host.peer->Transcript();
    ASSERT_TRUE(host.peer->Ask("host"));
    std::string uuid;
    ASSERT_TRUE(Join(host, h.port, member, &uuid));
    ASSERT_EQ(Answer(host, "broadcast"), "true") << host.peer->Transcript();
    const std::string view = "1 " + h.session + ":g";
    ASSERT_TRUE(AnswerBecomes(member, "views", view)) << member.peer->Transcript();

    const int ends = sge::LogLines(member, kStreamEnded);
    std::this_thread::sleep_for(kStillScreenHold);
    EXPECT_EQ(Answer(member, "views"), view) << "a still broadcast ended the member's view\n"
                                             << member.peer->Transcript();
    EXPECT_EQ(sge::LogLines(member, kStreamEnded), ends) << "a still broadcast ended the member's stream";

    const auto down = std::chrono::steady_clock::now();
    int result = -1;
    net.Within(0, [&] { result = kstest::RunProgram({"ip", "link", "set", net.Adapter(0), "down"}); });
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(AnswerBecomes(member, "views", "0")) << member.peer->Transcript();
    Measured("member ends its view of the broadcast after the host's link went down", down);
    // Then the member gives the vanished host up and reports the lost
    // connection, as the host gives up a vanished member.
    EXPECT_TRUE(member.peer->Expect("reconnect", nullptr, std::chrono::seconds(60))) << member.peer->Transcript();
    Measured("member reports its host lost after the host's link went down", down);
}

}  // namespace
