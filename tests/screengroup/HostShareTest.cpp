// The host's side of a share to the group whose sharer stops sending for a
// while (its process stopped or busy) while its link still answers: the
// controller against the real command server, video connection and relay of
// this process, in a network namespace of its own; the sharer's group video
// server is a listener on the sharer's address, written to by the test.
#include <sys/socket.h>
#include <unistd.h>

#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DesktopMessages.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "screengroup/ScreenGroupController.h"
#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "stream_dispatch/VideoSourceDispatcher.h"
#include "tests/screengroup/ControllerRig.h"
#include "tests/screengroup/GroupViewer.h"
#include "tests/support/TestDesktopSource.h"
#include "tests/support/TestSupport.h"

namespace {

using kstest::WaitUntil;
using sgctest::BoundListener;
using sgctest::Peer;

const std::string kSps("\x00\x00\x00\x01\x67\x42\x00\x1f", 8);
const std::string kPps("\x00\x00\x00\x01\x68\xce", 6);
const std::string kIdr("\x00\x00\x00\x01\x65\x88\x84\x21", 8);
const std::string kSlice("\x00\x00\x00\x01\x41\x9a\x02", 7);

// A host whose member `sharer` shares to the group, watched through the
// host's relay by the other members' viewers; `besideSharer`: a member `d`
// at the sharer's own address (a second receiver behind its NAT) as well.
struct SharedRoom {
    explicit SharedRoom(bool besideSharer = false) : withD(besideSharer)
    {
        sgctest::CommandPort();
        auto owned = std::make_unique<avtest::TestDesktopSource>();
        dispatcher = std::make_unique<Avhub::VideoSourceDispatcher>(std::move(owned));
        controller = std::make_unique<ScreenGroupController>(dispatcher.get());
        controller->RegisterCallback(events.Callback());
        controller->RegisterServerObserver(&events);
        controller->StartScreenGroupServer();
    }
    ~SharedRoom()
    {
        if (video >= 0)
            ::close(video);
        controller.reset();
        dispatcher.reset();
    }

    // The members join, `sharer` is invited to share to the group and
    // answers, and every other member watches the relay it is told of, the
    // host's own view made as well. False at the first step that fails.
    bool Share()
    {
        std::vector<Peer*> others{&b, &c};
        if (withD)
            others.push_back(&d);
        if (!sharer.Join())
            return false;
        for (Peer* peer : others)
            if (!peer->Join())
                return false;
        const int members = static_cast<int>(others.size()) + 1;
        if (!WaitUntil([&] { return controller->GetConnectingNums() == members; }) || !server.ok())
            return false;
        controller->InviteClientShareToGroup(sharer.uuid());
        auto request = std::dynamic_pointer_cast<SDK_Desktop::RDRequestMessage>(sharer.Expect(4, 1));
        if (!request)
            return false;
        sharer.Send(ProtocolManager::DesktopPrepareResponse(static_cast<int>(request->sequence), 1, "", 1280, 720,
                                                            server.port(), sharer.source()));
        video = server.AcceptWithin(20000);
        if (video < 0)
            return false;
        for (Peer* member : others) {
            auto notify = std::dynamic_pointer_cast<SDK_Desktop::ScreenGroupNotifyStartMessage>(member->Expect(4, 107));
            if (!notify)
                return false;
            relay = static_cast<unsigned short>(notify->videoPort);
        }
        if (!events.WaitFor("kind0:" + sharer.uuid() + ":1"))
            return false;
        controller->CreateView(sharer.uuid(), true, &window);
        // The relay serves a viewer from the first key frame after it took it.
        return controller->GetView(sharer.uuid()) != nullptr && viewerB.Connect(relay, "127.0.0.1", "127.0.0.3") &&
               viewerC.Connect(relay, "127.0.0.1", "127.0.0.4") &&
               WaitUntil([] { return kstest::LogContains("relay viewer 127.0.0.3") &&
                                     kstest::LogContains("relay viewer 127.0.0.4"); });
    }
    // What the sharer's server sends on the host's video connection.
    bool Send(const std::string& bytes)
    {
        return ::send(video, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool Ended() { return events.Count("kind2:" + sharer.uuid()) > 0; }

    kstest::TempFolders folders;
    std::unique_ptr<Avhub::VideoSourceDispatcher> dispatcher;
    sgctest::CallbackRecorder events;
    std::unique_ptr<ScreenGroupController> controller;
    Peer sharer{"member-a", "127.0.0.2"};
    Peer b{"member-b", "127.0.0.3"};
    Peer c{"member-c", "127.0.0.4"};
    const bool withD;
    Peer d{"member-d", "127.0.0.2"};
    BoundListener server{"127.0.0.2"};
    int video = -1;
    unsigned short relay = 0;
    QWidget window;
    sgtest::GroupViewer viewerB, viewerC;
};

// The sharer's stream brings no picture for most of the time its video
// connection waits for one, over a link that answers (the host's kernel
// probes it, the sharer's kernel acknowledges): the share goes on for the
// whole room, the relay's viewers keep their connections (the relay repeats
// nothing meanwhile), and the sharer's next picture reaches every member
// within a couple of seconds. The share's end once pictures stay away for
// good is in ControllerTest (the stream that brings no picture any more).
TEST(HostShare, ASharerThatPausesWhileItsLinkAnswersKeepsItsShareForTheRoom)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        SharedRoom room;
        KS_NETNS_REQUIRE(room.Share());
        KS_NETNS_REQUIRE(room.Send(sgtest::Packet(kSps, 40) + sgtest::Packet(kPps, 40) + sgtest::Packet(kIdr, 40) +
                                   sgtest::Packet(kSlice, 73)));
        KS_NETNS_REQUIRE(WaitUntil([&] { return room.viewerB.Count() >= 4 && room.viewerC.Count() >= 4; }));
        const size_t before = room.viewerB.Count();

        // Three quarters of the stream's own wait for a picture, well beyond
        // anything a stream that flows goes without one.
        const auto pause = kGroupViewerWatch.noPictureAfter * 3 / 4;
        std::this_thread::sleep_for(pause);
        EXPECT_FALSE(room.Ended()) << "the host ended the share of a sharer paused for " << pause.count() << " ms";
        EXPECT_FALSE(kstest::LogContains("the share of member-a ends"));
        EXPECT_EQ(room.controller->GetControllerStatu(), ControllerInvitingShareToGroup);
        EXPECT_NE(room.controller->GetView(room.sharer.uuid()), nullptr);
        EXPECT_FALSE(room.viewerB.Ended() || room.viewerC.Ended()) << "the relay let its viewers go";

        // The sharer runs again: its next picture is on every member's
        // connection at once, over the relay it was told of.
        KS_NETNS_REQUIRE(room.Send(sgtest::Packet(kSlice, 5000)));
        const auto resumed = std::chrono::milliseconds(3000);
        EXPECT_TRUE(WaitUntil([&] { return room.viewerB.Count() > before && room.viewerC.Count() > before; },
                              resumed))
            << "the picture after the pause did not reach the members within " << resumed.count() << " ms";
        EXPECT_FALSE(room.Ended());
        EXPECT_FALSE(room.viewerB.Ended() || room.viewerC.Ended());
        return 0;
    });
}

// A member beside the sharer (one NAT, two receivers) is told of the share
// to the group like any other member and is served by the relay from that
// address; the sharer itself is told nothing of its own share.
TEST(HostShare, AMemberAtTheSharersAddressWatchesTheShareLikeTheOthers)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        sgctest::EnsureApplication();
        SharedRoom room(true);
        KS_NETNS_REQUIRE(room.Share());
        sgtest::GroupViewer viewerD;
        KS_NETNS_REQUIRE(viewerD.Connect(room.relay, "127.0.0.1", "127.0.0.2"));
        KS_NETNS_REQUIRE(WaitUntil([] { return kstest::LogContains("relay viewer 127.0.0.2"); }));
        KS_NETNS_REQUIRE(room.Send(sgtest::Packet(kSps, 40) + sgtest::Packet(kPps, 40) + sgtest::Packet(kIdr, 40) +
                                   sgtest::Packet(kSlice, 73)));
        EXPECT_TRUE(WaitUntil([&] { return viewerD.Count() >= 4 && room.viewerB.Count() >= 4; }))
            << "the member beside the sharer got " << viewerD.Count() << " packets of the share";
        EXPECT_FALSE(viewerD.Ended());
        const auto seen = room.sharer.Seen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "4/107"), 0) << "the sharer was told of its own share";
        return 0;
    });
}

// During a share to the group one stream is encoded for the whole room:
// a member that floods the host with key-frame requests (4/4) and the
// host's own view asking on every frame cost the sharer, between them, at
// most one key frame request every kViewerKeyFrameGap, as during a
// broadcast.
TEST(HostShare, KeyFrameRequestFloodsDuringAShareToTheGroupAreAskedOfTheSharerPaced)
{
    KS_RUN_IN_NETNS(addr, {
        (void)addr;
        using Clock = std::chrono::steady_clock;
        sgctest::EnsureApplication();
        SharedRoom room;
        const auto start = Clock::now();
        KS_NETNS_REQUIRE(room.Share());
        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            for (int sent = 0; flooding.load(); ++sent) {
                room.b.Send(ProtocolManager::DesktopKeyFrameRequest(200 + sent));
                // The host's view asks as its sink does (its observer slot).
                static_cast<ScreenGroupUIObserver&>(*room.controller).KeyFrameWanted(room.sharer.uuid());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // The stream goes on meanwhile, at some pictures a second.
        bool sent = room.Send(sgtest::Packet(kSps, 1) + sgtest::Packet(kPps, 1) + sgtest::Packet(kIdr, 1));
        for (int i = 0; sent && Clock::now() - start < 4 * kViewerKeyFrameGap; ++i) {
            sent = room.Send(sgtest::Packet(kSlice, static_cast<uint32_t>(100 + i * 66)));
            std::this_thread::sleep_for(std::chrono::milliseconds(66));
        }
        flooding.store(false);
        flood.join();
        // A request held at the flood's end is asked for at its gap's end.
        std::this_thread::sleep_for(kViewerKeyFrameGap + std::chrono::milliseconds(500));
        const auto elapsed = Clock::now() - start;
        KS_NETNS_REQUIRE(sent);
        int asked = 0;
        while (room.sharer.Expect(4, 4))
            ++asked;
        // The first one (a viewer alone) at once, then one a gap.
        EXPECT_LE(asked, elapsed / kViewerKeyFrameGap + 1)
            << asked << " key frames asked of the sharer in " << std::chrono::duration<double>(elapsed).count()
            << " s";
        EXPECT_GE(asked, 2) << "the flood's key frames were never asked for";
        return 0;
    });
}

}  // namespace
