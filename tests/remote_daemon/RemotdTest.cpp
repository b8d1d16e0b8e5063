// The mouse-control daemon as it runs: the real program under Xvfb in a
// network namespace, fed datagrams from a granted sender's address and from a
// stranger's, watched through XQueryPointer and a window that records the
// button events it receives.
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DataBuffer.h"
#include "command/messages/SessionMessages.h"
#include "command/sdk_serialize/DifferentProtocol.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "common/ConfigSys.h"
#include "platform/touch/TouchGrants.h"
#include "tests/remote_daemon/RemotdRig.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PointerWatch.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace rdtest;
using Buttons = std::vector<std::string>;

// Moves the pointer to `barrier` through `sender` and checks that nothing
// handled before that move pressed a button or went to `forbidden`.
void ExpectUntouched(Desk& desk, UdpSender& sender, Point barrier, Point forbidden)
{
    ASSERT_TRUE(sender.MoveTo(barrier));
    EXPECT_TRUE(desk.PointerAt(barrier));
    EXPECT_EQ(desk.watch->TakeButtons(), Buttons{});
    for (const Point& m : desk.watch->TakeMotions()) {
        EXPECT_NE(m, forbidden) << "the pointer went where it must not";
    }
}

// Every mouse command of a granted sender, one row each, from the pointer
// where the previous row's barrier move left it. A barrier move to a fresh
// spot after each row proves the row's datagram was handled, so a row that
// must inject nothing is checked as strictly as one that must.
TEST(RemotdTest, GrantedSenderCommandsAreInjected)
{
    kstest::TempFolders folders;
    KS_RUN_IN_NETNS(net, {
        Desk desk(net);
        KS_NETNS_REQUIRE(desk.ready());
        KS_NETNS_REQUIRE(ks::platform::PublishTouchGrants({desk.other}));
        UdpSender sender(desk.other);
        KS_NETNS_REQUIRE(sender.bound());
        sender.Aim(desk.address, desk.port);

        const struct {
            const char* name;
            Builder build;
            double x, y;
            int enable;
            bool moves;       // the pointer goes to (x, y) in pixels
            Point target;
            Buttons buttons;  // recorded by the window, in order
            const char* log;  // a line of the daemon's log, or null
        } rows[] = {
            {"move", ProtocolManager::RemoteControlMouseMoveRequest, Units(700, kWidth), Units(400, kHeight), 1, true,
             {700, 400}, {}, nullptr},
            // x 32767.5 is pixel 960 of 1920; y 65535 is 1080, one past the
            // last row, which the server clamps to 1079.
            {"move to the edge", ProtocolManager::RemoteControlMouseMoveRequest, 32767.5, 65535, 1, true, {960, 1079},
             {}, nullptr},
            {"left press", ProtocolManager::RemoteControlMouseLeftBtnPress, Units(480, kWidth), Units(270, kHeight), 1,
             true, {480, 270}, {"press 1"}, "Recv msg type=MOUSE_LEFT_BTN_PRESSx=480y=270"},
            {"left release", ProtocolManager::RemoteControlMouseLeftBtnRelease, Units(481, kWidth),
             Units(271, kHeight), 1, true, {481, 271}, {"release 1"}, "Recv msg type=MOUSE_LEFT_BTN_RELEASEx=481y=271"},
            {"right press", ProtocolManager::RemoteControlMouseRightBtnPress, Units(500, kWidth), Units(300, kHeight),
             1, true, {500, 300}, {"press 3"}, "Recv msg type=MOUSE_RIGHT_BTN_PRESSx=500y=300"},
            {"right release", ProtocolManager::RemoteControlMouseRightBtnRelease, Units(501, kWidth),
             Units(301, kHeight), 1, true, {501, 301}, {"release 3"}, "Recv msg type=MOUSE_RIGHT_BTN_RELEASEx=501y=301"},
            {"left click", ProtocolManager::RemoteControlMouseLeftBtnClick, Units(600, kWidth), Units(320, kHeight), 1,
             true, {600, 320}, {"press 1", "release 1"}, "Recv msg type=MOUSE_LEFT_BTN_CLICKx=600y=320"},
            {"right click", ProtocolManager::RemoteControlMouseRightBtnClick, Units(610, kWidth), Units(330, kHeight),
             1, true, {610, 330}, {"press 3", "release 3"}, "Recv msg type=MOUSE_RIGHT_BTN_CLICKx=610y=330"},
            {"double click", ProtocolManager::RemoteControlMouseLeftBtnDClick, Units(620, kWidth), Units(340, kHeight),
             1, true, {620, 340}, {"press 1", "release 1", "press 1", "release 1"},
             "Recv msg type=MOUSE_LEFT_BTN_DCLICKx=620y=340"},
            // 240 is two notches of 120; the wheel never moves the pointer.
            {"wheel two notches", ProtocolManager::RemoteControlMouseWheelRequest, Units(800, kWidth), 14570, 1, false,
             {800, 240}, {"press 4", "release 4", "press 4", "release 4"}, "Recv msg type=29x=800y=240"},
            // 3640 is 59 on a 1080-pixel screen: less than a notch, kept ...
            {"wheel part of a notch", ProtocolManager::RemoteControlMouseWheelRequest, 0, 3640, 1, false, {0, 59}, {},
             "Recv msg type=29x=0y=59"},
            // ... and completed by 61 more.
            {"wheel completing the notch", ProtocolManager::RemoteControlMouseWheelRequest, 0, Units(61, kHeight), 1,
             false, {0, 61}, {"press 4", "release 4"}, "Recv msg type=29x=0y=61"},
            {"wheel towards the user", ProtocolManager::RemoteControlMouseWheelRequest, 0, -Units(120, kHeight), 1,
             false, {0, -120}, {"press 5", "release 5"}, "Recv msg type=29x=0y=-120"},
            {"click not enabled", ProtocolManager::RemoteControlMouseLeftBtnClick, Units(900, kWidth),
             Units(500, kHeight), 0, false, {900, 500}, {}, nullptr},
            {"wheel not enabled", ProtocolManager::RemoteControlMouseWheelRequest, 0, 14570, 0, false, {0, 240}, {},
             nullptr},
        };

        Point at{10, 10};
        KS_NETNS_REQUIRE(sender.MoveTo(at));
        KS_NETNS_REQUIRE(desk.PointerAt(at));
        desk.watch->TakeButtons();
        int i = 0;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            KS_NETNS_REQUIRE(sender.Mouse(row.build, row.x, row.y, row.enable));
            Buttons seen;
            const Point expected = row.moves ? row.target : at;
            kstest::WaitUntil([&] {
                for (auto& b : desk.watch->TakeButtons())
                    seen.push_back(b);
                int x = -1, y = -1;
                return desk.watch->Pointer(&x, &y) && Point{x, y} == expected && seen.size() >= row.buttons.size();
            });
            at = {20 + ++i, 20};
            KS_NETNS_REQUIRE(sender.MoveTo(at));
            EXPECT_TRUE(desk.PointerAt(at));
            for (auto& b : desk.watch->TakeButtons())
                seen.push_back(b);
            EXPECT_EQ(seen, row.buttons);
            if (!row.moves) {
                for (const Point& m : desk.watch->TakeMotions()) {
                    EXPECT_NE(m, row.target) << "the pointer went where it must not";
                }
            }
            desk.watch->TakeMotions();
            if (row.log) {
                EXPECT_TRUE(LogHas(row.log)) << row.log;
            }
        }
        EXPECT_EQ(DaemonLog().find("Recv msg type=25"), std::string::npos) << "moves are not logged";
        EXPECT_EQ(DaemonLog().find("MOUSE_LEFT_BTN_CLICKx=900"), std::string::npos) << "disabled click logged";
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// A stranger's datagrams and those of a sender whose grant was withdrawn
// move nothing and press nothing; the drop is logged once per sender.
TEST(RemotdTest, OnlyGrantedSendersAreHeard)
{
    kstest::TempFolders folders;
    KS_RUN_IN_NETNS(net, {
        Desk desk(net);
        KS_NETNS_REQUIRE(desk.ready());
        KS_NETNS_REQUIRE(ks::platform::PublishTouchGrants({desk.other}));
        UdpSender granted(desk.other), stranger("127.0.0.1");
        KS_NETNS_REQUIRE(granted.bound() && stranger.bound());
        granted.Aim(desk.address, desk.port);
        stranger.Aim(desk.address, desk.port);

        KS_NETNS_REQUIRE(granted.MoveTo({50, 50}));
        KS_NETNS_REQUIRE(desk.PointerAt({50, 50}));
        desk.watch->TakeButtons();
        desk.watch->TakeMotions();
        for (int n = 0; n < 3; ++n) {
            KS_NETNS_REQUIRE(stranger.MoveTo({300, 300}));
            KS_NETNS_REQUIRE(stranger.Mouse(ProtocolManager::RemoteControlMouseLeftBtnClick, Units(300, kWidth),
                                      Units(300, kHeight)));
        }
        ExpectUntouched(desk, granted, {60, 60}, {300, 300});
        EXPECT_TRUE(LogHas("Dropped datagrams from 127.0.0.1: not granted touch control"));
        const std::string log = DaemonLog();
        EXPECT_EQ(log.find("Dropped datagrams from 127.0.0.1", log.find("Dropped datagrams from 127.0.0.1") + 1),
                  std::string::npos)
            << "one line per stranger";

        // The grant moves to the other sender: the first one is a stranger now.
        KS_NETNS_REQUIRE(ks::platform::PublishTouchGrants({"127.0.0.1"}));
        KS_NETNS_REQUIRE(granted.Mouse(ProtocolManager::RemoteControlMouseLeftBtnClick, Units(400, kWidth),
                                 Units(400, kHeight)));
        ExpectUntouched(desk, stranger, {70, 70}, {400, 400});
        EXPECT_TRUE(LogHas("Dropped datagrams from " + desk.other));
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// Each datagram of a flood comes from another forged address; the log keeps a
// line for the first few and counts the rest in a summary line per interval,
// instead of a line per datagram (20,000 lines, 2.6 MB in each file).
TEST(RemotdTest, StrangerFloodKeepsTheLogBounded)
{
    kstest::TempFolders folders;
    KS_RUN_IN_NETNS(net, {
        Desk desk(net);
        KS_NETNS_REQUIRE(desk.ready());
        KS_NETNS_REQUIRE(ks::platform::PublishTouchGrants({desk.other}));
        UdpSender granted(desk.other);
        KS_NETNS_REQUIRE(granted.bound());
        granted.Aim(desk.address, desk.port);
        KS_NETNS_REQUIRE(granted.MoveTo({50, 50}));
        KS_NETNS_REQUIRE(desk.PointerAt({50, 50}));
        const size_t infoBefore = DaemonLog("INFO").size();
        const size_t warningBefore = DaemonLog("WARNING").size();

        constexpr int kFlood = 20000;
        constexpr int kBatch = 100;  // fits the daemon's receive buffer
        const std::string move = Text(ProtocolManager::RemoteControlMouseMoveRequest(
            0, 1000, 1, Units(300, kWidth), Units(300, kHeight)));
        for (int i = 0; i < kFlood; ++i) {
            // 127.0.0.0/8 is this host's: each datagram has a source address of its own.
            const std::string from =
                "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
            UdpSender stranger(from);
            KS_NETNS_REQUIRE(stranger.bound());
            stranger.Aim(desk.address, desk.port);
            KS_NETNS_REQUIRE(stranger.Send(move));
            if ((i + 1) % kBatch == 0) {
                // Datagrams are handled in order: the barrier's move proves the batch was.
                const Point barrier{60 + (i / kBatch) % 2, 60};
                KS_NETNS_REQUIRE(granted.MoveTo(barrier));
                KS_NETNS_REQUIRE(desk.PointerAt(barrier));
            }
        }

        // Every drop is in the log: on a line of its own or in a summary's count.
        int single = 0, summaries = 0;
        long counted = 0;
        const auto tally = [&] {
            single = summaries = 0;
            counted = 0;
            std::istringstream lines(DaemonLog("INFO").substr(infoBefore));
            for (std::string line; std::getline(lines, line);) {
                if (line.find("Dropped datagrams from ") != std::string::npos) {
                    ++single;
                    continue;
                }
                const size_t at = line.find("Dropped ");
                if (at != std::string::npos &&
                    line.find(" more datagrams of senders not granted touch control in the last ") != std::string::npos) {
                    ++summaries;
                    counted += std::atol(line.c_str() + at + 8);
                }
            }
            return single + counted == kFlood;
        };
        EXPECT_TRUE(kstest::WaitUntil(tally, std::chrono::milliseconds(60000)))
            << single << " lines and " << counted << " counted in " << summaries << " summaries";
        EXPECT_GE(summaries, 1);
        EXPECT_LT(single + summaries, 100);
        EXPECT_LT(DaemonLog("INFO").size() - infoBefore, 20000u);
        EXPECT_LT(DaemonLog("WARNING").size() - warningBefore, 20000u);
        EXPECT_TRUE(desk.watch->TakeButtons().empty());
        for (const Point& m : desk.watch->TakeMotions()) {
            EXPECT_NE(m, Point(300, 300)) << "a stranger moved the pointer";
        }
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// Bytes that are no envelope, envelopes of other kinds and an oversized
// datagram inject nothing, and the daemon goes on serving.
TEST(RemotdTest, GarbageAndOtherKindsAreSkipped)
{
    kstest::TempFolders folders;
    KS_RUN_IN_NETNS(net, {
        Desk desk(net);
        KS_NETNS_REQUIRE(desk.ready());
        KS_NETNS_REQUIRE(ks::platform::PublishTouchGrants({desk.other}));
        UdpSender sender(desk.other);
        KS_NETNS_REQUIRE(sender.bound());
        sender.Aim(desk.address, desk.port);
        KS_NETNS_REQUIRE(sender.MoveTo({40, 40}));
        KS_NETNS_REQUIRE(desk.PointerAt({40, 40}));
        desk.watch->TakeButtons();

        const std::string click = Text(ProtocolManager::RemoteControlMouseLeftBtnClick(
            0, 1000, 1, Units(333, kWidth), Units(333, kHeight)));
        auto session = std::make_shared<SDK_Session::ConnectRequestMessage>();
        session->cmdType = 1;
        session->cmdNum = 1;
        const struct {
            const char* name;
            std::string bytes;
        } cases[] = {
            {"not an envelope", "\x01\x02garbage\xff\xfe"},
            {"empty", ""},
            {"cut envelope", click.substr(0, click.size() / 2)},
            {"oversized", click + std::string(6000, '\x7f')},
            {"direction key 3/61", Text(ProtocolManager::RemoteControlFuncDirectionRequest(0, 1000, 2))},
            {"volume 3/62", Text(ProtocolManager::RemoteControlFuncVolumeRequest(0, 1000, 1))},
            {"keep-alive", Text(ProtocolManager::RemoteControlUdpKeepAlive(0))},
            {"family 1", Text(DifferentProtocol::Serialize(session, false))},
        };
        int i = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            KS_NETNS_REQUIRE(sender.Send(c.bytes));
            ExpectUntouched(desk, sender, {100 + ++i, 100}, {333, 333});
        }
        EXPECT_TRUE(LogHas("Receive failed: empty datagram"));
        KS_NETNS_REQUIRE(sender.Send(click));
        EXPECT_TRUE(desk.PointerAt({333, 333})) << "still serving";
        EXPECT_TRUE(kstest::WaitUntil([&] { return desk.watch->TakeButtons().size() == 2; }));
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// With 49325 to 49330 held by others the daemon takes 49331 on the adapter's
// address only, logs it and writes it to its settings file.
TEST(RemotdTest, FirstFreePortIsBoundAndPublished)
{
    kstest::TempFolders folders;
    KS_RUN_IN_NETNS(net, {
        // Held on every address, as other programs would.
        std::vector<std::unique_ptr<kstest::PortHolder>> held;
        for (unsigned short port = 49325; port <= 49330; ++port) {
            held.push_back(std::make_unique<kstest::PortHolder>(port, "0.0.0.0", SOCK_DGRAM));
            KS_NETNS_REQUIRE(held.back()->held());
        }
        Desk desk(net);
        KS_NETNS_REQUIRE(desk.ready());
        EXPECT_EQ(desk.port, 49331);
        EXPECT_TRUE(LogHas("Bound to UDP port: 49331"));
        // The daemon logs the port, then publishes it in its settings file.
        EXPECT_TRUE(kstest::WaitUntil([] {
            ConfigSys::ReadRemoteControlConfig();
            return ConfigSys::GetRemoteControlServicePort() == 49331;
        }));
        EXPECT_NE(kstest::ReadFile(folders.path("appdata/Share/Remotd/Config.ini")).find("ControlServicePort=49331"),
                  std::string::npos);
        // Only the adapter's address is taken: the same port on loopback is free.
        EXPECT_TRUE(kstest::PortHolder(49331, "127.0.0.1", SOCK_DGRAM).held());
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

}  // namespace
