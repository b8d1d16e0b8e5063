// How the group video server cuts an access unit into packets: SPS and PPS
// with 4-byte start codes go alone, everything else in the runs between.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screengroup/ScreenGroupTcpServer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Adds nothing between the parts, so in a joined frame only the next start code shows where a unit
// ends.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The digit in each name is the length of the start code: 4 for 0 0 0 1, 3 for 0 0 1. The lone
// zero inside kIdr4 is payload and must not cut it.
const Bytes kSps4 = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAB};
const Bytes kPps4 = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr4 = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kAud4 = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kSlice4 = {0, 0, 0, 1, 0x41, 0x9A, 0x02};
const Bytes kSps3 = {0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
const Bytes kPps3 = {0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr3 = {0, 0, 1, 0x65, 0x88, 0x84};

// Copies each run out of the frame so that rows compare by content. A run is half-open: kSps4 at
// the front of a frame is begin 0, end 9.
std::vector<Bytes> Cut(const Bytes& frame)
{
    std::vector<Bytes> packets;
    const char* data = reinterpret_cast<const char*>(frame.data());
    // An empty vector's data() may or may not be null, so null is passed outright to pin that
    // case.
    for (const GroupPacketRun& run : CutGroupPackets(frame.empty() ? nullptr : data, static_cast<unsigned>(frame.size())))
        packets.emplace_back(frame.begin() + run.begin, frame.begin() + run.end);
    return packets;
}

// In each row the expected packets, put end to end, give the frame again, so a lost, repeated or
// reordered byte fails too.
TEST(PacketSplitTest, RuleTable)
{
    const struct {
        const char* name;
        Bytes frame;
        std::vector<Bytes> packets;
    } rows[] = {
        {"key frame", Join({kSps4, kPps4, kIdr4}), {kSps4, kPps4, kIdr4}},
        {"delimiter first", Join({kAud4, kSps4, kPps4, kIdr4}), {kAud4, kSps4, kPps4, kIdr4}},
        {"slices after the parameter sets stay together", Join({kSps4, kPps4, kIdr4, kSlice4}),
         {kSps4, kPps4, Join({kIdr4, kSlice4})}},
        {"no parameter sets", Join({kSlice4, kSlice4}), {Join({kSlice4, kSlice4})}},
        {"3-byte start codes are not split", Join({kSps3, kPps3, kIdr3}), {Join({kSps3, kPps3, kIdr3})}},
        {"parameter sets end at a 3-byte start code", Join({kSps4, kPps4, kIdr3}), {kSps4, kPps4, kIdr3}},
        {"trailing SPS", kSps4, {kSps4}},
        {"trailing PPS after an SPS", Join({kSps4, kPps4}), {kSps4, kPps4}},
        {"start code with nothing after it", Bytes{0, 0, 0, 1}, {Bytes{0, 0, 0, 1}}},
        {"empty frame", Bytes{}, {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Cut(row.frame), row.packets) << row.name;
}

TEST(PacketSplitTest, GroupVideoPortsAreTheTwentyFiveFrom49425)
{
    const unsigned short* ports = GroupVideoPorts();
    for (int i = 0; i < kGroupVideoPortCount; ++i)
        EXPECT_EQ(ports[i], 49425 + i);
    // The loop would pass with any count; this pins it to 25, as 49425 + 24 = 49449.
    EXPECT_EQ(ports[kGroupVideoPortCount - 1], 49449);
}

}  // namespace
