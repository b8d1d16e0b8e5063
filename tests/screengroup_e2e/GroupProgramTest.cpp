// Receivers of this build, each as the program builds itself (hub, play
// window, screen-group bridge and controller) in a network namespace of its
// own with its own Xvfb, form a screen group: one hosts, the others join as
// members (device type 13); the host broadcasts its desktop into the member's
// play window, a member shares its screen into the host's (and the host's
// mouse drives the member's pointer) or to the whole group; the status tables
// follow. Scripted peers in further namespaces play strangers and a member
// that lies.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/sdk_serialize/ProtocolManager.h"
#include "tests/screengroup_e2e/E2eRig.h"
#include "tests/screengroup_e2e/ScreenProbe.h"
#include "tests/support/GroupNet.h"
#include "tests/support/TestSupport.h"

namespace {

using sge::Answer;
using sge::AnswerBecomes;
using sge::Identity;
using sge::Ready;
using sge::Receiver;

struct Joined {
    std::string hostPort;
    // The host as the member knows it (the uuid of its connect answer).
    std::string hostUuid;
    // The member as the host knows it (the uuid of its join request).
    std::string memberUuid;
};

// The host lets members in, the member joins it with the join message of a
// second screen, and the host's page hears of it.
::testing::AssertionResult Join(Receiver& host, Receiver& member, Joined* j)
{
    Identity h, m;
    if (!Ready(host, &h) || !Ready(member, &m))
        return ::testing::AssertionFailure() << "not ready\n" << host.peer->Transcript() << member.peer->Transcript();
    j->hostPort = h.port;
    j->hostUuid = h.session;
    j->memberUuid = m.persistent;
    if (!host.peer->Ask("host"))
        return ::testing::AssertionFailure() << host.peer->Transcript();
    return sge::JoinAt(host, j->hostPort, member, j->memberUuid);
}


// Waits until `screen` shows the colour bars as FFmpeg's own encode and
// decode of `source`'s screen shows them.
::testing::AssertionResult ShowsBarsOf(Receiver& source, Receiver& screen)
{
    const auto points = sge::BarCentres();
    const std::vector<uint32_t> expected = sge::FfmpegRoundTrip(source.screen, source.folder, points);
    if (expected.size() != points.size())
        return ::testing::AssertionFailure() << "ffmpeg could not grab, code and decode the screen";
    const auto reader = screen.screen.Reader();
    constexpr int kLevels = 12;
    std::vector<uint32_t> seen(points.size());
    const bool shown = kstest::WaitUntil([&] {
        bool all = true;
        for (size_t i = 0; i < points.size(); ++i) {
            seen[i] = reader->Pixel(points[i].first, points[i].second);
            all = all && sge::ColourDistance(seen[i], expected[i]) <= kLevels;
        }
        return all;
    }, std::chrono::seconds(60));
    if (shown)
        return ::testing::AssertionSuccess();
    std::string report;
    for (size_t i = 0; i < points.size(); ++i)
        report += " bar " + std::to_string(i) + ": " + sge::Hex(seen[i]) + " ffmpeg " + sge::Hex(expected[i]);
    return ::testing::AssertionFailure() << report;
}

// Both programs started in a group net of `nodes` (the host in node 0, the
// member in node 1) and joined, with a painter on the host's display, or on
// the member's when `paintMember`.
class GroupProgram : public ::testing::Test {
protected:
    void StartAndJoin(int nodes, bool paintMember)
    {
        net = std::make_unique<kstest::GroupNet>(nodes);
        SKIP_WITHOUT_NET(*net);
        host = std::make_unique<Receiver>(*net, 0, KS_GROUP_RECEIVER);
        member = std::make_unique<Receiver>(*net, 1, KS_GROUP_RECEIVER);
        ASSERT_TRUE(host->ready() && member->ready()) << host->why() << member->why();
        painter = (paintMember ? member : host)->screen.Painter();
        ASSERT_TRUE(painter->ok());
        ASSERT_TRUE(Join(*host, *member, &j));
    }

    std::unique_ptr<kstest::GroupNet> net;
    std::unique_ptr<Receiver> host, member;
    std::unique_ptr<sge::ScreenPainter> painter;
    Joined j;
};

#define START_AND_JOIN(nodes, paintMember)        \
    StartAndJoin(nodes, paintMember);             \
    if (IsSkipped() || HasFatalFailure())         \
    return

TEST_F(GroupProgram, HostBroadcastShowsInTheMemberPlayWindowAndBothStatusTablesFollow)
{
    START_AND_JOIN(2, false);
    painter->ShowBars();
    EXPECT_EQ(Answer(*host, "status"), "3 1 0");
    EXPECT_EQ(Answer(*member, "status"), "3 0 0");

    ASSERT_EQ(Answer(*host, "broadcast"), "true") << host->peer->Transcript();
    EXPECT_EQ(Answer(*host, "status"), "0 1 0");
    ASSERT_TRUE(AnswerBecomes(*member, "views", "1 " + j.hostUuid + ":g")) << member->peer->Transcript();
    EXPECT_TRUE(ShowsBarsOf(*host, *member)) << host->peer->Transcript() << member->peer->Transcript();

    // The broadcast ends: the member's view goes, the host stays host->
    ASSERT_EQ(Answer(*host, "stopbroadcast"), "true");
    EXPECT_TRUE(AnswerBecomes(*member, "views", "0")) << member->peer->Transcript();
    EXPECT_EQ(Answer(*host, "status"), "3 1 0");

    // The member leaves: the host's page and its table lose it.
    ASSERT_EQ(Answer(*member, "leave"), "true");
    std::string removed;
    EXPECT_TRUE(host->peer->Expect("member-removed", &removed)) << host->peer->Transcript();
    EXPECT_EQ(removed, j.memberUuid);
    EXPECT_TRUE(AnswerBecomes(*host, "status", "3 0 0"));
}

TEST_F(GroupProgram, MemberSharesItsScreenToTheHostAndTheHostMouseDrivesItsPointer)
{
    START_AND_JOIN(2, true);
    painter->ShowBars();

    ASSERT_TRUE(host->peer->Ask("invite-me " + j.memberUuid));
    EXPECT_EQ(Answer(*host, "status"), "1 1 1");
    ASSERT_TRUE(AnswerBecomes(*host, "views", "1 " + j.memberUuid + ":g")) << host->peer->Transcript()
                                                                          << member->peer->Transcript();
    EXPECT_TRUE(ShowsBarsOf(*member, *host)) << host->peer->Transcript() << member->peer->Transcript();

    // The host's user drags across the shared picture (which fills the
    // host's screen as the member's fills its own): once remote control is
    // granted the member's pointer lands where the drag ended.
    const auto sharer = member->screen.Reader();
    const std::pair<int, int> targets[2] = {{900, 500}, {300, 200}};
    int round = 0, x = -1, y = -1;
    const bool followed = kstest::WaitUntil([&] {
        const auto [tx, ty] = targets[round++ % 2];
        host->screen.Drag(640, 360, tx, ty);
        return kstest::WaitUntil([&] { return sharer->Pointer(&x, &y) && std::abs(x - tx) <= 3 && std::abs(y - ty) <= 3; },
                                 std::chrono::milliseconds(500));
    }, std::chrono::seconds(60));
    EXPECT_TRUE(followed) << "the member's pointer is at " << x << "," << y << "\n"
                          << host->peer->Transcript() << member->peer->Transcript();

    // The host ends the share: its view goes and the table is idle again.
    ASSERT_TRUE(host->peer->Ask("stop-me " + j.memberUuid));
    EXPECT_TRUE(AnswerBecomes(*host, "views", "0")) << host->peer->Transcript();
    EXPECT_EQ(Answer(*host, "status"), "3 1 0");
}

std::shared_ptr<DataBuffer> ConnectRequest(int deviceType, const std::string& uuid, const std::string& ip)
{
    return ProtocolManager::SessionConnectRequest(1, "scripted " + uuid, deviceType, "000000", 0, "66",
                                                  {1, 4, 6, 7, 19, 666}, uuid, ip);
}

// The first group video port; nothing else listens there in the host's
// namespace, so its group video server has it.
constexpr unsigned short kHostVideoPort = 49425;

// The host's desktop leaves it only when its person asked for it. A stranger
// that asks to join with the member's device type before the receiver takes
// the host role is never a member; one that joins in the host role gets no
// picture until the person starts the broadcast, even when it connects to
// the group video port and asks for the stream; the real member then sees
// the host's screen, and the early stranger still gets nothing.
TEST(GroupAccess, TheDesktopGoesOnlyToMembersOfTheHostRoleDuringTheBroadcast)
{
    kstest::GroupNet net(4);
    SKIP_WITHOUT_NET(net);
    Receiver host(net, 0, KS_GROUP_RECEIVER), member(net, 1, KS_GROUP_RECEIVER);
    ASSERT_TRUE(host.ready() && member.ready()) << host.why() << member.why();
    const auto painter = host.screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowBars();
    Identity h;
    ASSERT_TRUE(Ready(host, &h)) << host.peer->Transcript();
    const unsigned short commandPort = static_cast<unsigned short>(std::stoi(h.port));

    // No role chosen yet.
    const std::string early = net.Address(2);
    sge::CommandPeer before(net, 2, host.address, commandPort);
    ASSERT_TRUE(before.connected());
    ASSERT_TRUE(before.Send(ConnectRequest(13, "sge-before-the-role", early)));
    ASSERT_TRUE(before.WaitFor(1, 101));

    Joined j;
    ASSERT_TRUE(Join(host, member, &j));

    // In the host role, before the broadcast.
    const std::string later = net.Address(3);
    sge::CommandPeer joined(net, 3, host.address, commandPort);
    ASSERT_TRUE(joined.connected());
    ASSERT_TRUE(joined.Send(ConnectRequest(13, "sge-in-the-role", later)));
    std::string added;
    ASSERT_TRUE(host.peer->Expect("member-added", &added)) << host.peer->Transcript();
    ASSERT_EQ(added.rfind("sge-in-the-role ", 0), 0u) << added;
    {
        sge::StreamProbe probe(net, 3, host.address, kHostVideoPort);
        std::string ip = later, hostUuid = j.hostUuid;
        ASSERT_TRUE(joined.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(2, ip, 1, hostUuid)));
        EXPECT_TRUE(probe.EndsUnserved()) << probe.Bytes() << " bytes before the broadcast\n"
                                          << host.peer->Transcript();
    }

    // The broadcast: the member sees the host's screen.
    ASSERT_EQ(Answer(host, "broadcast"), "true") << host.peer->Transcript();
    ASSERT_TRUE(AnswerBecomes(member, "views", "1 " + j.hostUuid + ":g")) << member.peer->Transcript();
    EXPECT_TRUE(ShowsBarsOf(host, member)) << host.peer->Transcript() << member.peer->Transcript();
    sge::StreamProbe probe(net, 2, host.address, kHostVideoPort);
    EXPECT_TRUE(probe.EndsUnserved()) << probe.Bytes() << " bytes to the stranger of before the role\n"
                                      << host.peer->Transcript();
    EXPECT_EQ(Answer(host, "status"), "0 2 0");
}

// A stranger (a plain command client, not a member) sends the member-only
// desktop commands and an answer to an invitation nobody made; a member
// answers an invitation it never got, and later names another host as its
// video server. The broadcast runs on, the tables stay as they were, and the
// host connects to nobody but the invited member's own address.
TEST_F(GroupProgram, HostilePeersChangeNothing)
{
    START_AND_JOIN(4, false);
    painter->ShowCounter(1);
    ASSERT_EQ(Answer(*host, "broadcast"), "true");
    const auto memberScreen = member->screen.Reader();
    ASSERT_TRUE(kstest::WaitUntil([&] { return memberScreen->ReadCounter() == 1; }, std::chrono::seconds(60)))
        << member->peer->Transcript();

    const std::string scripted = net->Address(2), elsewhere = net->Address(3);
    const unsigned short port = static_cast<unsigned short>(std::stoi(j.hostPort));
    sge::NodeListener trap(*net, 2, scripted);
    ASSERT_NE(trap.port(), 0);

    // The stranger.
    sge::CommandPeer stranger(*net, 2, host->address, port);
    ASSERT_TRUE(stranger.connected());
    ASSERT_TRUE(stranger.Send(ConnectRequest(1, "sge-stranger", scripted)));
    ASSERT_TRUE(stranger.WaitFor(1, 101));
    std::string strangerIp = scripted, hostUuid = j.hostUuid;
    ASSERT_TRUE(stranger.Send(ProtocolManager::DesktopQuitRequest(2)));
    ASSERT_TRUE(stranger.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(3, strangerIp, trap.port(), hostUuid)));
    ASSERT_TRUE(stranger.Send(ProtocolManager::DesktopPrepareResponse(4, 1, "", 1280, 720, trap.port(), scripted)));

    // A member that answers an invitation it never got.
    sge::CommandPeer liar(*net, 2, host->address, port);
    ASSERT_TRUE(liar.connected());
    ASSERT_TRUE(liar.Send(ConnectRequest(13, "sge-liar", scripted)));
    ASSERT_TRUE(liar.WaitFor(1, 101));
    std::string added;
    ASSERT_TRUE(host->peer->Expect("member-added", &added));
    EXPECT_EQ(added.rfind("sge-liar ", 0), 0u) << added;
    ASSERT_TRUE(liar.Send(ProtocolManager::DesktopPrepareResponse(2, 1, "", 1280, 720, trap.port(), scripted)));

    // The broadcast still runs to the real member, and the tables hold the
    // two members and the broadcast, nothing of the stranger.
    painter->ShowCounter(2);
    EXPECT_TRUE(kstest::WaitUntil([&] { return memberScreen->ReadCounter() == 2; }, std::chrono::seconds(60)))
        << host->peer->Transcript();
    EXPECT_EQ(Answer(*host, "status"), "0 2 0");
    EXPECT_EQ(Answer(*host, "views"), "0");

    // Invited now, the liar names another host as its video server: the
    // host connects to the liar's own address, at the port it gave.
    sge::NodeListener own(*net, 2, scripted);
    ASSERT_NE(own.port(), 0);
    sge::NodeListener other(*net, 3, elsewhere, own.port());
    ASSERT_NE(other.port(), 0);
    ASSERT_TRUE(host->peer->Ask("invite-me sge-liar"));
    uint32_t sequence = 0;
    ASSERT_TRUE(liar.WaitFor(4, 1, &sequence));
    ASSERT_TRUE(liar.Send(ProtocolManager::DesktopPrepareResponse(static_cast<int>(sequence), 1, "", 1280, 720,
                                                                  own.port(), elsewhere)));
    EXPECT_TRUE(kstest::WaitUntil([&] { return own.Accepted() >= 1; }, std::chrono::seconds(30)))
        << host->peer->Transcript();
    EXPECT_EQ(other.Accepted(), 0) << "the host connected to the other host the liar named";
    EXPECT_EQ(trap.Accepted(), 0) << "the host obeyed an answer to an invitation it never made";
}

// Nothing is served from `address` to node `node` at the group video ports
// a receiver may listen on.
::testing::AssertionResult NothingServed(kstest::GroupNet& net, int node, const std::string& address)
{
    for (unsigned short port = kHostVideoPort; port < kHostVideoPort + 3; ++port) {
        sge::StreamProbe probe(net, node, address, port);
        if (!probe.EndsUnserved())
            return ::testing::AssertionFailure() << probe.Bytes() << " bytes from " << address << ":" << port;
    }
    return ::testing::AssertionSuccess();
}

// Three receivers of this build and a stranger. The host shares a member's
// screen to the group: the other member shows it under the sharer's uuid,
// through its host (the sharer serves nobody but its host), and the stranger
// gets no picture from anyone, during the share or after it. A broadcast
// started during the share is shown beside it in a view of its own, and
// outlives the share's end. A share of the same member to this screen
// reaches the host alone. The sharer leaving ends every member's view of its
// share.
TEST(GroupShare, AShareToTheGroupShowsOnTheOtherMemberAndOnNoStranger)
{
    kstest::GroupNet net(4);
    SKIP_WITHOUT_NET(net);
    Receiver host(net, 0, KS_GROUP_RECEIVER), sharer(net, 1, KS_GROUP_RECEIVER), other(net, 2, KS_GROUP_RECEIVER);
    ASSERT_TRUE(host.ready() && sharer.ready() && other.ready()) << host.why() << sharer.why() << other.why();
    const int stranger = 3;
    // Named as receivers of three machines are: a member tells its host's
    // broadcast from a share by the host's name too.
    for (auto [r, name] : {std::pair<Receiver*, const char*>{&host, "host"}, {&sharer, "sharer"}, {&other, "other"}})
        ASSERT_TRUE(r->peer->Ask(std::string("rename room-") + name));
    const auto painter = sharer.screen.Painter();
    ASSERT_TRUE(painter->ok());
    painter->ShowBars();
    Joined js, jo;
    ASSERT_TRUE(Join(host, sharer, &js));
    ASSERT_TRUE(Join(host, other, &jo));
    const auto transcripts = [&] {
        return host.peer->Transcript() + sharer.peer->Transcript() + other.peer->Transcript();
    };

    // Shared to the group.
    ASSERT_TRUE(host.peer->Ask("invite-group " + js.memberUuid));
    EXPECT_EQ(Answer(host, "status"), "2 2 0");
    const std::string shareView = js.memberUuid + ":g";
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << transcripts();
    EXPECT_TRUE(ShowsBarsOf(sharer, other)) << transcripts();
    EXPECT_TRUE(AnswerBecomes(host, "views", "1 " + shareView)) << transcripts();
    EXPECT_TRUE(NothingServed(net, stranger, host.address)) << transcripts();
    EXPECT_TRUE(NothingServed(net, stranger, sharer.address)) << transcripts();
    EXPECT_TRUE(NothingServed(net, 2, sharer.address)) << "the sharer served a member of its host";

    // The host broadcasts during the share: the other member shows both, each
    // under its source's uuid, and the broadcast outlives the share.
    const std::string broadcastView = jo.hostUuid + ":g";
    ASSERT_EQ(Answer(host, "broadcast"), "true") << transcripts();
    EXPECT_TRUE(kstest::WaitUntil([&] {
        const std::string views = Answer(other, "views");
        return views == "2 " + broadcastView + " " + shareView || views == "2 " + shareView + " " + broadcastView;
    }, std::chrono::seconds(60))) << transcripts();

    ASSERT_TRUE(host.peer->Ask("stop-group " + js.memberUuid));
    EXPECT_TRUE(AnswerBecomes(other, "views", "1 " + broadcastView)) << transcripts();
    EXPECT_TRUE(AnswerBecomes(host, "views", "0")) << transcripts();
    EXPECT_EQ(Answer(host, "status"), "0 2 0");
    ASSERT_EQ(Answer(host, "stopbroadcast"), "true") << transcripts();
    EXPECT_TRUE(AnswerBecomes(other, "views", "0")) << transcripts();
    EXPECT_EQ(Answer(host, "status"), "3 2 0");
    EXPECT_TRUE(NothingServed(net, stranger, host.address)) << transcripts();
    EXPECT_TRUE(NothingServed(net, stranger, sharer.address)) << transcripts();

    // Shared to this screen: the host shows it, the other member does not.
    ASSERT_TRUE(host.peer->Ask("invite-me " + js.memberUuid));
    ASSERT_TRUE(AnswerBecomes(host, "views", "1 " + js.memberUuid + ":g")) << transcripts();
    EXPECT_TRUE(ShowsBarsOf(sharer, host)) << transcripts();
    EXPECT_EQ(Answer(other, "views"), "0");
    EXPECT_TRUE(NothingServed(net, 2, sharer.address)) << "a share to the host reached another member";
    EXPECT_TRUE(NothingServed(net, stranger, sharer.address)) << transcripts();
    ASSERT_TRUE(host.peer->Ask("stop-me " + js.memberUuid));
    EXPECT_TRUE(AnswerBecomes(host, "views", "0")) << transcripts();

    // Shared to the group again, then the sharer leaves: every view of it ends.
    ASSERT_TRUE(host.peer->Ask("invite-group " + js.memberUuid));
    ASSERT_TRUE(AnswerBecomes(other, "views", "1 " + shareView)) << transcripts();
    ASSERT_EQ(Answer(sharer, "leave"), "true");
    EXPECT_TRUE(AnswerBecomes(other, "views", "0")) << transcripts();
    EXPECT_TRUE(AnswerBecomes(host, "views", "0")) << transcripts();
    EXPECT_TRUE(AnswerBecomes(host, "status", "3 1 0")) << transcripts();
    EXPECT_TRUE(NothingServed(net, stranger, host.address)) << transcripts();
}

}  // namespace
