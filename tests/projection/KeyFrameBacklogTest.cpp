// Which frames a window keeps before its sink is open: hand-made access
// units for each case, and the real encoder's units for the classification.
// The pace of key-frame requests, on a clock of the test's own.
#include "projection/KeyFrameBacklog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/ViewdeckTestSupport.h"

namespace {

using Unit = std::vector<uint8_t>;

// Annex-B units as an encoder writes them: delimiter, then parameter sets
// and slices, with 4- and 3-byte start codes.
const Unit kAud = {0, 0, 0, 1, 0x09, 0xF0};
const Unit kSps = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E};
const Unit kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Unit kIdrSlice = {0, 0, 1, 0x65, 0x88, 0x84, 0x00};
const Unit kPSlice = {0, 0, 1, 0x41, 0x9A, 0x02, 0x00};

Unit Join(std::initializer_list<Unit> parts)
{
    Unit out;
    for (const Unit& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Unit kKeyFrame = Join({kAud, kSps, kPps, kIdrSlice});
const Unit kBareIdr = Join({kAud, kIdrSlice});
const Unit kParameterSets = Join({kAud, kSps, kPps});
const Unit kPFrame = Join({kAud, kPSlice});

TEST(KeyFrameBacklogTest, KeepsFramesFromTheLatestKeyFrame)
{
    const struct {
        const char* name;
        std::vector<Unit> frames;
        size_t kept;
        bool missed;
    } cases[] = {
        {"key frame and what follows", {kKeyFrame, kPFrame, kPFrame}, 3, false},
        {"predicted frames before any key frame", {kPFrame, kPFrame}, 0, true},
        {"a later key frame starts over", {kKeyFrame, kPFrame, kKeyFrame, kPFrame}, 2, false},
        {"a key frame ends a miss", {kPFrame, kKeyFrame, kPFrame}, 2, false},
        {"parameter sets sent apart from their IDR", {kParameterSets, kBareIdr, kPFrame}, 3, false},
        {"an IDR alone starts a group", {kPFrame, kBareIdr, kPFrame}, 2, false},
        {"an IDR after pictures starts over", {kKeyFrame, kPFrame, kBareIdr}, 1, false},
        {"empty frames change nothing", {kKeyFrame, Unit()}, 1, false},
    };
    for (const auto& c : cases) {
        KeyFrameBacklog backlog;
        for (const Unit& f : c.frames)
            backlog.Add(f.data(), f.size());
        EXPECT_EQ(backlog.FrameCount(), c.kept) << c.name;
        EXPECT_EQ(backlog.HasKeyFrame(), c.kept > 0) << c.name;
        EXPECT_EQ(backlog.MissedKeyFrame(), c.missed) << c.name;
        const auto taken = backlog.Take();
        ASSERT_EQ(taken.size(), c.kept) << c.name;
        if (!taken.empty()) {
            EXPECT_TRUE(ClassifyAccessUnit(taken[0].data(), taken[0].size()).StartsGroup()) << c.name;
        }
        EXPECT_EQ(backlog.FrameCount(), 0u) << c.name;
    }
}

// A group past a cap is given up whole (a decoder cannot start in its
// middle), and the backlog says a key frame is wanted.
TEST(KeyFrameBacklogTest, GroupPastACapIsGivenUp)
{
    KeyFrameBacklog byCount;
    byCount.Add(kKeyFrame.data(), kKeyFrame.size());
    for (size_t i = 1; i < KeyFrameBacklog::kMaxFrames; ++i)
        byCount.Add(kPFrame.data(), kPFrame.size());
    EXPECT_EQ(byCount.FrameCount(), KeyFrameBacklog::kMaxFrames);
    byCount.Add(kPFrame.data(), kPFrame.size());
    EXPECT_EQ(byCount.FrameCount(), 0u);
    EXPECT_TRUE(byCount.MissedKeyFrame());
    byCount.Add(kPFrame.data(), kPFrame.size());
    EXPECT_EQ(byCount.FrameCount(), 0u) << "no group to continue";

    KeyFrameBacklog byBytes;
    Unit big = kPFrame;
    big.resize(KeyFrameBacklog::kMaxBytes / 2, 0x5A);
    byBytes.Add(kKeyFrame.data(), kKeyFrame.size());
    byBytes.Add(big.data(), big.size());
    EXPECT_EQ(byBytes.FrameCount(), 2u);
    byBytes.Add(big.data(), big.size());
    EXPECT_EQ(byBytes.FrameCount(), 0u);
    EXPECT_TRUE(byBytes.MissedKeyFrame());
}

// The encoder's own units: its first is an IDR picture with its parameter
// sets, the rest are predicted pictures.
TEST(KeyFrameBacklogTest, RealEncoderUnitsAreClassified)
{
    kstest::TempFolders folders;
    const std::string clip = vdtest::MakeH264Clip(folders.root(), 64, 48, 5);
    ASSERT_FALSE(clip.empty()) << "ffmpeg made no clip";
    const auto units = vdtest::SplitAccessUnits(vdtest::ReadBytes(clip));
    ASSERT_EQ(units.size(), 5u);
    for (size_t i = 0; i < units.size(); ++i) {
        const AccessUnitKind kind = ClassifyAccessUnit(units[i].data(), units[i].size());
        EXPECT_TRUE(kind.slice) << i;
        EXPECT_EQ(kind.idr, i == 0) << i;
        EXPECT_EQ(kind.parameterSets, i == 0) << i;
    }
}

// Units without a picture wait for the next picture and go on in front of it,
// in order; a picture with nothing held goes on as it is; a unit that would
// pass the bound goes on with what is held.
TEST(PictureJoinerTest, UnitsWithoutAPictureGoOnInFrontOfTheNextPicture)
{
    const Unit large(PictureJoiner::kMaxBytes, 0xAB);  // no start code: no picture
    struct Case {
        const char* name;
        std::vector<Unit> in;
        std::vector<Unit> out;  // what goes on, in order
    } cases[] = {
        {"a picture alone", {kPFrame}, {kPFrame}},
        {"separate parameter sets", {kSps, kPps, kIdrSlice, kPFrame}, {Join({kSps, kPps, kIdrSlice}), kPFrame}},
        {"a whole key frame", {kKeyFrame}, {kKeyFrame}},
        {"held units never alone", {kAud, kSps}, {}},
        {"past the bound", {kSps, large}, {Join({kSps, large})}},
    };
    for (const Case& c : cases) {
        PictureJoiner joiner;
        std::vector<Unit> out;
        for (const Unit& unit : c.in) {
            const uint8_t* data = unit.data();
            size_t size = unit.size();
            if (joiner.Join(data, size))
                out.emplace_back(data, data + size);
        }
        EXPECT_EQ(out, c.out) << c.name;
    }
    PictureJoiner cleared;
    const uint8_t* data = kSps.data();
    size_t size = kSps.size();
    EXPECT_FALSE(cleared.Join(data, size));
    cleared.Clear();
    data = kPFrame.data();
    size = kPFrame.size();
    ASSERT_TRUE(cleared.Join(data, size));
    EXPECT_EQ(Unit(data, data + size), kPFrame) << "a cleared joiner holds nothing";
}

// Requests asked for at given moments: the first goes out, then only one
// that comes a whole interval after the last one that went out.
TEST(KeyFrameRequestLimiterTest, LetsOneRequestThroughPerInterval)
{
    using std::chrono::milliseconds;
    const milliseconds interval = KeyFrameRequestLimiter::kInterval;
    const struct {
        milliseconds at;
        bool admitted;
    } asks[] = {
        {milliseconds(0), true},
        {milliseconds(1), false},
        {interval - milliseconds(1), false},
        {interval, true},  // counted from the one at 0
        {interval + milliseconds(10), false},
        {2 * interval - milliseconds(1), false},
        {3 * interval, true},  // a pause of more than one interval lets one through, not two
        {3 * interval + milliseconds(1), false},
    };
    KeyFrameRequestLimiter limiter;
    const auto origin = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    for (const auto& ask : asks)
        EXPECT_EQ(limiter.Admit(origin + ask.at), ask.admitted) << ask.at.count() << " ms";
}

}  // namespace
