// The group video client's reassembly: the same streams fed whole, byte by
// byte and in random pieces give the same packets; empty and hostile lengths;
// a real connection whose announced length is beyond any access unit is
// closed before anything is allocated for it.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screengroup/GroupViewer.h"

#include "screengroup/ScreenGroupTcpServer.h"
#include "screengroup/ScreenGroupVideoClient.h"
#include "tests/screengroup/LoopbackListener.h"
#include "tests/support/TestSupport.h"

namespace {

using sgtest::Header;
using sgtest::Packet;

struct Recorder : ScreenGroupVideoClientDataObserver {
    std::vector<std::string> packets;  // "<empty>" for a (nullptr, 0) delivery
    bool paddingZero = true;
    void OnVideoData(unsigned char* data, int len) override
    {
        if (!data) {
            packets.push_back(len == 0 ? "<empty>" : "<bad>");
            return;
        }
        packets.emplace_back(reinterpret_cast<char*>(data), static_cast<size_t>(len));
        for (size_t i = 0; i < kGroupPacketPadding; ++i)
            paddingZero = paddingZero && data[static_cast<size_t>(len) + i] == 0;
    }
};

// A client whose socket is never used: TryParse is fed by the test.
std::unique_ptr<ScreenGroupVideoClient> Parser(Recorder* recorder)
{
    sockaddr peer{};
    auto client = std::make_unique<ScreenGroupVideoClient>(ksnet::kInvalidSocket, peer);
    client->RegisterObserver(recorder);
    return client;
}

void Feed(ScreenGroupVideoClient& client, const std::string& stream, const std::vector<size_t>& pieces)
{
    size_t at = 0;
    for (size_t piece : pieces) {
        std::string chunk = stream.substr(at, piece);
        client.TryParse(chunk.data(), static_cast<int>(chunk.size()));
        at += chunk.size();
    }
    if (at < stream.size()) {
        std::string rest = stream.substr(at);
        client.TryParse(rest.data(), static_cast<int>(rest.size()));
    }
}

TEST(VideoClientTest, StreamsParseAlikeWholeBytewiseAndInPieces)
{
    const std::string big(70000, 'q');
    const std::string sps("\x00\x00\x00\x01\x67sps", 8);
    const std::string idr("\x00\x00\x00\x01\x65idr", 8);
    const struct {
        const char* name;
        std::string stream;
        std::vector<std::string> packets;
    } rows[] = {
        {"two packets", Packet(sps, 1) + Packet(idr, 1), {sps, idr}},
        {"a packet longer than one receive", Packet(big, 9), {big}},
        {"length 0, then a packet", Header(0, 3) + Packet("abc", 4), {"<empty>", "abc"}},
        {"top bit set counts as below 1", Header(0x80000010u, 3) + Packet("xyz", 4), {"<empty>", "xyz"}},
    };
    std::mt19937 random(23);
    for (const auto& row : rows) {
        std::vector<std::vector<size_t>> feeds = {{row.stream.size()}, std::vector<size_t>(row.stream.size(), 1), {3, 5}};
        std::vector<size_t> pieces;
        for (size_t left = row.stream.size(); left > 0;) {
            const size_t p = std::min(left, static_cast<size_t>(random() % 700 + 1));
            pieces.push_back(p);
            left -= p;
        }
        feeds.push_back(pieces);
        for (const auto& feed : feeds) {
            Recorder recorder;
            auto client = Parser(&recorder);
            Feed(*client, row.stream, feed);
            EXPECT_EQ(recorder.packets, row.packets) << row.name << ", " << feed.size() << " pieces";
            EXPECT_TRUE(recorder.paddingZero) << row.name;
        }
    }
    EXPECT_TRUE(kstest::LogContains("[recv length]0[recv timestamp]3"));
}

// A peer's headers announcing no bytes, eight bytes each, are delivered
// every one but logged at most once a second; the client's end tells how
// many lines were left out.
TEST(VideoClientTest, AFloodOfEmptyPacketsWritesALineASecond)
{
    constexpr int kHeaders = 20000;
    std::string flood;
    for (int i = 0; i < kHeaders; ++i)
        flood += Header(0, 7);
    Recorder recorder;
    const auto start = std::chrono::steady_clock::now();
    {
        auto client = Parser(&recorder);
        Feed(*client, flood, {flood.size()});
        EXPECT_FALSE(client->HasEnded());
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(recorder.packets.size(), static_cast<size_t>(kHeaders));
    size_t lines = 0;
    bool closing = false;
    for (const std::string& line : kstest::CapturedLogLines()) {
        lines += line.find("[recv length]0[recv timestamp]7") != std::string::npos ? 1 : 0;
        closing = closing || line.find("more packets without bytes from") != std::string::npos;
    }
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 1u + static_cast<size_t>(seconds.count()));
    EXPECT_TRUE(closing) << "the lines left out were not told";
}

// Without an observer the packets are read and dropped, the stream stays
// open and in step: an observer registered later gets only what completes
// after it, starting with the packet that was half read.
TEST(VideoClientTest, PacketsWithoutObserverAreDropped)
{
    auto client = Parser(nullptr);
    const std::string half = Packet("split", 3);
    std::string before = Packet("abc", 1) + Header(0, 2) + half.substr(0, 10);
    client->TryParse(before.data(), static_cast<int>(before.size()));
    EXPECT_FALSE(client->HasEnded());

    Recorder recorder;
    client->RegisterObserver(&recorder);
    std::string after = half.substr(10) + Packet("next", 4);
    client->TryParse(after.data(), static_cast<int>(after.size()));
    EXPECT_EQ(recorder.packets, (std::vector<std::string>{"split", "next"}));
    EXPECT_FALSE(client->HasEnded());
}

// Lengths a broken or hostile server may announce: up to the cap a packet is
// awaited; beyond it (up to 2^31 - 1, the largest that is not "below 1") the
// stream is closed at once.
TEST(VideoClientTest, LengthsBeyondTheCapCloseTheStream)
{
    const struct {
        uint32_t length;
        bool closes;
    } rows[] = {
        {static_cast<uint32_t>(kMaxGroupPacketBytes), false},
        {static_cast<uint32_t>(kMaxGroupPacketBytes + 1), true},
        {0x7FFFFFFFu, true},
    };
    for (const auto& row : rows) {
        sgtest::Listener listener;
        kstest::LoopbackClient server;  // the peer side: plays the server
        ASSERT_TRUE(server.Connect(listener.port()));
        sockaddr peer{};
        const int accepted = listener.Accept();
        ASSERT_GE(accepted, 0);

        struct Counter : ScreenGroupVideoClientDataObserver {
            std::atomic<int> packets{0};
            std::atomic<int> length{0};
            void OnVideoData(unsigned char*, int len) override
            {
                length.store(len);
                packets.fetch_add(1);
            }
        } counter;
        ScreenGroupVideoClient client(accepted, peer);
        client.RegisterObserver(&counter);
        client.Start();
        if (row.closes) {
            ASSERT_TRUE(server.Send(Header(row.length, 1) + "some bytes"));
            EXPECT_TRUE(server.WaitClosedByPeer()) << row.length;
            EXPECT_TRUE(kstest::LogContains("closing the stream"));
            EXPECT_EQ(counter.packets.load(), 0);
        } else {
            // The largest packet allowed arrives whole.
            ASSERT_TRUE(server.Send(Header(row.length, 1) + std::string(row.length, 'p')));
            ASSERT_TRUE(kstest::WaitUntil([&] { return counter.packets.load() == 1; }));
            EXPECT_EQ(counter.length.load(), static_cast<int>(row.length));
        }
    }
}

}  // namespace
