// The stream framer on hand-built byte streams, each fed whole, one byte at
// a time and in uneven pieces: the packets that come out must not depend on
// how the bytes were cut.
#include "projection/StreamPacket.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StreamPackets.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<char>;

using kstest::AudioPacket;
using kstest::VideoPacket;

// The step of 7 shares no factor with 256, so the pattern repeats only after 256 bytes, and a
// lost, doubled or shifted byte shows in the comparison. With seed 3 the payload starts 3, 10, 17.
Bytes Payload(size_t n, char seed)
{
    Bytes p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = char(seed + i * 7);
    return p;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One call of the framer's sink, copied so that it can be compared after the framer is gone. The
// null flag records that the sink got a null pointer, which an empty payload alone would not tell.
struct Delivered {
    uint32_t sequence;
    uint32_t timestamp;
    bool null;
    Bytes payload;
    bool paddingZero;
    bool operator==(const Delivered& o) const
    {
        return sequence == o.sequence && timestamp == o.timestamp && null == o.null && payload == o.payload &&
               paddingZero == o.paddingZero;
    }
};

std::ostream& operator<<(std::ostream& os, const Delivered& d)
{
    return os << "{seq " << d.sequence << ", ts " << d.timestamp << ", " << (d.null ? "null" : "data") << ", "
              << d.payload.size() << " bytes, padding " << (d.paddingZero ? "zero" : "dirty") << "}";
}

// An empty payload is expected as a null pointer, not as a pointer with length 0, and the padding
// counts as zero in both cases.
Delivered Expect(uint32_t sequence, uint32_t timestamp, const Bytes& payload)
{
    return {sequence, timestamp, payload.empty(), payload, true};
}

struct Outcome {
    std::vector<Delivered> packets;
    bool ok;
};

// Runs one framer over the stream in pieces of the given size, the last one shorter when the size
// does not divide evenly. Feeding ends at the first Consume that returns false, so ok is the
// result of the last call and the packets are those delivered up to then. The piece must not be 0,
// or the loop would not advance.
Outcome Feed(bool isVideo, const Bytes& stream, size_t piece)
{
    StreamFramer framer(isVideo);
    Outcome out{{}, true};
    auto sink = [&](uint32_t sequence, uint32_t timestamp, char* payload, int length) {
        Delivered d{sequence, timestamp, payload == nullptr, {}, true};
        if (payload) {
            d.payload.assign(payload, payload + length);
            // Reads kPacketPadding bytes past length, so the framer's buffer has to extend that
            // far behind each non-null payload. One non-zero byte there makes the packet differ
            // from Expect.
            for (int i = 0; i < kPacketPadding; ++i)
                d.paddingZero = d.paddingZero && payload[length + i] == 0;
        }
        out.packets.push_back(std::move(d));
    };
    for (size_t at = 0; at < stream.size() && out.ok; at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        out.ok = framer.Consume(stream.data() + at, n, sink);
    }
    return out;
}

TEST(StreamFramerTest, PacketsDoNotDependOnHowTheStreamIsCut)
{
    const Bytes five = Payload(5, 'a');
    const Bytes frame = Payload(300 * 1024, 3);
    const Bytes aac = Payload(400, 9);
    const Bytes maxAac = Payload(kMaxAudioPacketBytes, 1);
    const Bytes skipped = Payload(70000, 5);

    const struct {
        const char* name;
        bool isVideo;
        Bytes stream;
        std::vector<Delivered> expected;
        // The announced length may differ from the bytes that follow. With 0x7FFFFFFF announced
        // and 400 bytes behind it, the audio stream ends in the middle of the skip, which still
        // counts as ok with no packet, while the same length on video ends the stream.
        bool ok;
    } cases[] = {
        {"video packet", true, VideoPacket(5, 0x01020304, 0xA0B0C0D0, five), {Expect(0x01020304, 0xA0B0C0D0, five)}, true},
        {"two video packets", true, Cat({VideoPacket(5, 1, 10, five), VideoPacket(int32_t(frame.size()), 2, 20, frame)}),
         {Expect(1, 10, five), Expect(2, 20, frame)}, true},
        {"length 0, then a packet", true, Cat({VideoPacket(0, 7, 70, {}), VideoPacket(5, 8, 80, five)}),
         {Expect(7, 70, {}), Expect(8, 80, five)}, true},
        {"negative length is empty", true, Cat({VideoPacket(-1, 9, 90, {}), VideoPacket(5, 10, 100, five)}),
         {Expect(9, 90, {}), Expect(10, 100, five)}, true},
        {"video above the cap drops the stream", true,
         Cat({VideoPacket(5, 1, 1, five), VideoPacket(kMaxVideoPacketBytes + 1, 2, 2, five), VideoPacket(5, 3, 3, five)}),
         {Expect(1, 1, five)}, false},
        {"largest length does not overflow", true, VideoPacket(0x7FFFFFFF, 1, 1, five), {}, false},
        {"audio packet", false, AudioPacket(int32_t(aac.size()), 0x11223344, aac), {Expect(0, 0x11223344, aac)}, true},
        {"audio at the limit", false, Cat({AudioPacket(kMaxAudioPacketBytes, 5, maxAac), AudioPacket(5, 6, five)}),
         {Expect(0, 5, maxAac), Expect(0, 6, five)}, true},
        {"oversized audio is skipped by its length", false,
         Cat({AudioPacket(70000, 1, skipped), AudioPacket(5, 2, five), AudioPacket(0, 3, {})}),
         {Expect(0, 2, five), Expect(0, 3, {})}, true},
        {"audio announcing 2 GiB is skipped without a buffer", false, AudioPacket(0x7FFFFFFF, 1, aac), {}, true},
    };
    for (const auto& c : cases) {
        for (size_t piece : {c.stream.size(), size_t(1), size_t(7), size_t(4096)}) {
            const Outcome got = Feed(c.isVideo, c.stream, piece);
            EXPECT_EQ(got.ok, c.ok) << c.name << ", pieces of " << piece;
            EXPECT_EQ(got.packets, c.expected) << c.name << ", pieces of " << piece;
        }
    }
    EXPECT_TRUE(kstest::LogContains("delete audio data:0,70000"));
}

TEST(StreamFramerTest, VideoAtTheCapIsDelivered)
{
    // Exactly at the cap; the table above announces one byte more and expects the stream to end.
    const Bytes big = Payload(kMaxVideoPacketBytes, 2);
    const Outcome got = Feed(true, VideoPacket(kMaxVideoPacketBytes, 5, 6, big), 65536);
    EXPECT_TRUE(got.ok);
    ASSERT_EQ(got.packets.size(), 1u);
    EXPECT_EQ(got.packets[0], Expect(5, 6, big));
}

}  // namespace
