// The touch-back channel: the mapping of window positions to the sender's
// 0 to 65535 range, the per-sender clients with their beat ports, and the
// datagrams as a real UDP socket receives them.
#include "projection/TouchBack.h"
#include "projection/UDPClientManager.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "proto/KavroMessage.pb.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestSupport.h"

namespace {

// A UDP socket on 127.0.0.1 standing in for the sender's touch port.
class SenderUdp {
public:
    SenderUdp()
    {
        fd_ = kstest::BindLoopback(SOCK_DGRAM);
        port_ = kstest::LocalPort(fd_);
    }
    ~SenderUdp() { close(fd_); }
    int port() const { return port_; }

    // Takes one datagram, waiting up to boundMs for it. A timeout and a socket error both give
    // nullopt, while an empty datagram gives an empty string, so a caller can tell the two apart.
    std::optional<std::string> Receive(int boundMs = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, boundMs) <= 0)
            return std::nullopt;
        char buf[2048];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buf, size_t(n));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Holds a UDP port on any address, as another program would.
std::unique_ptr<kstest::PortHolder> HoldUdpPort(uint16_t port)
{
    return std::make_unique<kstest::PortHolder>(port, "0.0.0.0", SOCK_DGRAM);
}

TEST(TouchBackTest, PositionsMapOntoTheSendersRange)
{
    // Left 100, top 50, width 800 and height 450 put the right edge at 900 and the bottom edge at
    // 500. One pixel in from the top left corner, 101 maps to 65535 / 800 = 81.91875 across and 51
    // to 65535 / 450, about 145.63, down.
    const TouchBack::Area area{100, 50, 800, 450};
    const struct {
        double px, py;
        bool sent;
        double x, y;
    } cases[] = {
        {100, 50, true, 0, 0},               // top left corner
        {900, 500, true, 65535, 65535},      // bottom right corner, edge included
        {900, 50, true, 65535, 0},
        {100, 500, true, 0, 65535},
        {500, 275, true, 32767.5, 32767.5},  // centre, not rounded
        {101, 51, true, 65535.0 / 800, 65535.0 / 450},
        {99, 50, false, 0, 0},               // outside, each side
        {100, 49, false, 0, 0},
        {901, 500, false, 0, 0},
        {900, 501, false, 0, 0},
    };
    for (const auto& c : cases) {
        double x = -1, y = -1;
        EXPECT_EQ(TouchBack::MapToSender(area, c.px, c.py, &x, &y), c.sent) << c.px << "," << c.py;
        if (c.sent) {
            EXPECT_DOUBLE_EQ(x, c.x) << c.px << "," << c.py;
            EXPECT_DOUBLE_EQ(y, c.y) << c.px << "," << c.py;
        }
    }
    double x, y;
    // The point 0, 0 is the top left corner of the first two areas, so it is the zero width or
    // height that has to refuse it. Mapping would otherwise divide by zero.
    for (const TouchBack::Area empty : {TouchBack::Area{0, 0, 0, 450}, TouchBack::Area{0, 0, 800, 0},
                                        TouchBack::Area{}})
        EXPECT_FALSE(TouchBack::MapToSender(empty, 0, 0, &x, &y)) << empty.width << "x" << empty.height;
}

TEST(TouchBackTest, DatagramsReachTheSendersPortOnlyWhileItHasAClient)
{
    SenderUdp sender;
    // One manager is shared by the tests in this process, so a client stays until it is removed.
    // This test uses a uuid of its own and removes it before it ends.
    UDPClientManager* manager = UDPClientManager::GetInstance();
    const std::string uuid = "touch-sender-1";
    EXPECT_EQ(manager->SendData(uuid, "x", 1), 0) << "no client yet";
    EXPECT_EQ(manager->GetBeatPort(uuid), 0);

    manager->AddClient(uuid, "127.0.0.1", sender.port());
    const int beat = manager->GetBeatPort(uuid);
    EXPECT_GE(beat, kBeatPortFirst);
    EXPECT_LT(beat, kBeatPortFirst + kBeatPortCount);

    // The explicit 8 keeps the zero byte at index 6 and the 0xff behind it; built from the literal
    // alone, the string would stop after 6 bytes.
    const std::string datagram("\x08\x45\x10\x03\x18\x15\x00\xff", 8);
    EXPECT_EQ(manager->SendData(uuid, datagram.data(), int(datagram.size())), int(datagram.size()));
    EXPECT_EQ(sender.Receive(), datagram);

    // A second port answer keeps the first client and its beat port.
    SenderUdp other;
    // Both ports have a live socket, so the next datagram arriving at sender shows that the first
    // address was kept and not replaced.
    manager->AddClient(uuid, "127.0.0.1", other.port());
    EXPECT_EQ(manager->GetBeatPort(uuid), beat);
    manager->SendData(uuid, "again", 5);
    EXPECT_EQ(sender.Receive(), std::string("again"));

    manager->RemoveClient(uuid);
    EXPECT_EQ(manager->GetBeatPort(uuid), 0);
    EXPECT_EQ(manager->SendData(uuid, "late", 4), 0);
    manager->RemoveClient(uuid);  // nothing to remove
    // The beat port is free again.
    EXPECT_TRUE(HoldUdpPort(uint16_t(beat))->held());
}

TEST(TouchBackTest, MouseEventsBecomeRemoteControlDatagrams)
{
    using TouchBack::MouseAction;
    using TouchBack::MouseButton;
    SenderUdp sender;
    const std::string uuid = "touch-sender-2";
    UDPClientManager::GetInstance()->AddClient(uuid, "127.0.0.1", sender.port());
    const TouchBack::Area area{100, 50, 800, 450};

    const struct {
        MouseAction action;
        MouseButton button;
        double px, py;
        // The number follows from action and button together for press and release. A move gives
        // 25 with or without the left button held, while a right double click and the Other button
        // give nothing.
        int cmdNum;  // 0: nothing is sent
        // Expected coordinates in the sender's range: px 300 lies 200 of 800 into the area, so x
        // is 65535 / 4 = 16383.75. They are not read when cmdNum is 0.
        double x, y;
    } cases[] = {
        {MouseAction::Press, MouseButton::Left, 100, 50, 21, 0, 0},
        {MouseAction::Release, MouseButton::Left, 900, 500, 22, 65535, 65535},
        {MouseAction::Press, MouseButton::Right, 500, 275, 23, 32767.5, 32767.5},
        {MouseAction::Release, MouseButton::Right, 500, 275, 24, 32767.5, 32767.5},
        {MouseAction::Move, MouseButton::None, 300, 50, 25, 65535.0 / 4, 0},
        {MouseAction::Move, MouseButton::Left, 300, 50, 25, 65535.0 / 4, 0},
        {MouseAction::DoubleClick, MouseButton::Left, 100, 500, 28, 0, 65535},
        {MouseAction::Wheel, MouseButton::None, 900, 50, 29, 65535, 0},
        {MouseAction::DoubleClick, MouseButton::Right, 500, 275, 0, 0, 0},
        {MouseAction::Press, MouseButton::Other, 500, 275, 0, 0, 0},
        {MouseAction::Release, MouseButton::Other, 500, 275, 0, 0, 0},
        {MouseAction::Press, MouseButton::Left, 99, 50, 0, 0, 0},  // outside the picture
    };
    for (const auto& c : cases) {
        const int sent = TouchBack::SendMouseEvent(uuid, area, c.action, c.button, c.px, c.py);
        // A dropped event leaves nothing to receive, so the case ends here; waiting for a datagram
        // would take the full 5 seconds.
        if (c.cmdNum == 0) {
            EXPECT_EQ(sent, 0) << c.px << "," << c.py;
            continue;
        }
        EXPECT_GT(sent, 0);
        // Received in the same turn as it was sent, so each datagram is matched to the event that
        // caused it.
        auto datagram = sender.Receive();
        ASSERT_TRUE(datagram) << c.cmdNum;
        // One bare envelope, no length prefix in front of it.
        com::kavro::libshareprotocol::proto::KavroMessage envelope;
        ASSERT_TRUE(envelope.ParseFromString(*datagram)) << c.cmdNum;
        EXPECT_EQ(envelope.version(), 69);
        EXPECT_EQ(envelope.cmdtype(), 3);
        EXPECT_EQ(envelope.cmdnum(), c.cmdNum);
        EXPECT_EQ(envelope.sequence(), 0);
        Json::Value payload;
        ASSERT_TRUE(Json::Reader().parse(envelope.payload(), payload)) << envelope.payload();
        EXPECT_EQ(payload["timestamp"].asInt(), 1000) << envelope.payload();
        EXPECT_EQ(payload["enable"].asInt(), 1) << envelope.payload();
        EXPECT_DOUBLE_EQ(payload["x"].asDouble(), c.x) << envelope.payload();
        EXPECT_DOUBLE_EQ(payload["y"].asDouble(), c.y) << envelope.payload();
    }
    // Nothing stray is left: the events that send nothing sent nothing.
    EXPECT_FALSE(sender.Receive(50));

    UDPClientManager::GetInstance()->RemoveClient(uuid);
    // The position is inside the area, so the 0 comes from the removed client and not from the
    // mapping.
    EXPECT_EQ(TouchBack::SendMouseEvent(uuid, area, MouseAction::Move, MouseButton::None, 500, 275), 0);
}

// With kBeatPortFirst held, client a gets the port 1 above it and b the one 2 above. The loop then
// holds the rest of the range, so c gets 0. Removing a frees its port, and c gets that one when it
// is added again. c has to be removed first, since adding a uuid that already has a client keeps
// the old client and its beat port. The vector keeps the holders alive, and with them their ports,
// until the block ends.
TEST(TouchBackTest, BeatPortIsTheFirstFreeOneOrZero)
{
    // A namespace of our own, so the fixed ports are ours to hold.
    KS_RUN_IN_NETNS(net, {
        UDPClientManager* manager = UDPClientManager::GetInstance();
        std::vector<std::unique_ptr<kstest::PortHolder>> held;
        held.push_back(HoldUdpPort(kBeatPortFirst));
        manager->AddClient("a", net.peer, 5000);
        EXPECT_EQ(manager->GetBeatPort("a"), kBeatPortFirst + 1);
        manager->AddClient("b", net.peer, 5000);
        EXPECT_EQ(manager->GetBeatPort("b"), kBeatPortFirst + 2);

        for (int p = kBeatPortFirst + 3; p < kBeatPortFirst + kBeatPortCount; ++p)
            held.push_back(HoldUdpPort(uint16_t(p)));
        manager->AddClient("c", net.peer, 5000);
        EXPECT_EQ(manager->GetBeatPort("c"), 0) << "no free beat port is reported as 0";
        EXPECT_TRUE(kstest::LogContains("BeatUdpServer bind failed"));

        // Removing a client frees its beat port for the next one.
        manager->RemoveClient("a");
        manager->RemoveClient("c");
        manager->AddClient("c", net.peer, 5000);
        EXPECT_EQ(manager->GetBeatPort("c"), kBeatPortFirst + 1);
        return 0;
    });
}

}  // namespace
