// Touch gestures turned into mouse input, against a sink that records every
// mouse record and a clock the test sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/input/MockTouchDevice.h"

namespace {

using namespace ks::device;
using Records = std::vector<std::string>;

class RecordingSink : public IMouseSink {
public:
    // One call may carry several flags, and each gives a line of its own in the fixed order move,
    // buttons, wheel. dx and dy are written only with a move, and data only with the wheel.
    void Send(uint32_t flags, int32_t dx, int32_t dy, int32_t data) override
    {
        static constexpr struct {
            uint32_t flag;
            const char* name;
        } kButtons[] = {{kMouseLeftDown, "left down"},   {kMouseLeftUp, "left up"},
                        {kMouseRightDown, "right down"}, {kMouseRightUp, "right up"},
                        {kMouseMiddleDown, "middle down"}, {kMouseMiddleUp, "middle up"}};
        if (flags & kMouseMove)
            records.push_back(std::string(flags & kMouseAbsolute ? "move " : "relative ") + std::to_string(dx) + "," +
                              std::to_string(dy));
        for (const auto& b : kButtons) {
            if (flags & b.flag)
                records.push_back(b.name);
        }
        if (flags & kMouseWheel)
            records.push_back("wheel " + std::to_string(data));
    }
    Records records;
};

struct Step {
    char what;  // 'd' down, 'm' move, 'u' up
    uint32_t id;
    uint16_t x, y;
    int64_t laterMs = 10;  // the clock advances this much before the event
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    Records expected;
};

// Two fingers 2000 apart going down at y 10000, then `rounds` times the
// second and then the first moving `dy` further.
std::vector<Step> TwoFingerScroll(int rounds, int dy)
{
    // Finger 2 moves first in each round, so the pair is level again when finger 1 moves. With dy
    // 700 the rounds reach 10700, 11400 and so on; both fingers are lifted at 10000 whatever the
    // moves did.
    std::vector<Step> s = {{'d', 1, 1000, 10000}, {'d', 2, 3000, 10000}};
    for (int r = 1; r <= rounds; ++r) {
        // The sum is worked out as int and cut to 16 bits, so 10000 + rounds * dy has to stay
        // between 0 and 65535.
        const auto y = static_cast<uint16_t>(10000 + r * dy);
        s.push_back({'m', 2, 3000, y});
        s.push_back({'m', 1, 1000, y});
    }
    s.push_back({'u', 1, 1000, 10000});
    s.push_back({'u', 2, 3000, 10000});
    return s;
}

// Takes its first list by value, so the steps appended do not change the caller's list.
std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GoogleTest finds this by argument lookup, which is why it stands in the namespace of Scenario;
// without it a failing scenario would be shown as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Records kClickAt1000 = {"move 1000,1000", "left down", "left up"};

class TouchEmulatorTest : public testing::TestWithParam<Scenario> {};

// Moves too small for a turn of the wheel are carried over: at 200 a round, 200 * 1080 * 3 / 65535
// is 9.9 units, so four rounds make 39.6 and turn it once by 30.
TEST_P(TouchEmulatorTest, Gesture)
{
    // Each scenario gets its own sink, clock and device, so no gesture state carries over.
    RecordingSink sink;
    int64_t now = 1000000;
    // The lambda reads now by reference, so the device sees each later change of the clock. sink
    // and now are declared before the device and therefore outlive it.
    MockTouchDevice device(sink, 1080, [&] { return now; });
    for (const Step& s : GetParam().steps) {
        // The clock moves before the event: with the default 10 for the press and 500 for the
        // lift, they fall at 1000010 and 1000510, which is exactly 500 ms and still a tap.
        now += s.laterMs;
        TouchEvent e;
        e.id = s.id;
        e.x = s.x;
        e.y = s.y;
        // Any letter other than d and m counts as a lift.
        e.state = s.what == 'd' ? TouchEvent::kDown : s.what == 'm' ? TouchEvent::kMove : TouchEvent::kUp;
        device.Handle(e);
    }
    // The whole list is compared, so a surplus move fails as well. In the drag scenario 11200 is
    // 1200 from the start and gives nothing; 11600 passes 1500 and sends the press at 10000 before
    // the move; 12000 is only 400 further and is skipped; 12200 is 600 further and is sent. The
    // lift at 12300 repeats 12200, the last point sent.
    EXPECT_EQ(sink.records, GetParam().expected);
}

// 700 further down on a 1080-pixel screen is 700 * 1080 * 3 / 65535 = 34.6
// wheel units a round: one turn of 30 each, the rest carried.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, TouchEmulatorTest,
    testing::Values(
        Scenario{"tap", {{'d', 1, 1000, 1000}, {'u', 1, 1000, 1000, 100}}, kClickAt1000},
        Scenario{"tap released elsewhere clicks at the down point",
                 {{'d', 1, 1000, 1000}, {'m', 1, 1400, 1000}, {'u', 1, 1400, 1000}},
                 kClickAt1000},
        Scenario{"second tap near the first double clicks, a third clicks again",
                 {{'d', 1, 1000, 1000}, {'u', 1, 1000, 1000}, {'d', 1, 1300, 1300}, {'u', 1, 1300, 1300},
                  {'d', 1, 1300, 1300}, {'u', 1, 1300, 1300}},
                 {"move 1000,1000", "left down", "left up", "left down", "left up", "move 1300,1300", "left down",
                  "left up"}},
        Scenario{"second tap 500 away is a click of its own",
                 {{'d', 1, 1000, 1000}, {'u', 1, 1000, 1000}, {'d', 2, 1500, 1000}, {'u', 2, 1500, 1000}},
                 {"move 1000,1000", "left down", "left up", "move 1500,1000", "left down", "left up"}},
        Scenario{"press held 600 ms right clicks at the down point",
                 {{'d', 1, 5000, 5000}, {'u', 1, 5000, 5000, 600}},
                 {"move 5000,5000", "right down", "right up"}},
        Scenario{"press held exactly 500 ms is still a tap", {{'d', 1, 1000, 1000}, {'u', 1, 1000, 1000, 500}},
                 kClickAt1000},
        Scenario{"drag starts at 1500, steps below 500 are jitter",
                 {{'d', 1, 10000, 10000},
                  {'m', 1, 11200, 10000},
                  {'m', 1, 11600, 10000},
                  {'m', 1, 12000, 10000},
                  {'m', 1, 12200, 10000},
                  {'u', 1, 12300, 10000, 2000}},
                 {"move 10000,10000", "left down", "move 11600,10000", "move 12200,10000", "move 12200,10000",
                  "left up"}},
        Scenario{"a drag is no first click of a double click",
                 {{'d', 1, 1000, 1000}, {'m', 1, 1000, 3000}, {'u', 1, 1000, 3000}, {'d', 1, 1000, 3000},
                  {'u', 1, 1000, 3000}},
                 {"move 1000,1000", "left down", "move 1000,3000", "move 1000,3000", "left up", "move 1000,3000",
                  "left down", "left up"}},
        Scenario{"duplicate down and other fingers in the mouse state change nothing",
                 {{'d', 1, 1000, 1000}, {'d', 1, 1000, 1000}, {'m', 1, 3000, 1000}, {'m', 7, 9000, 9000},
                  {'u', 7, 9000, 9000}, {'u', 1, 3000, 1000}},
                 {"move 1000,1000", "left down", "move 3000,1000", "move 3000,1000", "left up"}},
        Scenario{"two fingers moving down together turn the wheel", TwoFingerScroll(4, 700),
                 {"wheel 30", "wheel 30", "wheel 30", "wheel 30"}},
        Scenario{"two fingers moving up turn it the other way", TwoFingerScroll(2, -700), {"wheel -30", "wheel -30"}},
        Scenario{"small moves add up before the wheel turns", TwoFingerScroll(4, 200), {"wheel 30"}},
        // 1400 is 69.2 units: one turn at once, the other 39.2 at the next move.
        Scenario{"one turn per move, the rest stays",
                 {{'d', 1, 1000, 10000}, {'d', 2, 3000, 10000}, {'m', 1, 1000, 11400}, {'m', 2, 3000, 11400},
                  {'m', 1, 1000, 11400}, {'m', 1, 1000, 11400}},
                 {"wheel 30", "wheel 30"}},
        Scenario{"fingers drifting apart stop the scroll until both are lifted",
                 Join({{'d', 1, 1000, 10000}, {'d', 2, 3000, 10000}, {'m', 2, 4600, 10700}, {'m', 1, 1000, 10700},
                       {'m', 2, 4600, 11400}, {'m', 1, 1000, 11400}, {'u', 2, 4600, 11400}, {'u', 1, 1000, 11400}},
                      TwoFingerScroll(1, 700)),
                 {"wheel 30"}},
        Scenario{"the second finger's moves alone never scroll",
                 {{'d', 1, 1000, 10000}, {'d', 2, 3000, 10000}, {'m', 2, 3000, 11000}, {'m', 2, 3000, 11400},
                  {'u', 2, 3000, 11400}, {'m', 1, 1000, 12000}, {'u', 1, 1000, 12000}},
                 {}},
        Scenario{"a finger left after a gesture does not click",
                 {{'d', 1, 1000, 10000}, {'d', 2, 3000, 10000}, {'u', 2, 3000, 10000}, {'u', 1, 1000, 10000},
                  {'d', 1, 1000, 1000}, {'u', 1, 1000, 1000}},
                 kClickAt1000}),
    [](const testing::TestParamInfo<Scenario>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and wants them
        // unique, so two scenarios must differ in more than punctuation. The cast is needed
        // because isalnum is undefined for negative char values.
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
