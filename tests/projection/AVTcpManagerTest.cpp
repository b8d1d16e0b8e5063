// The stream servers against real sender-side sockets: packets built byte by
// byte, cut in different ways, the frame acknowledgements read back on the
// feedback port, and the fixed port ranges inside a network namespace of the
// test's own (where nothing else holds them).
#include "projection/AVTcpManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/AppState.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/StreamPackets.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<char>;

using kstest::AudioPacket;
using kstest::PutBe32;
using kstest::VideoPacket;

// Drives AVTcpManager over real TCP connections and checks what reaches its call-backs, its
// feedback port and its choice of ports. Helpers build payloads and records and send them in
// chosen pieces; Recorder gathers deliveries on the server's thread, while the test thread waits
// for a count and then takes them. PrimeFeedback must run before frames whose acknowledgement is
// checked, because a frame without a stored record gets none. Recorders are declared ahead of the
// servers that call them, so they are destroyed later. Further tests cover size limits, replaced
// connections, port fallback, simultaneous starts and the permitted peer address.
uint32_t Be32(const Bytes& b, size_t at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// The high word comes first, so eight bytes from `at` on must exist.
uint64_t Be64(const Bytes& b, size_t at) { return (uint64_t(Be32(b, at)) << 32) | Be32(b, at + 4); }

// Byte i is seed + i * 13, cut to a char: seed 1 gives 1, 14, 27. Lost or shifted bytes therefore
// show up in a comparison, and different seeds give different payloads.
Bytes Payload(size_t n, char seed)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = char(seed + i * 13);
    return p;
}

// Builds 23 bytes: a three-byte start, the sequence at offset 3 and 16 filler bytes. The
// acknowledgement carries the sequence at the same offset, which is where the tests read it.
Bytes FeedbackRecord(uint32_t sequence)
{
    Bytes r = {char(0x80), 0, 0};
    PutBe32(r, sequence);
    r.insert(r.end(), 16, char(0x5A));
    return r;
}

using kstest::LoopbackClient;

// Sends the bytes in pieces of `piece` bytes each (0: in one send).
bool Send(LoopbackClient& client, const Bytes& b, size_t piece = 0)
{
    // With empty input the piece stays 0, but the loop below is then never entered and the result
    // is true.
    if (piece == 0)
        piece = b.size();
    for (size_t at = 0; at < b.size(); at += piece)
        if (!client.Send(std::string(b.data() + at, std::min(piece, b.size() - at))))
            return false;
    return true;
}

// Exactly `n` bytes, each wait for them bounded by `boundMs`; none when they
// do not come.
std::optional<Bytes> Read(LoopbackClient& client, size_t n, int boundMs)
{
    // The time-out stays set on the client after this call.
    client.SetReceiveTimeout(boundMs);
    const std::string got = client.Receive(n);
    // A short read counts as no answer, and the bytes that did arrive are dropped, so a later read
    // does not see them again.
    if (got.size() != n)
        return std::nullopt;
    return Bytes(got.begin(), got.end());
}

// One call-back, copied so that it can be examined after the call-back has returned. `null` is
// kept apart from an empty payload, because a packet of length 0 is expected to come with a null
// pointer.
struct Delivery {
    bool isVideo;
    std::string uuid;
    bool null;
    Bytes payload;
    uint32_t timestamp;
    std::optional<Bytes> ackSeenFirst;  // the acknowledgement read while the call-back ran
};

// Collects what a server delivers. With a feedback socket, every delivery of
// a frame with timestamp >= kCheckedTimestamps waits (inside the call-back,
// so on the server thread) for that frame's acknowledgement: it can only be
// there when the acknowledgement was made before the frame was handed on.
class Recorder {
public:
    // The frames checked for acknowledgements use timestamps 1000 to 1003; probes and the other
    // frames stay below, so their delivery never waits.
    static constexpr uint32_t kCheckedTimestamps = 1000;
    // Frames sent only to learn that the feedback records are stored; not kept.
    static constexpr uint32_t kProbeTimestamp = 1;

    // The returned function holds `this`, so the recorder must not move or be destroyed while a
    // server can still call it.
    AVDataCallback DataCallback()
    {
        return [this](bool isVideo, std::string uuid, char* payload, int length, uint32_t timestamp) {
            // The flag matters because other tests send ordinary frames with timestamp 1, which
            // must be kept.
            if (isVideo && timestamp == kProbeTimestamp && probing)
                return;
            Delivery d{isVideo, uuid, payload == nullptr, {}, timestamp, std::nullopt};
            if (payload)
                d.payload.assign(payload, payload + length);
            // This read can take up to 5 seconds, so it comes before the lock; Count and WaitFor
            // stay free to run on the test thread meanwhile.
            if (feedback && timestamp >= kCheckedTimestamps)
                d.ackSeenFirst = Read(*feedback.load(), 39, 5000);
            std::lock_guard<std::mutex> lock(mutex);
            deliveries.push_back(std::move(d));
        };
    }
    AVDisconnectCallback DisconnectCallback()
    {
        return [this] { ++disconnects; };
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries.size();
    }
    // Swapping empties the list under the lock, so the next WaitFor counts from zero again.
    std::vector<Delivery> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Delivery> out;
        out.swap(deliveries);
        return out;
    }
    bool WaitFor(size_t n) { return kstest::WaitUntil([&] { return Count() >= n; }); }

    // Atomic because the test thread sets and clears it while the server thread reads it. Null
    // turns the acknowledgement check off.
    std::atomic<LoopbackClient*> feedback{nullptr};
    // A plain bool is enough under that rule, since the server thread only reads it.
    bool probing = false;  // set before the server starts
    std::atomic<int> disconnects{0};
    std::mutex mutex;
    std::vector<Delivery> deliveries;
};

// The call-backs are set after the server has started. That works because the tests connect their
// clients only after this function returns, so no packet can arrive earlier. A failed start is
// recorded as a failure, but the server is still returned.
std::unique_ptr<AVTcpManager> StartServer(const std::string& uuid, bool isVideo, const std::string& senderIp,
                                          const std::vector<unsigned short>& ports, Recorder& recorder)
{
    auto server = std::make_unique<AVTcpManager>(uuid, isVideo, 3, senderIp);
    EXPECT_TRUE(server->StartTcpServer(ports.data(), int(ports.size())));
    server->SetDataCallback(recorder.DataCallback());
    server->SetDisconnectCallback(recorder.DisconnectCallback());
    return server;
}

// Lists kStreamPortCount consecutive ports, the form in which StartTcpServer takes the candidates
// to try.
std::vector<unsigned short> Range(unsigned short first)
{
    std::vector<unsigned short> ports;
    for (int i = 0; i < kStreamPortCount; ++i)
        ports.push_back(uint16_t(first + i));
    return ports;
}

// The adapter address the video servers bind their feedback listeners to, as
// the network monitor reports it inside the namespace.
std::string AdapterAddress()
{
    std::string ip;
    // The address may not be known at once, so it is polled. If it never comes, the empty string
    // is returned.
    kstest::WaitUntil([&] {
        ip = AppState::GetInstance()->GetNetworkInfo().ip;
        return !ip.empty();
    });
    return ip;
}

// Records travel on another connection than frames; a frame whose record is
// not stored yet is not acknowledged. A probe frame is sent until its own
// acknowledgement comes back: every record sent before the probe's is then stored.
bool PrimeFeedback(LoopbackClient& video, LoopbackClient& feedback, const std::vector<uint32_t>& sequences)
{
    // Far away from the sequences used by the tests, so the probe's acknowledgement cannot be
    // mistaken for that of a real frame.
    const uint32_t probe = 0xFFFF0000u;
    Bytes records;
    for (uint32_t s : sequences) {
        const Bytes r = FeedbackRecord(s);
        records.insert(records.end(), r.begin(), r.end());
    }
    const Bytes p = FeedbackRecord(probe);
    // The probe's record goes last: TCP keeps the order, so its arrival implies that of the
    // records before it.
    records.insert(records.end(), p.begin(), p.end());
    if (!Send(feedback, records))
        return false;
    // Up to 200 attempts with a 25 ms wait each bound the whole exchange to about 5 seconds.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (!Send(video, VideoPacket(1, probe, Recorder::kProbeTimestamp, {'p'})))
            return false;
        // An acknowledgement for another sequence ends the attempts with false, as the expected
        // counts would no longer hold.
        if (auto ack = Read(feedback, 39, 25))
            return Be32(*ack, 3) == probe;
    }
    return false;
}

// Sends the same kinds of frame cut in three ways and compares payload, order, acknowledgement and
// running totals. The connections stay open through the cases, so the totals keep growing, and the
// last part shows that framing survives a packet without a body.
TEST(AVTcpManagerTest, VideoFramesAreAcknowledgedThenDeliveredWhole)
{
    KS_RUN_IN_NETNS(net, {
        const std::string adapter = AdapterAddress();
        EXPECT_FALSE(adapter.empty());
        Recorder recorder;
        recorder.probing = true;
        auto server = StartServer("video-sender", true, net.peer, Range(kVideoPortFirst), recorder);
        EXPECT_EQ(server->GetPort(), kVideoPortFirst);
        EXPECT_EQ(server->GetCTcpPort(), kVideoPortFirst + 1);

        LoopbackClient video, feedback;
        EXPECT_TRUE(video.Connect(server->GetPort(), 0, adapter.c_str(), net.peer.c_str()));
        EXPECT_TRUE(feedback.Connect(server->GetCTcpPort(), 0, adapter.c_str(), net.peer.c_str()));
        recorder.feedback = &feedback;

        const Bytes frame = Payload(3000, 1);
        const Bytes small = Payload(17, 2);
        const struct {
            const char* name;
            Bytes stream;
            // Bytes per send, with 0 for one send. Pieces of 5 bytes split the header itself, so
            // the server has to collect it over several reads.
            size_t piece;
            std::vector<std::pair<uint32_t, Bytes>> frames;  // sequence, payload
        } cases[] = {
            {"one byte at a time", VideoPacket(int32_t(frame.size()), 10, 1000, frame), 1, {{10, frame}}},
            {"two packets in one send",
             [&] {
                 // Two whole packets share one buffer, so the end of the first must not swallow
                 // the start of the second.
                 Bytes b = VideoPacket(int32_t(small.size()), 11, 1001, small);
                 const Bytes c = VideoPacket(int32_t(frame.size()), 12, 1002, frame);
                 b.insert(b.end(), c.begin(), c.end());
                 return b;
             }(),
             0,
             {{11, small}, {12, frame}}},
            {"split inside the header", VideoPacket(int32_t(small.size()), 13, 1003, small), 5, {{13, small}}},
        };
        uint32_t count = 0;
        uint64_t total = 0;
        for (const auto& c : cases) {
            std::vector<uint32_t> sequences;
            for (const auto& f : c.frames)
                sequences.push_back(f.first);
            // Records are stored per sequence, so each case primes its own before its frames go
            // out.
            EXPECT_TRUE(PrimeFeedback(video, feedback, sequences)) << c.name;
            // The expected totals cover acknowledged frames only, with one byte for the probe.
            // After the first case they are 2 frames and 3001 bytes; the second adds a probe, 17
            // and 3000 bytes, giving 5 and 6019; the third ends at 7 and 6037.
            count += 1;  // the probe
            total += 1;
            EXPECT_TRUE(Send(video, c.stream, c.piece)) << c.name;
            // Probe frames are not in this count, because the recorder drops them while probing is
            // set.
            EXPECT_TRUE(recorder.WaitFor(c.frames.size())) << c.name;
            const auto got = recorder.Take();
            EXPECT_EQ(got.size(), c.frames.size()) << c.name;
            for (size_t i = 0; i < got.size() && i < c.frames.size(); ++i) {
                const auto& d = got[i];
                EXPECT_TRUE(d.isVideo);
                EXPECT_EQ(d.uuid, "video-sender");
                EXPECT_EQ(d.payload, c.frames[i].second) << c.name;
                // Timestamps run along with the sequences: sequence 12 gives 1000 + 12 - 10 =
                // 1002.
                EXPECT_EQ(d.timestamp, 1000 + c.frames[i].first - 10) << c.name;
                EXPECT_TRUE(d.ackSeenFirst) << c.name << ": no acknowledgement before delivery";
                // Without an acknowledgement there is nothing to decode, and the frame is left out
                // of the expected totals.
                if (!d.ackSeenFirst)
                    continue;
                count += 1;
                total += c.frames[i].second.size();
                EXPECT_EQ(Be32(*d.ackSeenFirst, 3), c.frames[i].first) << c.name;
                // The frame count is at offset 27 and the 64-bit byte total at 31, which ends the
                // 39-byte acknowledgement.
                EXPECT_EQ(Be32(*d.ackSeenFirst, 27), count) << c.name;
                EXPECT_EQ(Be64(*d.ackSeenFirst, 31), total) << c.name << ": acknowledged with its length";
            }
        }

        // Length 0 delivers an empty packet; the next bytes start a new header.
        recorder.feedback = nullptr;
        Bytes empty = VideoPacket(0, 20, 20, {});
        const Bytes after = VideoPacket(int32_t(small.size()), 21, 21, small);
        empty.insert(empty.end(), after.begin(), after.end());
        EXPECT_TRUE(Send(video, empty));
        EXPECT_TRUE(recorder.WaitFor(2));
        const auto got = recorder.Take();
        EXPECT_EQ(got.size(), 2u);
        if (got.size() == 2) {
            EXPECT_TRUE(got[0].null);
            EXPECT_EQ(got[0].timestamp, 20u);
            EXPECT_EQ(got[1].payload, small);
        }
        EXPECT_EQ(recorder.disconnects.load(), 0);
        return 0;
    });
}

// A valid packet is followed by a header that claims one byte more than the limit, with just 10
// bytes behind it. The refusal must therefore come from the length alone, without waiting for the
// body. The valid packet is still delivered, one disconnect is reported, and the next client is
// served without adding another.
TEST(AVTcpManagerTest, VideoAboveTheCapDropsTheConnection)
{
    KS_RUN_IN_NETNS(net, {
        const std::string adapter = AdapterAddress();
        Recorder recorder;
        auto server = StartServer("video-sender", true, net.peer, Range(kVideoPortFirst), recorder);
        LoopbackClient video;
        EXPECT_TRUE(video.Connect(server->GetPort(), 0, adapter.c_str(), net.peer.c_str()));
        const Bytes small = Payload(10, 3);
        Bytes stream = VideoPacket(10, 1, 1, small);
        const Bytes huge = VideoPacket(kMaxVideoPacketBytes + 1, 2, 2, small);
        stream.insert(stream.end(), huge.begin(), huge.end());
        EXPECT_TRUE(Send(video, stream));
        EXPECT_TRUE(video.WaitClosedByPeer());
        EXPECT_TRUE(kstest::WaitUntil([&] { return recorder.disconnects.load() == 1; }));
        EXPECT_TRUE(kstest::LogContains("bytes refused"));
        EXPECT_EQ(recorder.Take().size(), 1u) << "the packet before the bad header was delivered";

        // The server listens on and serves the next connection.
        LoopbackClient again;
        EXPECT_TRUE(again.Connect(server->GetPort(), 0, adapter.c_str(), net.peer.c_str()));
        EXPECT_TRUE(Send(again, VideoPacket(10, 3, 3, small)));
        EXPECT_TRUE(recorder.WaitFor(1));
        EXPECT_EQ(recorder.disconnects.load(), 1);
        return 0;
    });
}

// Unlike video, an audio packet that is too long does not end the connection: its body is skipped,
// and the next header is found right behind it. A length of 65535 is still delivered, while 70000
// is not.
TEST(AVTcpManagerTest, AudioKeepsItsFramingPastOversizedPackets)
{
    Recorder recorder;
    const unsigned short port = uint16_t(kstest::FreeLoopbackPort());
    auto server = StartServer("audio-sender", false, "127.0.0.1", {port}, recorder);
    // Audio has no feedback port, which is announced as 0.
    EXPECT_EQ(server->GetCTcpPort(), 0);
    LoopbackClient audio;
    ASSERT_TRUE(audio.Connect(server->GetPort()));
    const Bytes aac = Payload(300, 4);
    const Bytes big = Payload(70000, 5);
    // The oversized packet comes first, so an error in skipping it would damage the three packets
    // after it.
    Bytes stream = AudioPacket(70000, 1, big);
    for (const Bytes& b : {AudioPacket(300, 2, aac), AudioPacket(65535, 3, Payload(65535, 6)), AudioPacket(300, 4, aac)})
        stream.insert(stream.end(), b.begin(), b.end());
    // Pieces of 1000 bytes spread the oversized body over about 70 sends, so it has to be skipped
    // across many reads.
    ASSERT_TRUE(Send(audio, stream, 1000));
    // Four packets are sent but three are expected; the timestamps 2 and 4 checked below show that
    // the first is the one missing.
    ASSERT_TRUE(recorder.WaitFor(3));
    const auto got = recorder.Take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].timestamp, 2u);
    EXPECT_EQ(got[0].payload, aac);
    EXPECT_FALSE(got[0].isVideo);
    EXPECT_EQ(got[1].payload.size(), 65535u);
    EXPECT_EQ(got[2].timestamp, 4u);
    EXPECT_TRUE(kstest::LogContains("delete audio data:"));
}

// Replacing a connection and losing one look alike to the closed client but not to the owner: the
// disconnect call-back runs for the loss and not for the replacement.
TEST(AVTcpManagerTest, NewestConnectionWinsAndAClosedOneIsReportedOnce)
{
    Recorder recorder;
    const unsigned short port = uint16_t(kstest::FreeLoopbackPort());
    auto server = StartServer("audio-sender", false, "127.0.0.1", {port}, recorder);
    LoopbackClient first, second;
    ASSERT_TRUE(first.Connect(server->GetPort()));
    ASSERT_TRUE(Send(first, AudioPacket(3, 1, {'a', 'b', 'c'})));
    // Waiting for this delivery makes sure the first connection is really being served before the
    // second one arrives.
    ASSERT_TRUE(recorder.WaitFor(1));
    ASSERT_TRUE(second.Connect(server->GetPort()));
    EXPECT_TRUE(first.WaitClosedByPeer()) << "the newer connection replaces the first";
    ASSERT_TRUE(Send(second, AudioPacket(3, 2, {'d', 'e', 'f'})));
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.disconnects.load(), 0) << "a replaced connection is not a disconnect";

    second.Close();
    // Waits for at least one report. The exact count is checked after the third client's packet,
    // so that a second report would have had time to show.
    ASSERT_TRUE(kstest::WaitUntil([&] { return recorder.disconnects.load() >= 1; }));
    LoopbackClient third;
    ASSERT_TRUE(third.Connect(server->GetPort()));
    ASSERT_TRUE(Send(third, AudioPacket(3, 3, {'g', 'h', 'i'})));
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(recorder.disconnects.load(), 1);
    const auto got = recorder.Take();
    EXPECT_EQ(got.back().timestamp, 3u);
}

// A video server takes two neighbouring ports, stream and feedback. With the first port held, the
// first server gets offsets 1 and 2 and the next one 3 and 4. With offset 6 held on the adapter's
// address, the server at 5 runs without feedback. A last server offered only the occupied port 5
// must fail and report 0 for both.
TEST(AVTcpManagerTest, PortsFallBackAlongTheirRanges)
{
    KS_RUN_IN_NETNS(net, {
        const std::string adapter = AdapterAddress();
        // Someone holds the first video and audio ports.
        const kstest::PortHolder h1(kVideoPortFirst), h2(kAudioPortFirst);
        Recorder r1, r2, r3, r4;
        auto video = StartServer("a", true, net.peer, Range(kVideoPortFirst), r1);
        EXPECT_EQ(video->GetPort(), kVideoPortFirst + 1);
        EXPECT_EQ(video->GetCTcpPort(), kVideoPortFirst + 2);
        auto audio = StartServer("a", false, net.peer, Range(kAudioPortFirst), r2);
        EXPECT_EQ(audio->GetPort(), kAudioPortFirst + 1);
        EXPECT_EQ(audio->GetCTcpPort(), 0);
        // The next sender's video server skips the first one's feedback port.
        auto video2 = StartServer("b", true, net.peer, Range(kVideoPortFirst), r3);
        EXPECT_EQ(video2->GetPort(), kVideoPortFirst + 3);
        EXPECT_EQ(video2->GetCTcpPort(), kVideoPortFirst + 4);

        // A feedback port held on the adapter's address: no acknowledgements
        // (announced as 0), the stream itself still works.
        const kstest::PortHolder h3(kVideoPortFirst + 6, adapter.c_str());
        EXPECT_TRUE(h3.held());
        const std::vector<unsigned short> fifth = {kVideoPortFirst + 5};
        auto video3 = StartServer("c", true, net.peer, fifth, r4);
        EXPECT_EQ(video3->GetPort(), kVideoPortFirst + 5);
        EXPECT_EQ(video3->GetCTcpPort(), 0);
        LoopbackClient stream;
        EXPECT_TRUE(stream.Connect(video3->GetPort(), 0, adapter.c_str(), net.peer.c_str()));
        EXPECT_TRUE(Send(stream, VideoPacket(2, 1, 1, {'o', 'k'})));
        EXPECT_TRUE(r4.WaitFor(1));

        // Nothing free: port 0 and no worker.
        AVTcpManager none("d", true, 3, net.peer);
        EXPECT_FALSE(none.StartTcpServer(fifth.data(), 1));
        EXPECT_EQ(none.GetPort(), 0);
        EXPECT_EQ(none.GetCTcpPort(), 0);
        return 0;
    });
}

// Nine senders starting at the same instant race for the same ranges: a
// port bound by one server between another's bind and listen, or a feedback
// port taken by another sender's video server, must send the loser on to the
// next pair, never leave it with port 0. Ten rounds, each with all nine
// starting together; every port is distinct and reaches its own server.
TEST(AVTcpManagerTest, SimultaneousStartsAllGetUsablePortPairs)
{
    KS_RUN_IN_NETNS(net, {
        const std::string adapter = AdapterAddress();
        constexpr int kSenders = 9;
        const std::vector<unsigned short> videoPorts = Range(kVideoPortFirst);
        const std::vector<unsigned short> audioPorts = Range(kAudioPortFirst);
        for (int round = 0; round < 10; ++round) {
            // Declared before the servers, so destroyed after them. The vector is built at its
            // full size, because a Recorder holds a mutex and atomics and cannot be moved.
            std::vector<Recorder> recorders(kSenders);
            std::vector<std::unique_ptr<AVTcpManager>> video(kSenders), audio(kSenders);
            // Acts as a starting gate: each thread counts itself in and spins until all nine are
            // ready, so the starts overlap as closely as possible.
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < kSenders; ++i) {
                threads.emplace_back([&, i] {
                    const std::string uuid = "sender-" + std::to_string(i);
                    // Each thread touches only the elements at its own index, so the vectors need
                    // no lock.
                    video[i] = std::make_unique<AVTcpManager>(uuid, true, 3, net.peer);
                    audio[i] = std::make_unique<AVTcpManager>(uuid, false, 3, net.peer);
                    // Set before the start here, in contrast to StartServer. Audio servers get no
                    // call-back, as only their ports and connections are tested.
                    video[i]->SetDataCallback(recorders[i].DataCallback());
                    ++ready;
                    while (ready.load() < kSenders)
                        std::this_thread::yield();
                    // The results are not looked at in the threads; a failed start shows up after
                    // the join as port 0.
                    video[i]->StartTcpServer(videoPorts.data(), int(videoPorts.size()));
                    audio[i]->StartTcpServer(audioPorts.data(), int(audioPorts.size()));
                });
            }
            // The join comes before the ports are read, so the starts are finished and the
            // servers' state is visible to this thread.
            for (std::thread& t : threads)
                t.join();
            std::vector<unsigned short> taken;
            for (int i = 0; i < kSenders; ++i) {
                const unsigned short v = video[i]->GetPort();
                const unsigned short c = video[i]->GetCTcpPort();
                const unsigned short a = audio[i]->GetPort();
                EXPECT_NE(v, 0) << "round " << round << " sender " << i;
                EXPECT_NE(a, 0) << "round " << round << " sender " << i;
                EXPECT_EQ(c, v + 1) << "round " << round << " sender " << i;
                // Three ports per sender make 27 per round, collected to look for duplicates.
                taken.insert(taken.end(), {v, c, a});
                LoopbackClient videoClient, feedbackClient, audioClient;
                EXPECT_TRUE(feedbackClient.Connect(c, 0, adapter.c_str(), net.peer.c_str())) << "round " << round;
                EXPECT_TRUE(audioClient.Connect(a, 0, adapter.c_str(), net.peer.c_str())) << "round " << round;
                EXPECT_TRUE(videoClient.Connect(v, 0, adapter.c_str(), net.peer.c_str())) << "round " << round;
                // Connecting proves only that someone listens. The delivery to recorder i proves
                // that the port belongs to sender i's own server.
                EXPECT_TRUE(Send(videoClient, VideoPacket(2, 7, 7, {'o', 'k'})));
                EXPECT_TRUE(recorders[i].WaitFor(1)) << "round " << round << ": video port " << v
                                                     << " is not sender " << i << "'s";
            }
            std::sort(taken.begin(), taken.end());
            // After sorting, equal ports are neighbours, so adjacent_find detects one that was
            // handed out twice.
            EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << "a port shared, round " << round;
            // Ends at the first bad round, so that its messages are not buried under those of
            // later rounds.
            if (::testing::Test::HasFailure())
                return 1;
        }
        return 0;
    });
}

// The server is told net.peer as its sender; the stranger connects to the same port from
// net.local. It must be closed and logged without displacing the sender, although a newer
// connection normally replaces the older one. Its packet with timestamp 2 must not be delivered,
// so the two deliveries end with timestamp 3, and no disconnect is reported.
TEST(AVTcpManagerTest, OnlyTheSenderMayConnect)
{
    KS_RUN_IN_NETNS(net, {
        Recorder recorder;
        auto server = StartServer("audio-sender", false, net.peer, Range(kAudioPortFirst), recorder);
        LoopbackClient sender;
        EXPECT_TRUE(sender.Connect(server->GetPort(), 0, net.local.c_str(), net.peer.c_str()));
        EXPECT_TRUE(Send(sender, AudioPacket(1, 1, {'s'})));
        EXPECT_TRUE(recorder.WaitFor(1));

        LoopbackClient stranger;
        EXPECT_TRUE(stranger.Connect(server->GetPort(), 0, net.local.c_str(), net.local.c_str()));
        Send(stranger, AudioPacket(1, 2, {'x'}));
        EXPECT_TRUE(stranger.WaitClosedByPeer());
        EXPECT_TRUE(kstest::WaitUntil([] { return kstest::LogContains("Screen refused stream connection from"); }));

        // The sender's connection is still the one served.
        EXPECT_TRUE(Send(sender, AudioPacket(1, 3, {'t'})));
        EXPECT_TRUE(recorder.WaitFor(2));
        const auto got = recorder.Take();
        EXPECT_EQ(got.size(), 2u);
        EXPECT_EQ(got.back().timestamp, 3u);
        EXPECT_EQ(recorder.disconnects.load(), 0);
        return 0;
    });
}

}  // namespace
