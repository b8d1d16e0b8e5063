// The UDP back-channel of a share, inside a network namespace (its ports are
// private to the test) and, for injection, on a private Xvfb watched through
// XQueryPointer and a window that records button events.
#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "command/messages/DataBuffer.h"
#include "command/sdk_serialize/ProtocolManager.h"
#include "screengroup/UDPClientManager.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PointerWatch.h"
#include "tests/support/Processes.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
using Point = std::pair<int, int>;
using Builder = std::shared_ptr<DataBuffer> (*)(int, int, int, double, double);

// Units (0 to 65535 over the screen) that land in the middle of pixel `px`.
double Units(int px, int extent) { return (px + 0.5) * 65535.0 / extent; }

int OpenDescriptors()
{
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++count;
        closedir(d);
    }
    return count;
}

std::string Beat() { return std::string(UDPClientItem::kBeatBytes, '\0'); }

int PortOf(const sockaddr& a)
{
    sockaddr_in v4;
    std::memcpy(&v4, &a, sizeof(v4));
    return ntohs(v4.sin_port);
}

// The member sends its beats from its send socket; the host hears only those
// from the member's address (a stranger's come first and are dropped) and
// learns the member's port from them.
TEST(RemoteControlTest, BeatsFromTheMemberSetThePeer)
{
    KS_RUN_IN_NETNS(net, {
        UDPClientItem host("", 0);
        KS_NETNS_REQUIRE(host.GetBeatPort() == UDPClientItem::kFirstBeatPort);
        UDPClientItem member(net.local, host.GetBeatPort());
        kstest::UdpSender stranger(net.peer);
        KS_NETNS_REQUIRE(stranger.bound());
        stranger.SendTo(net.local, host.GetBeatPort(), Beat());
        std::thread beats([&] {
            for (int i = 0; i < UDPClientItem::kBeatTries; ++i) {
                member.SendData(Beat().data(), UDPClientItem::kBeatBytes);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const bool heard = host.ReceiveBeats(net.local);
        beats.join();
        KS_NETNS_REQUIRE(heard);
        const sockaddr source = host.GetBeatSource();
        sockaddr_in v4;
        std::memcpy(&v4, &source, sizeof(v4));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        KS_NETNS_REQUIRE(std::string(text) == net.local);
        KS_NETNS_REQUIRE(PortOf(source) != 0);
        KS_NETNS_REQUIRE(kstest::LogContains("beat from a stranger dropped"));

        // Without beats from the member's address the wait fails after its
        // first try, whatever strangers send.
        UDPClientItem lonely("", 0);
        stranger.SendTo(net.local, lonely.GetBeatPort(), Beat());
        KS_NETNS_REQUIRE(!lonely.ReceiveBeats(net.local));
        return 0;
    });
}

// Mouse datagrams from the host, injected on the member's desktop. After each
// row a move to a fresh spot proves the row was handled, so a row that must
// inject nothing is checked as strictly as one that must.
TEST(RemoteControlTest, MouseCommandsAreInjected)
{
    KS_RUN_IN_NETNS(net, {
        kstest::XvfbServer xvfb(kWidth, kHeight);
        KS_NETNS_REQUIRE(!xvfb.display().empty());
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        rdtest::PointerWatch watch;
        KS_NETNS_REQUIRE(watch.ok());

        UDPClientItem host("", 0);
        UDPClientItem member(net.local, host.GetBeatPort());
        for (int i = 0; i < UDPClientItem::kBeatTries; ++i)
            member.SendData(Beat().data(), UDPClientItem::kBeatBytes);
        KS_NETNS_REQUIRE(host.ReceiveBeats(net.local));
        const sockaddr source = host.GetBeatSource();
        host.SetPeerAddr(net.local, PortOf(source));
        member.StartProcessCycle();

        auto send = [&](Builder build, double x, double y, int enable) {
            auto bytes = build(0, 1000, enable, x, y);
            return bytes && host.SendData(bytes->data, bytes->length) == bytes->length;
        };
        int barrier = 0;
        auto pointerAt = [&](Point p) {
            return kstest::WaitUntil([&] {
                int x = -1, y = -1;
                return watch.Pointer(&x, &y) && x == p.first && y == p.second;
            });
        };
        // Each barrier goes to a spot of its own, so reaching it is news.
        auto fence = [&]() {
            ++barrier;
            const Point p{100 + barrier * 7, 900 - barrier * 5};
            return send(ProtocolManager::RemoteControlMouseMoveRequest, Units(p.first, kWidth),
                        Units(p.second, kHeight), 1) &&
                   pointerAt(p);
        };
        KS_NETNS_REQUIRE(fence());
        watch.TakeButtons();
        watch.TakeMotions();

        const double nan = std::numeric_limits<double>::quiet_NaN();
        using B = std::vector<std::string>;
        const struct {
            const char* name;
            Builder build;
            double x, y;
            int enable;
            bool moves;
            Point target;
            B buttons;
        } rows[] = {
            {"move", ProtocolManager::RemoteControlMouseMoveRequest, Units(700, kWidth), Units(400, kHeight), 1, true,
             {700, 400}, {}},
            {"left down acts where the pointer is", ProtocolManager::RemoteControlMouseLeftBtnPress, Units(5, kWidth),
             Units(5, kHeight), 1, false, {5, 5}, {"press 1"}},
            {"left up", ProtocolManager::RemoteControlMouseLeftBtnRelease, Units(6, kWidth), Units(6, kHeight), 1,
             false, {6, 6}, {"release 1"}},
            {"right down", ProtocolManager::RemoteControlMouseRightBtnPress, Units(7, kWidth), Units(7, kHeight), 1,
             false, {7, 7}, {"press 3"}},
            {"right up", ProtocolManager::RemoteControlMouseRightBtnRelease, Units(8, kWidth), Units(8, kHeight), 1,
             false, {8, 8}, {"release 3"}},
            {"left click moves first", ProtocolManager::RemoteControlMouseLeftBtnClick, Units(600, kWidth),
             Units(320, kHeight), 1, true, {600, 320}, {"press 1", "release 1"}},
            {"right click stays", ProtocolManager::RemoteControlMouseRightBtnClick, Units(9, kWidth), Units(9, kHeight),
             1, false, {9, 9}, {"press 3", "release 3"}},
            {"double click stays", ProtocolManager::RemoteControlMouseLeftBtnDClick, Units(10, kWidth),
             Units(10, kHeight), 1, false, {10, 10}, {"press 1", "release 1", "press 1", "release 1"}},
            // y 240 pixels is two notches of 120.
            {"wheel", ProtocolManager::RemoteControlMouseWheelRequest, 0, 240 * 65535.0 / kHeight + 1, 1, false, {0, 0},
             {"press 4", "release 4", "press 4", "release 4"}},
            {"enable 0 is ignored", ProtocolManager::RemoteControlMouseMoveRequest, Units(11, kWidth),
             Units(11, kHeight), 0, false, {11, 11}, {}},
            {"not a number is ignored", ProtocolManager::RemoteControlMouseMoveRequest, nan, Units(12, kHeight), 1,
             false, {12, 12}, {}},
            // Clamped to 65535 (pixel 1920, which the server keeps at 1919) and 0.
            {"out of range is clamped", ProtocolManager::RemoteControlMouseMoveRequest, 70000, -300, 1, true,
             {1919, 0}, {}},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            KS_NETNS_REQUIRE(send(row.build, row.x, row.y, row.enable));
            if (row.moves) {
                EXPECT_TRUE(pointerAt(row.target));
            }
            KS_NETNS_REQUIRE(fence());
            EXPECT_EQ(watch.TakeButtons(), row.buttons);
            const auto motions = watch.TakeMotions();
            if (!row.moves) {
                for (const auto& m : motions)
                    EXPECT_NE(m, row.target) << "the pointer went where it must not";
            }
        }

        // A move from a stranger's address goes nowhere.
        kstest::UdpSender stranger(net.peer);
        auto bytes = ProtocolManager::RemoteControlMouseMoveRequest(0, 1000, 1, Units(13, kWidth), Units(13, kHeight));
        stranger.SendTo(net.local, PortOf(source), std::string(bytes->data, static_cast<size_t>(bytes->length)));
        KS_NETNS_REQUIRE(fence());
        for (const auto& m : watch.TakeMotions())
            EXPECT_NE(m, Point(13, 13));
        member.Close();
        host.Close();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

// Sixty shares in a row, each with a running receive loop: every one binds
// the first beat port again and no descriptor is left behind.
TEST(RemoteControlTest, ManySharesLeakNoPort)
{
    KS_RUN_IN_NETNS(net, {
        UDPClientManager* m = UDPClientManager::GetInstance();
        // Warm up once: the first share also starts process-wide helpers.
        m->AddClient("warm", net.local, 9);
        m->StartProcessCycle("warm");
        m->RemoveClient("warm");
        const int before = OpenDescriptors();
        for (int i = 0; i < 60; ++i) {
            m->AddClient("host-side", "", 0);
            KS_NETNS_REQUIRE(m->GetBeatPort("host-side") == UDPClientItem::kFirstBeatPort);
            m->AddClient("member-side", net.local, UDPClientItem::kFirstBeatPort);
            m->StartProcessCycle("member-side");
            KS_NETNS_REQUIRE(m->GetBeatPort("member-side") == UDPClientItem::kFirstBeatPort + 1);
            m->RemoveClient("member-side");
            m->RemoveClient("host-side");
        }
        KS_NETNS_REQUIRE(OpenDescriptors() == before);
        return 0;
    });
}

TEST(RemoteControlTest, ManagerKeepsTheFirstItemOfAUuid)
{
    KS_RUN_IN_NETNS(net, {
        UDPClientManager* m = UDPClientManager::GetInstance();
        KS_NETNS_REQUIRE(m->GetBeatPort("nobody") == 0);
        KS_NETNS_REQUIRE(m->SendData("nobody", "x", 1) == 0);
        m->RemoveClient("nobody");
        m->AddClient("twice", "", 0);
        const int first = m->GetBeatPort("twice");
        m->AddClient("twice", net.local, 1234);
        KS_NETNS_REQUIRE(m->GetBeatPort("twice") == first);
        // The discarded item's port is free again.
        UDPClientItem probe("", 0);
        KS_NETNS_REQUIRE(probe.GetBeatPort() == first + 1);
        m->RemoveClient("twice");
        return 0;
    });
}

// While the host waits for beats (each try up to 3 s), the manager serves
// everything else; removing the waited-for item wakes the wait, which ends
// before the removal returns and the sockets close.
TEST(RemoteControlTest, WaitingForBeatsHoldsNoLock)
{
    KS_RUN_IN_NETNS(net, {
        UDPClientManager* m = UDPClientManager::GetInstance();
        m->AddClient("waited", "", 0);
        std::atomic<bool> done{false};
        std::atomic<bool> result{true};
        std::thread waiter([&] {
            result.store(m->WaitPeerBeat("waited", net.local));
            done.store(true);
        });
        KS_NETNS_REQUIRE(kstest::WaitUntil([&] { return kstest::LogContains("waiting for beats from " + net.local); }));
        m->AddClient("other", net.local, 9);
        (void)m->GetBeatPort("other");
        (void)m->SendData("other", "x", 1);
        m->RemoveClient("other");
        const bool servedDuringTheWait = !done.load();
        m->RemoveClient("waited");
        // The wait has ended (and said so) before the removal returns.
        const bool endedWithTheRemoval = kstest::LogContains("beats from " + net.local + ": 0");
        waiter.join();
        KS_NETNS_REQUIRE(servedDuringTheWait);
        KS_NETNS_REQUIRE(endedWithTheRemoval);
        KS_NETNS_REQUIRE(!result.load());
        return 0;
    });
}

}  // namespace
