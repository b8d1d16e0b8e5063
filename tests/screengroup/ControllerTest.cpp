// The screen group controller against the real command server, dispatcher
// and group video server of this process, each test in a network namespace
// of its own. Members and other command clients are plain sockets that speak
// the real envelope; a member's group video server is a listener on the
// member's own address; the desktop stream is a test source.
#include <sys/socket.h>
#include <unistd.h>

#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/dispatch/MessageDispatcher.h"
#include "command/messages/DesktopMessages.h"
#include "command/messages/ScreenGroupMessages.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/AppState.h"
#include "common/ConfigSys.h"
#include "screengroup/Groupcast.h"
#include "screengroup/ScreenGroupController.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/screengroup/ControllerRig.h"
#include "tests/screengroup/GroupViewer.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"

namespace {

using sgctest::BoundListener;
using sgctest::CallbackRecorder;
using sgctest::Peer;
using kstest::WaitUntil;

template <class T>
std::shared_ptr<T> As(const sgctest::Message& m)
{
    return std::dynamic_pointer_cast<T>(m);
}

// A host receiver: the controller over a test desktop stream, its page and
// call-back recorded, members accepted.
struct Host {
    explicit Host(bool accept = true)
    {
        sgctest::CommandPort();
        auto owned = std::make_unique<avtest::TestDesktopSource>();
        source = owned.get();
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(owned));
        controller = std::make_unique<ScreenGroupController>(dispatcher.get());
        controller->RegisterCallback(events.Callback());
        controller->RegisterServerObserver(&events);
        controller->RegisterObserver(&events);
        if (accept)
            controller->StartScreenGroupServer();
    }
    ~Host()
    {
        controller.reset();
        dispatcher.reset();
    }
    // The peers join as members, in this order.
    bool Join(std::vector<Peer*> peers)
    {
        const int before = controller->GetConnectingNums();
        for (Peer* peer : peers)
            if (!peer->Join())
                return false;
        return WaitUntil([&] { return controller->GetConnectingNums() == before + static_cast<int>(peers.size()); });
    }
    // The member joins, the broadcast starts and the member's viewer
    // connects to the port its 4/107 announces; true once the host has the
    // connection.
    bool JoinAndWatch(Peer& member, sgtest::GroupViewer& viewer)
    {
        if (!Join({&member}))
            return false;
        controller->StartBroadCast();
        auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(member.Expect(4, 107));
        return notify && viewer.Connect(static_cast<unsigned short>(notify->videoPort)) &&
               WaitUntil([] { return kstest::LogContains("ScreenGroupTcpConnect,"); });
    }
    // The member answers its 4/1 with `result` and a video server at
    // `videoIp`:`port`.
    bool Answer(Peer& member, int result, const std::string& videoIp, unsigned short port)
    {
        auto request = As<SDK_Desktop::RDRequestMessage>(member.Expect(4, 1));
        if (!request)
            return false;
        EXPECT_EQ(request->screenWidth, 1920);
        EXPECT_EQ(request->screenHeight, 1080);
        member.Send(ProtocolManager::DesktopPrepareResponse(static_cast<int>(request->sequence), result, "", 1280,
                                                            720, port, videoIp));
        return true;
    }
    // Invites the member to share to this screen and answers for it with its
    // video server at `namedIp`; the host's video connection as accepted
    // there once kind 0 came, -1 otherwise.
    int ShareToMe(Peer& member, BoundListener& server, const std::string& namedIp)
    {
        controller->InviteClientShareToMe(member.uuid());
        if (!Answer(member, 1, namedIp, server.port()))
            return -1;
        const int video = server.AcceptWithin(20000);
        if (video < 0 || !events.WaitFor("kind0:" + member.uuid() + ":1")) {
            if (video >= 0)
                ::close(video);
            return -1;
        }
        return video;
    }
    // Invites `sharer` to share to the group and answers for it with its
    // video server; the host's video connection as accepted there once every
    // one of `others` was told of the share and kind 0 came, -1 otherwise.
    int ShareToGroup(Peer& sharer, BoundListener& server, const std::vector<Peer*>& others)
    {
        controller->InviteClientShareToGroup(sharer.uuid());
        if (!Answer(sharer, 1, sharer.source(), server.port()))
            return -1;
        const int video = server.AcceptWithin(20000);
        bool told = video >= 0;
        for (Peer* other : others)
            told = told && other->Expect(4, 107) != nullptr;
        if (!told || !events.WaitFor("kind0:" + sharer.uuid() + ":1")) {
            if (video >= 0)
                ::close(video);
            return -1;
        }
        return video;
    }

    kstest::TempFolders folders;
    avtest::TestDesktopSource* source = nullptr;
    std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
    CallbackRecorder events;
    std::unique_ptr<ScreenGroupController> controller;
};

// This receiver as a member: its controller, the connect page and the main
// program's call-back recorded.
struct MemberReceiver {
    MemberReceiver()
    {
        controller.RegisterObserver(&page);
        controller.RegisterCallback(page.Callback());
    }
    kstest::TempFolders folders;
    CallbackRecorder page;
    ScreenGroupController controller;
};

// Whether the controller dealt with a message it was sent: its log line.
bool Logged(const std::string& text) { return WaitUntil([&] { return kstest::LogContains(text); }); }

// How many lines logged so far hold the text.
long LinesLogged(const std::string& text)
{
    const auto lines = kstest::CapturedLogLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(ScreenGroupControllerTest, StatusAndInvitationCountFollowTheOperations)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        ScreenGroupController& c = *host.controller;
        struct Step {
            const char* what;
            std::function<void()> run;
            ControllerStatus status;
            int invitations;
        };
        const Step steps[] = {
            {"new controller", [] {}, ControllerIdle, 0},
            {"broadcast without members", [&] { EXPECT_FALSE(c.StartBroadCast()); }, ControllerBroadcasting, 0},
            {"stop broadcast without members", [&] { EXPECT_FALSE(c.StopBroadCast()); }, ControllerIdle, 0},
            {"invite a to this screen twice", [&] { c.InviteClientShareToMe("a"); c.InviteClientShareToMe("a"); },
             ControllerInvitingShareToMe, 1},
            {"stop a share to the group in status 1", [&] { c.StopClientShareToGroup("a"); },
             ControllerInvitingShareToMe, 1},
            {"invite b to this screen", [&] { c.InviteClientShareToMe("b"); }, ControllerInvitingShareToMe, 2},
            {"stop a: b is left", [&] { c.StopClientShareToMe("a"); }, ControllerInvitingShareToMe, 1},
            {"stop b: none is left", [&] { c.StopClientShareToMe("b"); }, ControllerIdle, 0},
            {"invite c to the group", [&] { c.InviteClientShareToGroup("c"); }, ControllerInvitingShareToGroup, 0},
            // The status tells what runs: while a broadcast runs it is one,
            // whatever invitation comes or ends meanwhile.
            {"broadcast while inviting", [&] { c.StartBroadCast(); }, ControllerBroadcasting, 0},
            {"stop c to the group while broadcasting", [&] { c.StopClientShareToGroup("c"); },
             ControllerBroadcasting, 0},
            {"invite a to this screen while broadcasting", [&] { c.InviteClientShareToMe("a"); },
             ControllerBroadcasting, 1},
            {"stop a while broadcasting", [&] { c.StopClientShareToMe("a"); }, ControllerBroadcasting, 0},
            {"stop the broadcast", [&] { c.StopBroadCast(); }, ControllerIdle, 0},
            {"invite c to the group again", [&] { c.InviteClientShareToGroup("c"); }, ControllerInvitingShareToGroup,
             0},
            {"stop c to the group", [&] { c.StopClientShareToGroup("c"); }, ControllerIdle, 0},
        };
        for (const Step& step : steps) {
            step.run();
            EXPECT_EQ(c.GetControllerStatu(), step.status) << step.what;
            EXPECT_EQ(c.GetInvitingShareToMeNums(), step.invitations) << step.what;
            EXPECT_EQ(c.GetConnectingNums(), 0) << step.what;
        }
        // Nothing was shown, so nothing ended: the stops of shares that never
        // started report no stream of this screen.
        EXPECT_EQ(host.events.Count("kind2:a"), 0u);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, MembersAreRecordedOnceAndRemovedWhenTheyLeave)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host(false);
        Peer early("early-member");
        KS_NETNS_REQUIRE(early.Join());
        KS_NETNS_REQUIRE(Logged("screen group connect request from 127.0.0.1 before the group started, ignored"));
        EXPECT_EQ(host.controller->GetConnectingNums(), 0) << "accepted before the host role started";

        host.controller->StartScreenGroupServer();
        Peer sender("a-sender");
        KS_NETNS_REQUIRE(sender.Join(1, "phone"));
        Peer member("member-a");
        KS_NETNS_REQUIRE(host.Join({&member}));
        KS_NETNS_REQUIRE(host.events.WaitFor("added:member-a:member"));
        // A connect request of another device type made no member.
        EXPECT_EQ(host.events.Count("added:a-sender:phone"), 0u);

        member.Send(ProtocolManager::SessionConnectRequest(2, "member", 13, "", 0, "66", {}, "member-a", ""));
        KS_NETNS_REQUIRE(host.events.WaitFor("added:member-a:member", 2));
        EXPECT_EQ(host.controller->GetConnectingNums(), 1);

        // Family 19 reaches the controller and is only logged.
        member.Send(ProtocolManager::ScreenGroupServerStartRemoteControl(3, "49400"));
        KS_NETNS_REQUIRE(WaitUntil([] { return kstest::LogContains("icmdtype:19"); }));

        sender.Close();
        member.Close();
        KS_NETNS_REQUIRE(host.events.WaitFor("removed:member-a"));
        KS_NETNS_REQUIRE(host.events.WaitFor("kind2:member-a"));
        EXPECT_EQ(host.controller->GetConnectingNums(), 0);
        EXPECT_EQ(host.events.Count("removed:a-sender"), 0u);
        return 0;
    });
}

// One command connection announces five member uuids in a row and closes:
// each uuid it gave up took its member along, whichever of its connect
// request and its report came first, so nothing of it stays: no member, no
// row, and its address is refused on the group video port while a member
// that stays is served there.
TEST(ScreenGroupControllerTest, AConnectionUnderChangingUuidsLeavesNoMemberBehind)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer keeper("keeper", "127.0.0.1");
        KS_NETNS_REQUIRE(host.Join({&keeper}));

        const std::vector<std::string> uuids = {"ghost-0", "ghost-1", "ghost-2", "ghost-3", "ghost-4"};
        Peer ghost(uuids[0], "127.0.0.3");
        KS_NETNS_REQUIRE(ghost.Join(13, "ghost"));
        for (size_t i = 1; i < uuids.size(); ++i)
            ghost.Send(ProtocolManager::SessionConnectRequest(static_cast<int>(i) + 1, "ghost", 13, "", 0, "66", {},
                                                              uuids[i], ""));
        ghost.Close();
        // Every request was dealt with: made a member, or found its uuid given up.
        KS_NETNS_REQUIRE(WaitUntil([&] {
            for (const std::string& uuid : uuids)
                if (!kstest::LogContains("create ScreenGroupDeskTopSync:127.0.0.3," + uuid + ",") &&
                    !kstest::LogContains("connect request of " + uuid + " from 127.0.0.3 came after"))
                    return false;
            return true;
        }, std::chrono::seconds(60)));
        // Closed connections are removed in the order they closed: once a
        // later one is gone, so is every member of the ghost connection.
        Peer fence("fence", "127.0.0.4");
        KS_NETNS_REQUIRE(host.Join({&fence}));
        fence.Close();
        KS_NETNS_REQUIRE(host.events.WaitFor("removed:fence"));

        EXPECT_EQ(host.controller->GetConnectingNums(), 1) << "only the keeper is a member";
        for (const std::string& uuid : uuids)
            EXPECT_EQ(host.events.Count("added:" + uuid + ":ghost"), host.events.Count("removed:" + uuid)) << uuid;

        EXPECT_TRUE(host.controller->StartBroadCast());
        auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(keeper.Expect(4, 107));
        KS_NETNS_REQUIRE(notify);
        const auto port = static_cast<unsigned short>(notify->videoPort);
        sgtest::GroupViewer stale;
        KS_NETNS_REQUIRE(stale.Connect(port, "127.0.0.1", "127.0.0.3"));
        // The ghost's address is no longer allowed.
        KS_NETNS_REQUIRE(WaitUntil([&] { return stale.Ended(); }));
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(viewer.Connect(port, "127.0.0.1", "127.0.0.1"));
        KS_NETNS_REQUIRE(Logged("ScreenGroupTcpConnect,"));
        EXPECT_FALSE(viewer.Ended());
        return 0;
    });
}

TEST(ScreenGroupControllerTest, BroadcastStartAndStopReachEveryMember)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer a("member-a", "127.0.0.1"), b("member-b", "127.0.0.2");
        KS_NETNS_REQUIRE(host.Join({&a, &b}));
        std::string hostUuid = ConfigSys::GetUUID();
        std::string viewerIp = b.source();

        EXPECT_TRUE(host.controller->StartBroadCast());
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerBroadcasting);
        unsigned short announced[2] = {0, 0};
        Peer* members[2] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(members[i]->Expect(4, 107));
            KS_NETNS_REQUIRE(notify);
            EXPECT_EQ(notify->deviceIdentifier, hostUuid);
            EXPECT_EQ(notify->deviceName, AppState::GetInstance()->GetClientName());
            announced[i] = static_cast<unsigned short>(notify->videoPort);
        }
        EXPECT_EQ(announced[0], announced[1]);
        EXPECT_GE(announced[0], kGroupVideoFirstPort);
        EXPECT_LT(announced[0], kGroupVideoFirstPort + kGroupVideoPortCount);

        // The announced port serves the members' viewers, and only theirs.
        sgtest::GroupViewer outsider;
        KS_NETNS_REQUIRE(outsider.Connect(announced[0], "127.0.0.1", "127.0.0.9"));
        KS_NETNS_REQUIRE(WaitUntil([&] { return outsider.Ended(); }));
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(viewer.Connect(announced[0], "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(Logged("ScreenGroupTcpConnect,"));
        b.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(5, viewerIp, 1, hostUuid));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->running(); }));

        EXPECT_TRUE(host.controller->StopBroadCast());
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerIdle);
        for (Peer* member : members) {
            auto quit = As<SDK_Message::CloseResponseMessage>(member->Expect(4, 103));
            KS_NETNS_REQUIRE(quit);
            EXPECT_EQ(quit->type, 1);
            auto close = As<SDK_ScreenGroup::SGCloseShareRequestMessage>(member->Expect(19, 2));
            KS_NETNS_REQUIRE(close);
            EXPECT_EQ(close->sessionId, hostUuid);
            const auto seen = member->Seen();
            const auto at = [&](const std::string& kind) { return std::find(seen.begin(), seen.end(), kind); };
            EXPECT_LT(at("4/103"), at("19/2")) << "quit before close";
        }

        // Leaving the group: every member is told and reported gone.
        host.controller->StopScreenGroupServer();
        EXPECT_EQ(host.controller->GetConnectingNums(), 0);
        for (Peer* member : members) {
            KS_NETNS_REQUIRE(member->Expect(1, 102));
            EXPECT_EQ(host.events.Count("removed:" + member->uuid()), 1u);
            EXPECT_EQ(host.events.Count("kind2:" + member->uuid()), 1u);
        }
        return 0;
    });
}

// A member's command connection goes (a reset, a link given up) and the
// member joins again at once on a new one while this screen is broadcast,
// before the host's removal of the closed connection's member has run (it
// waits behind another member's): the host still holds the earlier record.
// The member comes back from the same address, or from a new one (an access
// point restarted, Wi-Fi changed for a cable). Either way it is told of the
// broadcast on its new connection, stays a member (no page row removed, no
// end reported; the late removal leaves it alone), is served where it is now
// (its viewer there served, one from an address it left refused, a share
// fetched from it there), and goes with its new connection.
TEST(ScreenGroupControllerTest, AMemberThatRejoinsAtOnceIsToldOfTheBroadcastAndStays)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer other("member-b", "127.0.0.3");
        KS_NETNS_REQUIRE(host.Join({&other}));
        EXPECT_TRUE(host.controller->StartBroadCast());
        KS_NETNS_REQUIRE(other.Expect(4, 107));
        struct Case {
            const char* name;
            std::string uuid;
            std::string from;  // the new connection's address
        };
        const Case cases[] = {
            {"from the same address", "member-a", "127.0.0.2"},
            {"from a new address", "member-c", "127.0.0.5"},
        };
        int round = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string& uuid = c.uuid;
            const std::string oldAddress = "127.0.0.2";
            Peer passing("passing-member-" + std::to_string(round++), "127.0.0.4");
            auto old = std::make_unique<Peer>(uuid, oldAddress);
            KS_NETNS_REQUIRE(host.Join({&passing, old.get()}));
            KS_NETNS_REQUIRE(old->Expect(4, 107));
            // Another member's removal holds the disconnect worker in its
            // kind 2; the old connection's removal waits behind it.
            host.events.HoldStreamEnded();
            passing.Close();
            KS_NETNS_REQUIRE(WaitUntil([&] { return host.events.Blocked(); }));
            old->Close();
            KS_NETNS_REQUIRE(Logged("CmdClientDisconnect:" + uuid));
            Peer again(uuid, c.from);
            KS_NETNS_REQUIRE(again.Join());
            auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(again.Expect(4, 107));
            host.events.Release();
            KS_NETNS_REQUIRE(host.events.WaitFor("removed:" + passing.uuid()));
            KS_NETNS_REQUIRE(Logged("member " + uuid + " left and is back on a new connection; kept"));
            // The member that came back was told of the broadcast.
            KS_NETNS_REQUIRE(notify);
            EXPECT_EQ(notify->deviceIdentifier, ConfigSys::GetUUID());
            EXPECT_EQ(host.events.Count("removed:" + uuid), 0u);
            EXPECT_EQ(host.events.Count("kind2:" + uuid), 0u);
            EXPECT_EQ(host.controller->GetConnectingNums(), 2);
            const auto port = static_cast<unsigned short>(notify->videoPort);
            sgtest::GroupViewer viewer;
            KS_NETNS_REQUIRE(viewer.Connect(port, "127.0.0.1", c.from.c_str()));
            KS_NETNS_REQUIRE(WaitUntil([&] { return kstest::LogContains("ScreenGroupTcpConnect," + c.from + ":"); }));
            EXPECT_FALSE(viewer.Ended());
            if (c.from != oldAddress) {
                sgtest::GroupViewer left;
                KS_NETNS_REQUIRE(left.Connect(port, "127.0.0.1", oldAddress.c_str()));
                EXPECT_TRUE(WaitUntil([&] { return left.Ended(); })) << "the address it left is still served";
            }
            BoundListener shareServer(c.from);
            KS_NETNS_REQUIRE(shareServer.ok());
            const int video = host.ShareToMe(again, shareServer, c.from);
            EXPECT_GE(video, 0) << "its share was not fetched where it is now";
            host.controller->StopClientShareToMe(uuid);
            if (video >= 0)
                ::close(video);
            // It goes with its new connection.
            again.Close();
            KS_NETNS_REQUIRE(host.events.WaitFor("removed:" + uuid));
            EXPECT_EQ(host.controller->GetConnectingNums(), 1);
        }
        return 0;
    });
}

// Members behind one address (a NAT, two receivers of one machine) each
// watch the broadcast from there: every one of them is served, however the
// group video server bounds the viewers of an address.
TEST(ScreenGroupControllerTest, MembersBehindOneAddressAreEachServedTheBroadcast)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        const std::string shared = "127.0.0.2";
        Peer a("nat-member-a", shared), b("nat-member-b", shared), c("nat-member-c", shared);
        KS_NETNS_REQUIRE(host.Join({&a, &b, &c}));
        EXPECT_TRUE(host.controller->StartBroadCast());
        std::vector<std::unique_ptr<sgtest::GroupViewer>> viewers;
        for (Peer* member : {&a, &b, &c}) {
            auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(member->Expect(4, 107));
            KS_NETNS_REQUIRE(notify);
            viewers.push_back(std::make_unique<sgtest::GroupViewer>());
            KS_NETNS_REQUIRE(viewers.back()->Connect(static_cast<unsigned short>(notify->videoPort), "127.0.0.1",
                                                     shared.c_str()));
        }
        std::string viewerIp = shared, hostUuid = ConfigSys::GetUUID();
        a.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(5, viewerIp, 1, hostUuid));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->running(); }));
        // Each viewer gets pictures.
        const auto allFed = [&](size_t past) {
            return WaitUntil([&] {
                host.source->Emit();
                for (const auto& viewer : viewers)
                    if (viewer->Ended() || viewer->Count() <= past)
                        return false;
                return true;
            });
        };
        EXPECT_TRUE(allFed(0)) << "a member behind the shared address was not served";
        for (const auto& viewer : viewers)
            EXPECT_FALSE(viewer->Ended());
        return 0;
    });
}

TEST(ScreenGroupControllerTest, TheStreamAnswersOnlyMembers)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer member("member-a");
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(host.JoinAndWatch(member, viewer));

        std::string ip = "127.0.0.1", id = "x";
        // A sender of the receiver (not a member) asks for the stream.
        Peer stranger("stranger", "127.0.0.5");
        KS_NETNS_REQUIRE(stranger.Join(1, "laptop"));
        stranger.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(7, ip, 1, id));
        KS_NETNS_REQUIRE(Logged("request 7 from 127.0.0.5, which is no member, ignored"));
        EXPECT_FALSE(host.source->running());

        member.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(8, ip, 1, id));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->running(); }));

        // Quits: from a stranger, from a member whose uuid is the dispatcher's
        // every-consumer key, and from a member that is no viewer: the viewer
        // stays served.
        stranger.Send(ProtocolManager::DesktopQuitRequest(9));
        KS_NETNS_REQUIRE(Logged("request 3 from 127.0.0.5, which is no member, ignored"));
        const int keyRequests = host.source->keyRequests();
        stranger.Send(ProtocolManager::DesktopKeyFrameRequest(10));
        KS_NETNS_REQUIRE(Logged("request 4 from 127.0.0.5, which is no member, ignored"));
        EXPECT_EQ(host.source->keyRequests(), keyRequests);
        Peer stop("stop", "127.0.0.7");
        KS_NETNS_REQUIRE(host.Join({&stop}));
        stop.Send(ProtocolManager::DesktopQuitRequest(11));
        KS_NETNS_REQUIRE(Logged("screen group screen quit"));
        member.Send(ProtocolManager::DesktopQuitRequest(12));
        KS_NETNS_REQUIRE(WaitUntil([] { return LinesLogged("screen group screen quit") >= 2; }));
        EXPECT_TRUE(host.source->running());

        // A member's key-frame request reaches the stream (at the first frame
        // after the key frames asked for just before).
        member.Send(ProtocolManager::DesktopKeyFrameRequest(13));
        KS_NETNS_REQUIRE(WaitUntil([&] {
            host.source->Emit();
            return host.source->keyRequests() > keyRequests;
        }));
        return 0;
    });
}

// A quit (4/3) names only its sender: a member that joins under a uuid of
// its choosing, such as the key another member's viewer is registered under
// with the dispatcher, ends nobody else's view, and the source runs on while
// a viewer is served.
TEST(ScreenGroupControllerTest, AQuitEndsNoOtherMembersView)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer member("member-a");
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(host.JoinAndWatch(member, viewer));
        std::string ip = "127.0.0.1", id = "x";
        member.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(5, ip, 1, id));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->running(); }));

        // The viewer's key as the server registered it with the dispatcher.
        std::string key;
        for (const auto& line : kstest::CapturedLogLines()) {
            const auto at = line.find("ScreenGroupTcpConnect,");
            if (at != std::string::npos)
                key = line.substr(at + std::string("ScreenGroupTcpConnect,").size());
        }
        KS_NETNS_REQUIRE(!key.empty());
        const auto fed = [&] {
            const size_t before = viewer.Count();
            return WaitUntil([&] {
                host.source->Emit();
                return viewer.Count() > before;
            });
        };
        KS_NETNS_REQUIRE(fed());

        const auto quits = [] { return LinesLogged("screen group screen quit"); };
        int sequence = 20;
        for (const std::string& uuid : {key, std::string("stop"), member.uuid() + "-other"}) {
            Peer joiner(uuid, "127.0.0.9");
            KS_NETNS_REQUIRE(host.Join({&joiner}));
            const auto before = quits();
            joiner.Send(ProtocolManager::DesktopQuitRequest(sequence++));
            KS_NETNS_REQUIRE(WaitUntil([&] { return quits() > before; }));
            EXPECT_TRUE(fed()) << "a quit under the uuid \"" << uuid << "\" ended the member's view";
            EXPECT_TRUE(host.source->running());
            EXPECT_FALSE(viewer.Ended());
            // The joiner leaves before the next one comes.
            joiner.Close();
            KS_NETNS_REQUIRE(WaitUntil([&] { return host.controller->GetConnectingNums() == 1; }));
        }
        return 0;
    });
}

// A member that floods the host with key-frame requests (4/4) while the
// desktop streams costs the room at most the key frames its viewers may
// cause (one every kViewerKeyFrameGap), not one per frame nor one per
// interval of the dispatcher's own limit.
TEST(ScreenGroupControllerTest, KeyFrameRequestFloodsAreLimited)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        using Clock = std::chrono::steady_clock;
        Host host;
        Peer member("member-a");
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(host.JoinAndWatch(member, viewer));
        std::string ip = "127.0.0.1", id = "x";
        member.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(5, ip, 1, id));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->running(); }));

        std::atomic<int> keys{0};
        host.dispatcher->RejesterDataCallback("key-count", [&](char* data, unsigned int len, unsigned int) {
            if (avtest::HasNal(avtest::NalTypes(reinterpret_cast<unsigned char*>(data), len), 5))
                keys.fetch_add(1);
        });
        // The new consumer's own key frame comes first.
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->Emit() && keys.load() > 0; }));

        std::atomic<bool> flooding{true};
        std::atomic<int> sent{0};
        std::thread flood([&] {
            while (flooding.load()) {
                member.Send(ProtocolManager::DesktopKeyFrameRequest(100 + sent.fetch_add(1)));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The flood is under way once the host has dealt with some of it.
        const bool arrived = WaitUntil([] { return LinesLogged("REMOTE_SCREEN_KEYFRAME_REQUEST") >= 20; });
        keys.store(0);
        const auto start = Clock::now();
        bool emitted = arrived;
        // Some gaps long, at about the stream's own frame rate.
        while (emitted && Clock::now() - start < 3 * kViewerKeyFrameGap) {
            emitted = host.source->Emit();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        const auto elapsed = Clock::now() - start;
        const int produced = keys.load();
        flooding.store(false);
        flood.join();
        host.dispatcher->UnRejsterDataCallback("key-count");
        KS_NETNS_REQUIRE(arrived && emitted);
        // One more for a request made before the span, shown in its first frame.
        EXPECT_LE(produced, elapsed / kViewerKeyFrameGap + 2)
            << sent.load() << " requests over " << std::chrono::duration<double>(elapsed).count() << " s";
        return 0;
    });
}

// A member's viewer and stream start (4/7) get nothing before the person
// starts the broadcast; during it the member's viewer is served, and its
// end closes the viewer. The server's port is the first of the list (the
// namespace is the test's own), which a member knows before it is told.
TEST(ScreenGroupControllerTest, MembersGetTheDesktopOnlyDuringTheBroadcast)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer member("member-a");
        KS_NETNS_REQUIRE(host.Join({&member}));
        std::string ip = member.source(), hostUuid = ConfigSys::GetUUID();

        sgtest::GroupViewer early;
        KS_NETNS_REQUIRE(early.Connect(kGroupVideoFirstPort, "127.0.0.1", ip.c_str()));
        member.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(5, ip, 1, hostUuid));
        KS_NETNS_REQUIRE(Logged("desktop stream asked for by member 127.0.0.1 while no broadcast runs; refused"));
        KS_NETNS_REQUIRE(WaitUntil([&] { return early.Ended(); }));
        EXPECT_FALSE(host.source->running());

        KS_NETNS_REQUIRE(host.controller->StartBroadCast());
        auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(member.Expect(4, 107));
        KS_NETNS_REQUIRE(notify);
        EXPECT_EQ(notify->videoPort, kGroupVideoFirstPort);
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(viewer.Connect(kGroupVideoFirstPort, "127.0.0.1", ip.c_str()));
        KS_NETNS_REQUIRE(Logged("ScreenGroupTcpConnect,"));
        member.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(6, ip, 1, hostUuid));
        KS_NETNS_REQUIRE(WaitUntil([&] {
            host.source->Emit();
            return viewer.Count() > 0;
        }));
        EXPECT_EQ(early.Count(), 0u);

        host.controller->StopBroadCast();
        KS_NETNS_REQUIRE(WaitUntil([&] { return viewer.Ended() && !host.source->running(); }));
        return 0;
    });
}

// A member's start and its video connection come over two connections: the
// host can handle the start while its video server has not yet taken the
// viewer. The stream then starts with the viewer, beginning at a key frame,
// rather than waiting for a start that never comes again.
TEST(ScreenGroupControllerTest, AStartHandledBeforeTheViewerWasTakenStartsTheStreamWithIt)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer member("member-a");
        KS_NETNS_REQUIRE(host.Join({&member}));
        std::string ip = member.source(), hostUuid = ConfigSys::GetUUID();
        KS_NETNS_REQUIRE(host.controller->StartBroadCast());
        KS_NETNS_REQUIRE(member.Expect(4, 107));

        member.Send(ProtocolManager::ScreenGroupStartDeskTopSyncMsg(5, ip, 1, hostUuid));
        KS_NETNS_REQUIRE(Logged("REMOTE_SCREENGROUP_START_MSG"));
        EXPECT_FALSE(host.source->running()) << "started with nobody to stream to";
        sgtest::GroupViewer viewer;
        KS_NETNS_REQUIRE(viewer.Connect(kGroupVideoFirstPort, "127.0.0.1", ip.c_str()));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.source->running(); }));
        std::vector<int> types;
        KS_NETNS_REQUIRE(host.source->Emit(&types));
        EXPECT_TRUE(avtest::HasNal(types, 5)) << "the viewer's first picture is no key frame";
        KS_NETNS_REQUIRE(WaitUntil([&] { return viewer.Count() > 0; }));

        host.controller->StopBroadCast();
        KS_NETNS_REQUIRE(WaitUntil([&] { return viewer.Ended() && !host.source->running(); }));
        return 0;
    });
}

// An invitation to share to this screen from the page's button to the close
// button; the member names another host as its video address.
TEST(ScreenGroupControllerTest, ShareToThisScreenRunsFromInvitationToClose)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        Host host;
        Peer member("member-a", "127.0.0.2");
        KS_NETNS_REQUIRE(host.Join({&member}));
        BoundListener server("127.0.0.2");
        BoundListener decoy("127.0.0.1", server.port());
        KS_NETNS_REQUIRE(server.ok() && decoy.ok());

        host.controller->InviteClientShareToMe(member.uuid());
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerInvitingShareToMe);
        KS_NETNS_REQUIRE(host.Answer(member, 1, "127.0.0.1", server.port()));
        const int video = server.AcceptWithin(20000);
        KS_NETNS_REQUIRE(video >= 0);
        EXPECT_EQ(decoy.AcceptPending(), -1) << "connected to the address the member named";
        KS_NETNS_REQUIRE(host.events.WaitFor("kind0:member-a:1"));
        EXPECT_TRUE(kstest::LogContains("named 127.0.0.1 as its video address; using 127.0.0.2"));

        // The beats come before the main program made the view: the grant
        // waits for it.
        auto remote = As<SDK_ScreenGroup::SGStartRemoteRequestMessage>(member.Expect(19, 103));
        KS_NETNS_REQUIRE(remote);
        KS_NETNS_REQUIRE(sgctest::SendBeats("127.0.0.2", static_cast<unsigned short>(remote->port)));
        KS_NETNS_REQUIRE(Logged("remote control of member-a waits for its view"));

        QWidget window;
        host.controller->CreateView(member.uuid(), true, &window);
        auto* view = static_cast<Groupcast*>(host.controller->GetView(member.uuid()));
        KS_NETNS_REQUIRE(view);
        EXPECT_TRUE(view->IsRemoteControl());
        EXPECT_EQ(AppState::GetInstance()->GetScreenGroupShowingWindowCount(), 1);
        auto* close = view->findChild<QPushButton*>("closeButton");
        KS_NETNS_REQUIRE(close);
        EXPECT_FALSE(close->isHidden()) << "a view shared to this screen has its close button";

        auto start = As<SDK_Desktop::CastStartMessage>(member.Expect(4, 2));
        KS_NETNS_REQUIRE(start);
        auto sync = As<SDK_Desktop::ScreenGroupStartDeskTopSyncMessage>(member.Expect(4, 7));
        KS_NETNS_REQUIRE(sync);
        EXPECT_EQ(sync->clientIp, "127.0.0.2");
        EXPECT_EQ(sync->port, server.port());
        EXPECT_EQ(sync->deviceId, ConfigSys::GetUUID());
        EXPECT_EQ(start->clientIp, "127.0.0.2");
        EXPECT_EQ(start->port, server.port());
        std::vector<std::string> desktop;
        for (const auto& kind : member.Seen())
            if (kind.rfind("4/", 0) == 0)
                desktop.push_back(kind);
        EXPECT_EQ(desktop, (std::vector<std::string>{"4/1", "4/4", "4/7", "4/2"}));

        auto* full = view->findChild<QPushButton*>("fullScreenButton");
        KS_NETNS_REQUIRE(full);
        full->click();
        EXPECT_EQ(host.events.Count("kind1:member-a:1"), 1u);

        close->click();
        KS_NETNS_REQUIRE(member.Expect(19, 2));
        EXPECT_EQ(host.events.Count("kind2:member-a"), 1u);
        EXPECT_EQ(host.controller->GetView(member.uuid()), nullptr);
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerIdle);
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 0);
        EXPECT_EQ(AppState::GetInstance()->GetScreenGroupShowingWindowCount(), 0);
        EXPECT_TRUE(sgctest::ClosedByPeer(video)) << "the video connection ends with the share";
        ::close(video);
        return 0;
    });
}

// Two members share to this screen at once; the view made for the first is
// fed by the first one's connection, though the second connected last.
TEST(ScreenGroupControllerTest, EachViewIsFedByItsOwnMembersConnection)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        Host host;
        Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3");
        KS_NETNS_REQUIRE(host.Join({&a, &b}));
        BoundListener serverA("127.0.0.2"), serverB("127.0.0.3");
        const int videoA = host.ShareToMe(a, serverA, "127.0.0.2");
        KS_NETNS_REQUIRE(videoA >= 0);
        const int videoB = host.ShareToMe(b, serverB, "127.0.0.3");
        KS_NETNS_REQUIRE(videoB >= 0);
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 2);

        QWidget window;
        host.controller->CreateView(a.uuid(), true, &window);
        auto sync = As<SDK_Desktop::ScreenGroupStartDeskTopSyncMessage>(a.Expect(4, 7));
        KS_NETNS_REQUIRE(sync);
        EXPECT_EQ(sync->clientIp, "127.0.0.2");
        EXPECT_EQ(sync->port, serverA.port());

        // Ending one share leaves the other running.
        host.controller->StopClientShareToMe(a.uuid());
        KS_NETNS_REQUIRE(a.Expect(19, 2));
        EXPECT_TRUE(sgctest::ClosedByPeer(videoA));
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerInvitingShareToMe);
        EXPECT_EQ(host.events.Count("kind2:member-b"), 0u);
        host.controller->CreateView(b.uuid(), true, &window);
        sync = As<SDK_Desktop::ScreenGroupStartDeskTopSyncMessage>(b.Expect(4, 7));
        KS_NETNS_REQUIRE(sync);
        EXPECT_EQ(sync->clientIp, "127.0.0.3");
        EXPECT_EQ(sync->port, serverB.port());
        ::close(videoA);
        ::close(videoB);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, RefusalsEndTheInvitationAndReachTheHostPage)
{
    struct Case {
        const char* what;
        bool toMe;
        int result;
        const char* rejected;
    };
    const Case cases[] = {
        {"to this screen, refused -101", true, -101, "reject:member-a:1"},
        {"to this screen, refused -102", true, -102, "reject:member-a:1"},
        {"to the group, refused -100", false, -100, "reject:member-a:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KS_RUN_IN_NETNS(addr, {
            (void)addr;
            Host host;
            Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3");
            KS_NETNS_REQUIRE(host.Join({&a, &b}));
            if (c.toMe)
                host.controller->InviteClientShareToMe(a.uuid());
            else
                host.controller->InviteClientShareToGroup(a.uuid());
            // An error answer leaves the invitation pending; the refusal after
            // it still counts.
            KS_NETNS_REQUIRE(host.Answer(a, 0, "", 0));
            KS_NETNS_REQUIRE(Logged("recv wrong result type"));
            a.Send(ProtocolManager::DesktopPrepareResponse(2, c.result, "busy", 0, 0, 0, ""));
            KS_NETNS_REQUIRE(host.events.WaitFor(c.rejected));
            KS_NETNS_REQUIRE(WaitUntil([&] { return host.controller->GetControllerStatu() == ControllerIdle; }));
            EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 0);
            // The refusing member hears of the end of a share to the group;
            // the others were never told of it.
            if (!c.toMe)
                KS_NETNS_REQUIRE(a.Expect(19, 2));
            return 0;
        });
    }
}

TEST(ScreenGroupControllerTest, AnInvitedMemberThatLeavesEndsItsInvitation)
{
    for (const bool toMe : {true, false}) {
        SCOPED_TRACE(toMe ? "to this screen" : "to the group");
        KS_RUN_IN_NETNS(addr, {
            (void)addr;
            Host host;
            Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3");
            KS_NETNS_REQUIRE(host.Join({&a, &b}));
            if (toMe)
                host.controller->InviteClientShareToMe(a.uuid());
            else
                host.controller->InviteClientShareToGroup(a.uuid());
            KS_NETNS_REQUIRE(a.Expect(4, 1));
            a.Close();
            KS_NETNS_REQUIRE(host.events.WaitFor("removed:member-a"));
            KS_NETNS_REQUIRE(WaitUntil([&] { return host.controller->GetControllerStatu() == ControllerIdle; }));
            EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 0);
            EXPECT_EQ(host.controller->GetConnectingNums(), 1);
            return 0;
        });
    }
}

// A sharing member that leaves takes all of its share along: the remote
// control its beats granted before a view existed does not reach the view of
// its next share, and a shown view is forgotten and uncounted.
TEST(ScreenGroupControllerTest, ASharingMemberThatLeavesLeavesNothingOfItsShare)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        Host host;
        BoundListener server("127.0.0.2");
        KS_NETNS_REQUIRE(server.ok());
        {
            Peer member("member-a", "127.0.0.2");
            KS_NETNS_REQUIRE(host.Join({&member}));
            const int video = host.ShareToMe(member, server, "127.0.0.2");
            KS_NETNS_REQUIRE(video >= 0);
            auto remote = As<SDK_ScreenGroup::SGStartRemoteRequestMessage>(member.Expect(19, 103));
            KS_NETNS_REQUIRE(remote);
            KS_NETNS_REQUIRE(sgctest::SendBeats("127.0.0.2", static_cast<unsigned short>(remote->port)));
            KS_NETNS_REQUIRE(Logged("remote control of member-a waits for its view"));
            member.Close();
            KS_NETNS_REQUIRE(host.events.WaitFor("removed:member-a"));
            EXPECT_TRUE(sgctest::ClosedByPeer(video));
            ::close(video);
        }
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 0);
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerIdle);
        EXPECT_EQ(host.controller->GetView("member-a"), nullptr);

        Peer again("member-a", "127.0.0.2");
        KS_NETNS_REQUIRE(host.Join({&again}));
        const int video = host.ShareToMe(again, server, "127.0.0.2");
        KS_NETNS_REQUIRE(video >= 0);
        QWidget window;
        host.controller->CreateView(again.uuid(), true, &window);
        auto* view = static_cast<Groupcast*>(host.controller->GetView(again.uuid()));
        KS_NETNS_REQUIRE(view);
        EXPECT_FALSE(view->IsRemoteControl()) << "granted by the beats of the share that ended";
        EXPECT_EQ(AppState::GetInstance()->GetScreenGroupShowingWindowCount(), 1);

        again.Close();
        KS_NETNS_REQUIRE(host.events.WaitFor("removed:member-a", 2));
        KS_NETNS_REQUIRE(WaitUntil([] { return AppState::GetInstance()->GetScreenGroupShowingWindowCount() == 0; }));
        EXPECT_EQ(host.controller->GetView(again.uuid()), nullptr);
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 0);
        EXPECT_TRUE(sgctest::ClosedByPeer(video));
        ::close(video);
        return 0;
    });
}

// A share to the group reaches the other members through the host: the
// 4/107 names the host's relay with the sharer's identity, the relay serves
// the sharer's packets to the members and to nobody else, a viewer's need of
// a key frame reaches the sharer, and the relay goes with the share.
TEST(ScreenGroupControllerTest, AShareToTheGroupReachesTheOtherMembersThroughTheHost)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        Host host;
        Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3"), c("member-c", "127.0.0.4");
        KS_NETNS_REQUIRE(host.Join({&a}));
        KS_NETNS_REQUIRE(host.Join({&b, &c}));
        BoundListener server("127.0.0.2");
        KS_NETNS_REQUIRE(server.ok());

        host.controller->InviteClientShareToGroup(a.uuid());
        KS_NETNS_REQUIRE(host.Answer(a, 1, "10.9.8.7", server.port()));
        const int video = server.AcceptWithin(20000);
        KS_NETNS_REQUIRE(video >= 0);
        unsigned short relay = 0;
        for (Peer* other : {&b, &c}) {
            auto notify = As<SDK_Desktop::ScreenGroupNotifyStartMessage>(other->Expect(4, 107));
            KS_NETNS_REQUIRE(notify);
            EXPECT_EQ(notify->videoIp, "127.0.0.1") << "the host as the member's command connection reaches it";
            EXPECT_NE(notify->videoPort, 0);
            EXPECT_NE(notify->videoPort, server.port()) << "the sharer's own server serves its host alone";
            EXPECT_EQ(notify->deviceIdentifier, a.uuid());
            EXPECT_EQ(notify->deviceName, "member");
            relay = static_cast<unsigned short>(notify->videoPort);
        }
        KS_NETNS_REQUIRE(host.events.WaitFor("kind0:member-a:1"));

        // A member watches the relay; a stranger on the LAN is closed at once.
        sgtest::GroupViewer watcher, stranger;
        KS_NETNS_REQUIRE(watcher.Connect(relay, "127.0.0.1", "127.0.0.3"));
        KS_NETNS_REQUIRE(Logged("relay viewer 127.0.0.3"));
        KS_NETNS_REQUIRE(stranger.Connect(relay, "127.0.0.1", "127.0.0.9"));
        const std::string sps("\x00\x00\x00\x01\x67\x42\x00\x1f", 8), pps("\x00\x00\x00\x01\x68\xce", 6),
            idr("\x00\x00\x00\x01\x65\x88\x84\x21", 8), slice("\x00\x00\x00\x01\x41\x9a\x02", 7);
        const std::string sent = sgtest::Packet(sps, 40) + sgtest::Packet(pps, 40) + sgtest::Packet(idr, 40) +
                                 sgtest::Packet(slice, 73);
        KS_NETNS_REQUIRE(send(video, sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size()));
        KS_NETNS_REQUIRE(WaitUntil([&] { return watcher.Count() >= 4; }));
        std::vector<std::string> payloads;
        for (const auto& packet : watcher.Packets())
            payloads.push_back(packet.payload);
        EXPECT_EQ(payloads, (std::vector<std::string>{sps, pps, idr, slice}));
        EXPECT_TRUE(a.Expect(4, 4) != nullptr) << "the relay's new viewer starts from a key frame of the sharer";
        KS_NETNS_REQUIRE(WaitUntil([&] { return stranger.Ended(); }));
        EXPECT_EQ(stranger.Count(), 0u);

        // The relay serves the members as they come and go: one that joins
        // during the share is served, one that leaves is cut off.
        sgtest::GroupViewer leaving, joining;
        KS_NETNS_REQUIRE(leaving.Connect(relay, "127.0.0.1", "127.0.0.4"));
        KS_NETNS_REQUIRE(Logged("relay viewer 127.0.0.4"));
        c.Close();
        KS_NETNS_REQUIRE(host.events.WaitFor("removed:member-c"));
        EXPECT_TRUE(WaitUntil([&] { return leaving.Ended(); })) << "a member that left keeps the relay's stream";
        Peer d("member-d", "127.0.0.5");
        KS_NETNS_REQUIRE(host.Join({&d}));
        KS_NETNS_REQUIRE(joining.Connect(relay, "127.0.0.1", "127.0.0.5"));
        KS_NETNS_REQUIRE(Logged("relay viewer 127.0.0.5"));
        const std::string more = sgtest::Packet(slice, 106);
        KS_NETNS_REQUIRE(send(video, more.data(), more.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(more.size()));
        EXPECT_TRUE(WaitUntil([&] { return joining.Count() >= 1; })) << "a member that joined during the share";
        EXPECT_EQ(leaving.Count(), 0u);

        QWidget window;
        host.controller->CreateView(a.uuid(), true, &window);
        auto* view = static_cast<Groupcast*>(host.controller->GetView(a.uuid()));
        KS_NETNS_REQUIRE(view);
        auto* close = view->findChild<QPushButton*>("closeButton");
        KS_NETNS_REQUIRE(close);
        EXPECT_TRUE(close->isHidden()) << "a view shared to the group has no close button";
        EXPECT_EQ(AppState::GetInstance()->GetScreenGroupShowingWindowCount(), 0);

        host.controller->StopClientShareToGroup(a.uuid());
        for (Peer* member : {&a, &b})
            KS_NETNS_REQUIRE(member->Expect(19, 2));
        // The sharer got its close without an announcement of its own share.
        const auto seen = a.Seen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "4/107"), 0);
        EXPECT_EQ(host.events.Count("kind2:member-a"), 1u);
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerIdle);
        EXPECT_EQ(host.controller->GetView(a.uuid()), nullptr);
        EXPECT_TRUE(sgctest::ClosedByPeer(video));
        // The relay went with the share: its members' views end, and nobody
        // gets anything there afterwards.
        EXPECT_TRUE(WaitUntil([&] { return watcher.Ended(); }));
        sgtest::GroupViewer after;
        EXPECT_TRUE(!after.Connect(relay, "127.0.0.1", "127.0.0.3") || WaitUntil([&] { return after.Ended(); }));
        EXPECT_EQ(after.Count(), 0u);
        ::close(video);
        return 0;
    });
}

// However a share to the group ends (the page, the view's close button, the
// sharer's leaving), every member that was told of it hears of its end, and
// the host's own view of it ends once.
TEST(ScreenGroupControllerTest, AShareToTheGroupEndsForEveryMemberThatWasToldOfIt)
{
    enum class End { Page, CloseButton, SharerLeaves, StreamClosed, StreamReset, StreamSilent };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {
        {"the page stops it", End::Page},
        {"the view's close button", End::CloseButton},
        {"the sharer leaves", End::SharerLeaves},
        // The sharer's command connection stays in these.
        {"the sharer's server closes the stream", End::StreamClosed},
        {"the sharer's server resets the stream", End::StreamReset},
        // No picture any more while the link answers: given up once the
        // stream's own wait for a picture is over.
        {"the stream brings no picture any more", End::StreamSilent},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KS_RUN_IN_NETNS(addr, {
            (void)addr;
            sgctest::EnsureApplication();
            Host host;
            Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3"), c("member-c", "127.0.0.4");
            KS_NETNS_REQUIRE(host.Join({&a, &b, &c}));
            BoundListener server("127.0.0.2");
            KS_NETNS_REQUIRE(server.ok());
            const int video = host.ShareToGroup(a, server, {&b, &c});
            KS_NETNS_REQUIRE(video >= 0);
            EXPECT_EQ(host.controller->GetControllerStatu(), ControllerInvitingShareToGroup);
            QWidget window;
            host.controller->CreateView(a.uuid(), true, &window);
            KS_NETNS_REQUIRE(host.controller->GetView(a.uuid()));

            switch (k.end) {
            case End::Page: host.controller->StopClientShareToGroup(a.uuid()); break;
            case End::CloseButton:
                static_cast<ScreenGroupUIObserver&>(*host.controller).CloseButtonClicked(a.uuid());
                break;
            case End::SharerLeaves: a.Close(); break;
            case End::StreamClosed: ::shutdown(video, SHUT_WR); break;
            case End::StreamReset: {
                const linger reset{1, 0};
                ::setsockopt(video, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                ::close(video);
                break;
            }
            case End::StreamSilent: {
                // One packet, then nothing while the connection stays.
                const std::string packet = sgtest::Packet(std::string("\x00\x00\x00\x01\x09\xf0", 6), 1);
                KS_NETNS_REQUIRE(::send(video, packet.data(), packet.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(packet.size()));
                break;
            }
            }
            // The end first: a stream that brings no picture is given up
            // only after its watch's wait, longer than a member waits for a
            // message.
            KS_NETNS_REQUIRE(WaitUntil([&] { return host.events.Count("kind2:member-a") > 0; },
                                       kGroupViewerWatch.noPictureAfter + std::chrono::seconds(20)));
            for (Peer* told : {&b, &c})
                EXPECT_TRUE(told->Expect(19, 2) != nullptr) << told->uuid() << " keeps a view of the ended share";
            if (k.end != End::SharerLeaves) {
                EXPECT_TRUE(a.Expect(19, 2) != nullptr) << "the sharer keeps sharing";
            }
            KS_NETNS_REQUIRE(WaitUntil([&] { return host.controller->GetControllerStatu() == ControllerIdle; }));
            EXPECT_EQ(host.controller->GetView(a.uuid()), nullptr);
            if (k.end != End::StreamReset) {
                EXPECT_TRUE(sgctest::ClosedByPeer(video));
                ::close(video);
            }
            // A member that leaves is reported gone on its own as well.
            if (k.end != End::SharerLeaves) {
                EXPECT_EQ(host.events.Count("kind2:member-a"), 1u);
            }
            if (k.end != End::SharerLeaves && k.end != End::Page && k.end != End::CloseButton) {
                EXPECT_EQ(host.controller->GetConnectingNums(), 3) << "the share ended by the member's leaving";
            }
            return 0;
        });
    }
}

// The end of a share's stream is handled on a worker of its own, one end at
// a time. An end that waits there while its share goes on over a newer
// connection (the member invited again) ends nothing of the newer one.
TEST(ScreenGroupControllerTest, AnEndReportedForAReplacedConnectionEndsNothing)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        Host host;
        Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3");
        KS_NETNS_REQUIRE(host.Join({&a, &b}));
        BoundListener serverA("127.0.0.2"), serverB("127.0.0.3");
        KS_NETNS_REQUIRE(serverA.ok() && serverB.ok());
        const int videoB = host.ShareToMe(b, serverB, "127.0.0.3");
        const int videoA = host.ShareToMe(a, serverA, "127.0.0.2");
        KS_NETNS_REQUIRE(videoA >= 0 && videoB >= 0);

        // b's end holds the worker in its kind 2, a's first stream ends
        // behind it, and a is invited again before the worker gets to it.
        host.events.HoldStreamEnded();
        ::shutdown(videoB, SHUT_WR);
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.events.Blocked(); }));
        ::shutdown(videoA, SHUT_WR);
        KS_NETNS_REQUIRE(Logged("group video stream from 127.0.0.2:" + std::to_string(serverA.port()) +
                                " ended: closed by the server"));
        host.controller->InviteClientShareToMe(a.uuid());
        KS_NETNS_REQUIRE(host.Answer(a, 1, "127.0.0.2", serverA.port()));
        const int again = serverA.AcceptWithin(20000);
        KS_NETNS_REQUIRE(again >= 0);
        KS_NETNS_REQUIRE(host.events.WaitFor("kind0:member-a:1", 2));
        host.events.Release();

        KS_NETNS_REQUIRE(host.events.WaitFor("kind2:member-b"));
        KS_NETNS_REQUIRE(Logged("an earlier stream of member-a ended (closed by the server)"));
        EXPECT_EQ(host.events.Count("kind2:member-a"), 0u) << "the end of a replaced connection ended the share";
        EXPECT_EQ(host.controller->GetControllerStatu(), ControllerInvitingShareToMe);
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 1);
        EXPECT_FALSE(kstest::LogContains("the share of member-a ends"));
        const auto seen = a.Seen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "19/2"), 0);
        ::close(videoA);
        ::close(videoB);
        ::close(again);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, ForgedAnswersChangeNothing)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer member("member-a");
        KS_NETNS_REQUIRE(host.Join({&member}));
        BoundListener server("127.0.0.1");
        KS_NETNS_REQUIRE(server.ok());

        // A member that was not invited.
        member.Send(ProtocolManager::DesktopPrepareResponse(1, 1, "", 0, 0, server.port(), "127.0.0.1"));
        KS_NETNS_REQUIRE(Logged("desktop prepare answer from 127.0.0.1 without an invitation, ignored"));
        // A sender that is no member, though its uuid was invited.
        Peer stranger("stranger", "127.0.0.5");
        KS_NETNS_REQUIRE(stranger.Join(1, "laptop"));
        host.controller->InviteClientShareToMe(stranger.uuid());
        KS_NETNS_REQUIRE(stranger.Expect(4, 1));
        stranger.Send(ProtocolManager::DesktopPrepareResponse(2, 1, "", 0, 0, server.port(), "127.0.0.1"));
        KS_NETNS_REQUIRE(Logged("desktop prepare answer from 127.0.0.5 without an invitation, ignored"));

        EXPECT_EQ(server.AcceptPending(), -1);
        EXPECT_EQ(host.events.Count("kind0:member-a:1") + host.events.Count("kind0:stranger:1"), 0u);
        // The stranger's invitation is still the page's to stop.
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 1);
        EXPECT_EQ(host.controller->GetConnectingNums(), 1);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, AFailedVideoConnectionReachesTheHostPage)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer member("member-a");
        KS_NETNS_REQUIRE(host.Join({&member}));
        unsigned short closedPort = 0;
        {
            BoundListener gone("127.0.0.1");
            closedPort = gone.port();
        }
        host.controller->InviteClientShareToMe(member.uuid());
        KS_NETNS_REQUIRE(host.Answer(member, 1, "127.0.0.1", closedPort));
        KS_NETNS_REQUIRE(host.events.WaitFor("reject:member-a:1"));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.controller->GetControllerStatu() == ControllerIdle; }));
        EXPECT_EQ(host.controller->GetInvitingShareToMeNums(), 0);
        EXPECT_EQ(host.events.Count("fail"), 0u) << "the connect page is the member role's";
        EXPECT_EQ(host.events.Count("kind0:member-a:1"), 0u);

        // The next invitation of the member runs as a fresh one.
        BoundListener server("127.0.0.1");
        const int video = host.ShareToMe(member, server, "127.0.0.1");
        KS_NETNS_REQUIRE(video >= 0);
        ::close(video);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, RemovingAMemberLeavesTheCommandNetworkThreadFree)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        Host host;
        Peer a("member-a", "127.0.0.2"), b("member-b", "127.0.0.3");
        KS_NETNS_REQUIRE(host.Join({&a, &b}));
        BoundListener server("127.0.0.2");
        const int video = host.ShareToMe(a, server, "127.0.0.2");
        KS_NETNS_REQUIRE(video >= 0);

        // The main program's call-back holds the removal up; meanwhile the
        // network thread still answers another member's Ping.
        host.events.HoldStreamEnded();
        a.Close();
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.events.Blocked(); }));
        b.Send(ProtocolManager::Ping());
        const bool answered = b.Expect(0, 0) != nullptr;
        host.events.Release();
        EXPECT_TRUE(answered);
        KS_NETNS_REQUIRE(host.events.WaitFor("removed:member-a"));
        KS_NETNS_REQUIRE(WaitUntil([&] { return host.controller->GetConnectingNums() == 1; }));
        EXPECT_TRUE(sgctest::ClosedByPeer(video));
        ::close(video);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, DestroyingTheHostEndsEachShownStreamOnce)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        auto host = std::make_unique<Host>();
        Peer member("member-a", "127.0.0.2");
        KS_NETNS_REQUIRE(host->Join({&member}));
        BoundListener server("127.0.0.2");
        const int video = host->ShareToMe(member, server, "127.0.0.2");
        KS_NETNS_REQUIRE(video >= 0);
        QWidget window;
        host->controller->CreateView(member.uuid(), true, &window);
        KS_NETNS_REQUIRE(host->controller->GetView(member.uuid()));

        // The remote-control starter is still waiting for beats that never come.
        host->controller.reset();
        EXPECT_EQ(host->events.Count("kind2:member-a"), 1u);
        EXPECT_EQ(host->events.payloadsFreed(), 2);
        EXPECT_EQ(AppState::GetInstance()->GetScreenGroupShowingWindowCount(), 0);
        EXPECT_TRUE(sgctest::ClosedByPeer(video));
        ::close(video);

        // Messages and disconnects after the controller is gone reach nothing:
        // the disconnect call-backs run in registration order, so the
        // controller's own has run when the test's runs.
        auto gone = std::make_shared<std::atomic<bool>>(false);
        MessageDispatcher::GetInstance()->RegisterDisconnectCallback([gone](std::string uuid) {
            if (uuid == "member-a")
                gone->store(true);
        });
        member.Send(ProtocolManager::DesktopKeyFrameRequest(3));
        member.Close();
        KS_NETNS_REQUIRE(WaitUntil([&] { return gone->load(); }));
        EXPECT_EQ(host->events.Count("removed:member-a"), 0u);
        return 0;
    });
}

TEST(ScreenGroupControllerTest, AMemberConnectsToItsHost)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        MemberReceiver member;
        CallbackRecorder& page = member.page;
        ScreenGroupController& controller = member.controller;
        EXPECT_FALSE(controller.ClientDisConnect()) << "no attempt yet";

        unsigned short closedPort = 0;
        {
            BoundListener gone("127.0.0.1");
            closedPort = gone.port();
        }
        std::string ip = "127.0.0.1", pin = "123456";
        EXPECT_TRUE(controller.StartConnectToMainScreen(ip, closedPort, pin));
        EXPECT_EQ(ConfigSys::GetScreenGroupSecondIP(), "127.0.0.1");
        EXPECT_EQ(ConfigSys::GetScreenGroupSecondPort(), std::to_string(closedPort));
        KS_NETNS_REQUIRE(page.WaitFor("fail"));
        EXPECT_TRUE(controller.ClientDisConnect()) << "the failed attempt's connector is shut down";

        BoundListener first("127.0.0.1"), second("127.0.0.1");
        EXPECT_TRUE(controller.StartConnectToMainScreen(ip, first.port(), pin));
        const int one = first.AcceptWithin(20000);
        KS_NETNS_REQUIRE(one >= 0);
        auto join = As<SDK_Session::ConnectRequestMessage>(sgctest::ExpectOn(one, "sgc-host-1", 1, 1));
        KS_NETNS_REQUIRE(join);
        EXPECT_EQ(join->deviceType, 13);
        EXPECT_EQ(join->pinCode, "123456");
        // The host's answer reaches the connect page through the member client.
        auto accept = ProtocolManager::SessionConnectResponse(static_cast<int>(join->sequence), 1, "", 0, "Room 4",
                                                              "1.0", "host-uuid", 4, 0, {}, "", false,
                                                              false, 0, 0, false, false);
        KS_NETNS_REQUIRE(send(one, accept->data, static_cast<size_t>(accept->length), MSG_NOSIGNAL) == accept->length);
        KS_NETNS_REQUIRE(page.WaitFor("success:Room 4"));

        // A second connection replaces the first member client.
        EXPECT_TRUE(controller.StartConnectToMainScreen(ip, second.port(), pin));
        const int two = second.AcceptWithin(20000);
        KS_NETNS_REQUIRE(two >= 0);
        KS_NETNS_REQUIRE(sgctest::ExpectOn(two, "sgc-host-2", 1, 1));
        EXPECT_TRUE(sgctest::ClosedByPeer(one));

        EXPECT_TRUE(controller.ClientDisConnect());
        EXPECT_TRUE(sgctest::ExpectOn(two, "sgc-host-2", 1, 2) != nullptr) << "the member says goodbye";
        EXPECT_TRUE(sgctest::ClosedByPeer(two));
        DifferentProtocol::DropKey("sgc-host-1");
        DifferentProtocol::DropKey("sgc-host-2");
        ::close(one);
        ::close(two);
        return 0;
    });
}

// The person leaves while the member hands its host over to a new
// connection (the connect page joined again): the member client before is
// being ended, the new connection is built. The leave holds: the new
// connection joins nothing and is closed, and no member client is left.
TEST(ScreenGroupControllerTest, ALeaveDuringTheHandOverEndsTheNewConnectionToo)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        MemberReceiver member;
        CallbackRecorder& page = member.page;
        ScreenGroupController& controller = member.controller;
        BoundListener first("127.0.0.1"), second("127.0.0.1");
        std::string ip = "127.0.0.1", pin = "123456";
        EXPECT_TRUE(controller.StartConnectToMainScreen(ip, first.port(), pin));
        const int one = first.AcceptWithin(20000);
        KS_NETNS_REQUIRE(one >= 0);
        KS_NETNS_REQUIRE(sgctest::ExpectOn(one, "sgc-handover-1", 1, 1));

        // The client before reports its host's stream ended as it is ended:
        // held there, the hand-over waits in the middle.
        page.HoldStreamEnded();
        EXPECT_TRUE(controller.StartConnectToMainScreen(ip, second.port(), pin));
        const int two = second.AcceptWithin(20000);
        KS_NETNS_REQUIRE(two >= 0);
        KS_NETNS_REQUIRE(WaitUntil([&] { return page.Blocked(); }));
        EXPECT_TRUE(controller.ClientDisConnect());
        page.Release();

        EXPECT_EQ(sgctest::ExpectOn(two, "sgc-handover-2", 1, 1), nullptr) << "the new connection joined";
        EXPECT_TRUE(sgctest::ClosedByPeer(two));
        EXPECT_TRUE(sgctest::ClosedByPeer(one));
        EXPECT_TRUE(WaitUntil([] { return kstest::LogContains("the member left while its new connection"); }));
        DifferentProtocol::DropKey("sgc-handover-1");
        DifferentProtocol::DropKey("sgc-handover-2");
        ::close(one);
        ::close(two);
        return 0;
    });
}

// A member's connection to its host is lost while it views the broadcast,
// and the member joins again at once (as its connect page does): the main
// program hears of the old view's end before the new view's start, and of
// nothing after it, so the view it makes for the new start stays.
TEST(ScreenGroupControllerTest, ARejoinEndsTheOldViewBeforeTheNewOneStarts)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        MemberReceiver member;
        CallbackRecorder& page = member.page;
        ScreenGroupController& controller = member.controller;
        BoundListener hostPort("127.0.0.3"), broadcast("127.0.0.3");
        KS_NETNS_REQUIRE(hostPort.ok() && broadcast.ok());
        std::string ip = "127.0.0.3", pin = "123456";
        std::string videoIp = "127.0.0.3", hostId = "host-persistent-uuid", name = "Room 4";
        std::vector<int> open;
        // Joins, is told of the broadcast and connects its viewer.
        const auto joinAndView = [&](const std::string& key, int views) {
            EXPECT_TRUE(controller.StartConnectToMainScreen(ip, hostPort.port(), pin));
            const int fd = hostPort.AcceptWithin(20000);
            if (fd < 0)
                return -1;
            open.push_back(fd);
            auto join = As<SDK_Session::ConnectRequestMessage>(sgctest::ExpectOn(fd, key, 1, 1));
            const auto toMember = [fd](const std::shared_ptr<DataBuffer>& bytes) {
                return ::send(fd, bytes->data, static_cast<size_t>(bytes->length), MSG_NOSIGNAL) == bytes->length;
            };
            if (!join ||
                !toMember(ProtocolManager::SessionConnectResponse(static_cast<int>(join->sequence), 1, "", 0, "Room 4",
                                                                  "1.0", "host-uuid", 4, 0, {}, "", false, false, 0,
                                                                  0, false, false)) ||
                !toMember(ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(2, videoIp, broadcast.port(), hostId,
                                                                                name)))
                return -1;
            const int video = broadcast.AcceptWithin(20000);
            if (video >= 0)
                open.push_back(video);
            return page.WaitFor("kind0:host-uuid:1", static_cast<size_t>(views)) ? fd : -1;
        };
        const int first = joinAndView("sgc-rejoin-1", 1);
        KS_NETNS_REQUIRE(first >= 0);
        ::shutdown(first, SHUT_RDWR);  // the connection to the host is lost
        KS_NETNS_REQUIRE(page.WaitFor("reconnect:127.0.0.3:" + std::to_string(hostPort.port())));
        KS_NETNS_REQUIRE(joinAndView("sgc-rejoin-2", 2) >= 0);
        // Until the new view ends, nothing more is reported of the host's
        // stream: the new client leaves here, and its end is the last word.
        EXPECT_TRUE(controller.ClientDisConnect());
        KS_NETNS_REQUIRE(page.WaitFor("kind2:host-uuid", 2));
        std::vector<std::string> stream;
        for (const std::string& event : page.Events())
            if (event.find("host-uuid") != std::string::npos)
                stream.push_back(event);
        EXPECT_EQ(stream, (std::vector<std::string>{"kind0:host-uuid:1", "kind2:host-uuid", "kind0:host-uuid:1",
                                                    "kind2:host-uuid"}));
        DifferentProtocol::DropKey("sgc-rejoin-1");
        DifferentProtocol::DropKey("sgc-rejoin-2");
        for (int fd : open)
            ::close(fd);
        return 0;
    });
}

// The member's video connection to its host's broadcast is reported (kind 0)
// and the member leaves before the main program gets to ask for the view:
// the receiver, no host, then makes no view, neither of the member (it has
// gone) nor of a host's share.
TEST(ScreenGroupControllerTest, AViewAskedForAfterTheMemberLeftIsNotMade)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        MemberReceiver member;
        CallbackRecorder& page = member.page;
        ScreenGroupController& controller = member.controller;
        BoundListener hostPort("127.0.0.3"), broadcast("127.0.0.3");
        KS_NETNS_REQUIRE(hostPort.ok() && broadcast.ok());
        std::string ip = "127.0.0.3", pin = "123456";
        EXPECT_TRUE(controller.StartConnectToMainScreen(ip, hostPort.port(), pin));
        const int fd = hostPort.AcceptWithin(20000);
        KS_NETNS_REQUIRE(fd >= 0);
        auto join = As<SDK_Session::ConnectRequestMessage>(sgctest::ExpectOn(fd, "sgc-left-host", 1, 1));
        KS_NETNS_REQUIRE(join);
        const auto toMember = [fd](const std::shared_ptr<DataBuffer>& bytes) {
            return ::send(fd, bytes->data, static_cast<size_t>(bytes->length), MSG_NOSIGNAL) == bytes->length;
        };
        KS_NETNS_REQUIRE(toMember(ProtocolManager::SessionConnectResponse(static_cast<int>(join->sequence), 1, "", 0,
                                                                          "Room 4", "1.0", "host-uuid", 4, 0, {},
                                                                          "", false, false, 0, 0, false, false)));
        KS_NETNS_REQUIRE(page.WaitFor("success:Room 4"));
        std::string videoIp = "127.0.0.3", hostId = "host-persistent-uuid", name = "Room 4";
        KS_NETNS_REQUIRE(toMember(ProtocolManager::ScreenGroupNotifyStartDeskTopSyncMsg(2, videoIp, broadcast.port(),
                                                                                       hostId, name)));
        const int video = broadcast.AcceptWithin(20000);
        KS_NETNS_REQUIRE(video >= 0);
        KS_NETNS_REQUIRE(page.WaitFor("kind0:host-uuid:1"));

        EXPECT_TRUE(controller.ClientDisConnect());
        KS_NETNS_REQUIRE(page.WaitFor("kind2:host-uuid"));
        EXPECT_TRUE(sgctest::ClosedByPeer(video));
        // The main program handles the stream's start only now.
        QWidget window;
        controller.CreateView("host-uuid", true, &window);
        EXPECT_TRUE(window.findChildren<Groupcast*>().isEmpty()) << "a view was made for a stream that has gone";
        EXPECT_EQ(controller.GetView("host-uuid"), nullptr);
        EXPECT_EQ(controller.GetControllerStatu(), ControllerIdle);
        DifferentProtocol::DropKey("sgc-left-host");
        ::close(video);
        ::close(fd);
        return 0;
    });
}

}  // namespace
